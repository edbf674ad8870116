#!/bin/sh
# Runs a command with a battery and mains state of the test's own making: a fresh folder under
# <base-dir> is bind-mounted over /sys/class/power_supply in a private mount namespace (Wine reads
# the power state from there at each GetSystemPowerStatus call, in the calling process), and the
# folder's path is handed to the command in BIOS_TEST_POWER_SUPPLY_DIR for it to fill.
# Each run gets its own folder, so test programs running side by side never see each other's state.
# Needs root (or CAP_SYS_ADMIN) for unshare and mount; without it the command fails loudly.
# Usage: with-power-supply.sh <base-dir> -- <command> [arguments...]
set -eu
if [ $# -lt 3 ] || [ "$2" != "--" ]; then
  echo "usage: $0 <base-dir> -- <command> [arguments...]" >&2
  exit 2
fi
base=$1
shift 2
mkdir -p "$base"
dir=$(mktemp -d "$base/run.XXXXXX")
trap 'rm -rf "$dir"' EXIT
BIOS_TEST_POWER_SUPPLY_DIR=$dir
export BIOS_TEST_POWER_SUPPLY_DIR
status=0
unshare --mount --propagation private \
  sh -c 'mount --bind "$1" /sys/class/power_supply && shift && exec "$@"' sh "$dir" "$@" || status=$?
exit $status
