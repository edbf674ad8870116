#!/usr/bin/env bash
# The simulated machine, inside its own mount namespace (for the battery): boots the prefix,
# writes the tablet's firmware values, runs the wizard, and waits until every program of the
# prefix has ended, the continuation that the restart starts included.
set -euo pipefail
# Not persistent: "wineserver -w" below returns once the last program has ended. The firmware's
# values live in a volatile key that a new wineserver starts without, so they go in at once, in
# one import, right after the boot.
reg="$SIM_RUN/machine.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]\r\n'
  printf '"BaseBoardManufacturer"="MORVANE"\r\n"BaseBoardProduct"="vOXA"\r\n"BIOSReleaseDate"="05/20/2025"\r\n\r\n'
  # The banner was refreshed just now: nothing is fetched from outside.
  printf '[HKEY_CURRENT_USER\\Software\\BiosUpgrade\\BiosUpgrade\\BiosUpgrade]\r\n'
  printf '"Image Update Time"=dword:%08x\r\n\r\n' "$(date +%s)"
  if [ "$SIM_HEADLESS" = 1 ]; then
    # The private display has no window manager: Wine draws the windows' frames itself.
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
  fi
} > "$reg"
"$WINE" wineboot >/dev/null 2>&1 || true
"$WINE" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
if [ "$SIM_HEADLESS" = 1 ]; then
  # The driver asks for each picture on its output and waits for the answer.
  "$WINE" "$SIM_DRIVER" "$SIM_PROGRAM" "Z:${SIM_OUT//\//\\}" | while IFS= read -r line; do
    line=${line%$'\r'}
    echo "$line"
    case "$line" in
      "picture: "*)
        name=${line#picture: }
        import -window root "$SIM_OUT/$name-screen.png"
        touch "$SIM_OUT/$name.done" ;;
    esac
  done
else
  "$WINE" "$SIM_PROGRAM" || true
fi
wineserver -w
