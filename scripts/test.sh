#!/usr/bin/env bash
# Runs every test: sets up the machine, builds, and runs ctest through Wine under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests get a Wine prefix of their own: it is set up for a display without a window manager,
# which would take the frames off the wizard's windows on a real desktop.
: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
export BIOSUPGRADE_WINEPREFIX="${BIOSUPGRADE_WINEPREFIX:-$HOME/.cache/biosupgrade/testprefix}"
bash scripts/setup.sh
bash scripts/build.sh x86_64
. scripts/wine-env.sh
. scripts/xvfb.sh
start_private_display
start_warm_wineserver
cleanup() { wineserver -k 2>/dev/null || true; stop_private_display; }
trap cleanup EXIT
status=0
ctest --test-dir build/x86_64 -j2 --output-on-failure --timeout 300 "$@" || status=$?
failed=build/x86_64/Testing/Temporary/LastTestsFailed.log
if [ $status -ne 0 ] && [ -s "$failed" ]; then
  # A test program that Wine now and then fails to start (no output, a few milliseconds) is not a
  # fault of the program; a test that fails again is. The first failures stay in the output above.
  echo "test.sh: running the failed tests once more:" >&2
  cut -d: -f2 "$failed" >&2
  status=0
  ctest --test-dir build/x86_64 --rerun-failed --output-on-failure --timeout 300 || status=$?
fi
exit $status
