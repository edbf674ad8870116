#!/usr/bin/env bash
# The simulated machine, inside its own mount namespace (for the battery): boots the prefix,
# writes the tablet's firmware values, runs the wizard, and waits until every program of the
# prefix has ended, the continuation that the restart starts included. With SIM_FAULT=powerloss
# the power fails halfway through the flash and the machine starts again, still on its old firmware;
# with SIM_FAULT=flash the flash tool fails and the run ends on the wizard's failure page.
set -euo pipefail
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A string value as a .reg file writes it.
regstring() { local text=${1//\\/\\\\}; printf '"%s"' "${text//\"/\\\"}"; }
lines="$SIM_RUN/driver-after-power-cut.txt"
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
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
  fi
  if [ "$SIM_HEADLESS" = 1 ] && [ "$SIM_FAULT" = powerloss ]; then
    # The power cut ends the driver with everything else. At the next start the machine brings
    # it back before the logon whose run-once entry starts the wizard (a program started from
    # outside would wait for that wizard to close), and nobody reads its output then: its lines
    # go to a file.
    command="\"$(winpath "$SIM_DRIVER")\" --after-power-cut \"$(winpath "$SIM_OUT")\" \"$(winpath "$lines")\""
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce]\r\n'
    printf '"SimulationDriver"=%s\r\n' "$(regstring "$command")"
  fi
} > "$reg"

# The driver asks for each picture on its output (or in its file) and waits for the answer. A
# wizard that the driver gave up on would wait for a click for ever, holding the driver's output
# open: the machine goes off.
answer() {
  local line=${1%$'\r'}
  echo "$line"
  case "$line" in
    "picture: "*)
      local name=${line#picture: }
      import -window root "$SIM_OUT/$name-screen.png"
      touch "$SIM_OUT/$name.done" ;;
    "simulation stopped"*) wineserver -k 2>/dev/null || true ;;
  esac
}

# When the flash tool records that the power fails, every program of the prefix ends at once:
# nothing of the wizard runs after the cut. Wine saves its registry as the wineserver stops, so
# what the wizard wrote before the cut is there at the next start, as a flushed key is on Windows.
cut_power_when_asked() {
  local power=""
  while [ -z "$power" ]; do
    sleep 0.1
    power=$(tr -d '\r' < "$SIM_TABLET" | sed -n 's/^power=//p')
  done
  [ "$power" = cut ] || return 0
  if [ "$SIM_HEADLESS" = 1 ]; then
    import -window root "$SIM_OUT/pl-00-cut-screen.png" || echo "no picture of the moment of the cut"
  fi
  wineserver -k 2>/dev/null || true
}

"$WINE" wineboot >/dev/null 2>&1 || true
"$WINE" regedit /S "$(winpath "$reg")" >/dev/null 2>&1
if [ "$SIM_FAULT" = powerloss ]; then
  cut_power_when_asked &
  watcher=$!
fi
if [ "$SIM_HEADLESS" = 1 ]; then
  first=()
  [ "$SIM_FAULT" = powerloss ] && first=(--until-power-cut)
  [ "$SIM_FAULT" = flash ] && first=(--flash-fails)
  # Ended by the power cut, the driver has no say in how this run went.
  "$WINE" "$SIM_DRIVER" "${first[@]}" "$SIM_PROGRAM" "$(winpath "$SIM_OUT")" | while IFS= read -r line; do
    answer "$line"
  done || [ "$SIM_FAULT" = powerloss ]
else
  "$WINE" "$SIM_PROGRAM" || true
fi

if [ "$SIM_FAULT" = powerloss ]; then
  if ! grep -q '^power=cut' "$SIM_TABLET"; then
    kill "$watcher" 2>/dev/null || true
    answer "simulation stopped: the first run ended before its flash could be cut short"
    exit 0
  fi
  wait "$watcher"
  wineserver -w 2>/dev/null || true
  if grep -q $'^msdm=\r\\?$' "$SIM_TABLET"; then
    echo "power cut: halfway through the flash, the product key already erased from the firmware"
  else
    echo "power cut: halfway through the flash"
  fi
  # At the next try the write takes as long and ends.
  sed -i -e 's/^mode=powerloss=/mode=slow=/' -e '/^power=/d' "$SIM_TABLET"
  echo "power on: the tablet starts again and reports its firmware of $(cat /sys/class/dmi/id/bios_date)"
  # Any program starts the machine: Wine boots the prefix first (the firmware's description read
  # anew, the programs set to start before and at the logon started) and holds that program until
  # the run-once programs have ended. This one then does nothing.
  if [ "$SIM_HEADLESS" = 1 ]; then
    : > "$lines"
    "$WINE" cmd.exe /c exit >/dev/null 2>&1 &
    exec {feed}< <(tail -n +1 -F "$lines" 2>/dev/null)
    feed_pid=$!
    while :; do
      if ! IFS= read -r -t 300 -u "$feed" line; then
        answer "simulation stopped: no word from the driver since the power came back"
        break
      fi
      answer "$line"
      [ "${line%$'\r'}" = "driver: ended" ] && break
    done
    kill "$feed_pid" 2>/dev/null || true
    exec {feed}<&-
  else
    "$WINE" cmd.exe /c exit >/dev/null 2>&1 || true
  fi
fi
wineserver -w
