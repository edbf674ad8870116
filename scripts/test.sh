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
# A fresh, warm wineserver for the whole run: each test program then starts in a fraction of a
# second, and Wine's desktop process (started with the first window) uses this run's display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
# Wine's background processes start with the first program and inherit its output; started here,
# they hold no pipe of ctest's open.
"$WINE" wineboot >/dev/null 2>&1 || true
# Xvfb has no window manager; without this Wine waits about 2 s for one at every window close.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
cleanup() { wineserver -k 2>/dev/null || true; stop_private_display; }
trap cleanup EXIT
status=0
ctest --test-dir build/x86_64 -j2 --output-on-failure --timeout 300 "$@" || status=$?
exit $status
