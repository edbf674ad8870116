# shellcheck shell=bash
# Sourced by the scripts: what they share.
#   use_wine_prefix [NAME]   a quiet Wine (no Mono/Gecko) in the prefix BIOSUPGRADE_WINEPREFIX
#                            names, else ~/.cache/biosupgrade/NAME (default wineprefix); exported,
#                            so the scripts started from here use the same prefix
#   start_wine_session [--cold] [--on-this-display]
#                            a private Xvfb display and a warm wineserver, both ended at exit
#   on_exit COMMAND          run at exit (after the Wine session has ended)
#   start_file_server DIR    serves DIR on a free loopback port ($server_port) until exit
#   project_version          the version CMakeLists.txt gives the project
: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
export HOME
bios_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

project_version() {
  sed -n 's/^project(BiosUpgrade VERSION \([0-9][0-9.]*\).*/\1/p' "$bios_root/CMakeLists.txt"
}

use_wine_prefix() {
  export BIOSUPGRADE_WINEPREFIX="${BIOSUPGRADE_WINEPREFIX:-$HOME/.cache/biosupgrade/${1:-wineprefix}}"
  export WINEPREFIX="$BIOSUPGRADE_WINEPREFIX"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  export WINE=/usr/lib/wine/wine64
}

exit_steps=()
on_exit() {
  exit_steps+=("$1")
  trap run_exit_steps EXIT
}
run_exit_steps() {
  local step
  for step in "${exit_steps[@]}"; do eval "$step" || true; done
}

# --cold: no warm wineserver, for a prefix that is not the tests' own (its settings stay as they
# are) or one whose programs are waited for with "wineserver -w".
# --on-this-display: the display the caller has, for a person to click through.
start_wine_session() {
  local warm=1 private=1 option
  for option in "$@"; do
    case $option in
      --cold) warm=0 ;;
      --on-this-display) private=0 ;;
      *) echo "start_wine_session: no option $option" >&2; return 2 ;;
    esac
  done
  # Ended before anything else at exit: the prefix's programs may hold files the other steps remove.
  exit_steps=('wineserver -k 2>/dev/null' stop_private_display "${exit_steps[@]}")
  trap run_exit_steps EXIT
  if [ "$private" = 1 ]; then start_private_display; fi
  if [ "$warm" = 1 ]; then start_warm_wineserver; fi
}

start_private_display() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
  done
  echo "could not start Xvfb" >&2
  return 1
}
stop_private_display() { [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true; }

# A fresh, warm wineserver for a whole run of programs on the private display: each program then
# starts in a fraction of a second, and Wine's desktop process (started with the first window)
# uses this run's display. The prefix is set up for a display without a window manager: without
# that Wine waits about 2 s for one at every window close.
start_warm_wineserver() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  # Wine's background processes start with the first program and inherit its output; started
  # here, they hold no pipe of the caller's open.
  "$WINE" wineboot >/dev/null 2>&1 || true
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
}

start_file_server() {
  server_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$1" && exec python3 -m http.server "$server_port" --bind 127.0.0.1 >/dev/null 2>&1) &
  server_pid=$!
  on_exit 'kill "$server_pid" 2>/dev/null'
  for _ in $(seq 1 50); do curl -sf -o /dev/null "http://127.0.0.1:$server_port/" && return 0; sleep 0.1; done
  echo "the file server on port $server_port did not answer" >&2
  return 1
}
