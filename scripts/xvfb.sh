# Sourced: starts a private Xvfb display when none is given and stops it on exit.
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
