#!/usr/bin/env bash
# A whole firmware update of a simulated tablet with the real program: a local update server with a
# manifest and an image, a supported tablet's board values and an older firmware, a battery on
# mains, the stand-in firmware tools beside a copy of the program in a Wine prefix of its own. The
# program saves the key, flashes, asks to restart and restarts the (simulated) machine itself; at
# the next "logon" the run-once entry starts the continuation, which puts the key back.
#
# With a display you click through the wizard yourself. Without one (or with --headless) the
# pages are driven as a user would and a picture of each is saved; the folder is named at the end.
# --fault powerloss cuts the power halfway through the flash; at the next start the wizard offers
# the update again, and the tablet ends with the new firmware and its own product key.
# --fault flash has the flash tool fail at 70 % with its error line and exit code 1: the wizard
# ends on its failure page, the tablet keeps its old firmware (its key erased with the part), and
# the saved key and the update record stay for the next try.
# Usage: simulation/simulate-update.sh [--headless] [--out DIR] [--no-build] [--fault powerloss|flash]
#        (LANG=zh_CN.UTF-8: Chinese)
# --no-build uses the programs already built (the tests run it so).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
headless=0
build=1
fault=""
[ -z "${DISPLAY:-}" ] && headless=1
out="$root/build/simulation-pictures"
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --out) out="$(realpath -m "$2")"; shift ;;
    --no-build) build=0 ;;
    --fault) case "${2:-}" in powerloss|flash) ;; *) echo "$0: the faults are powerloss and flash" >&2; exit 2 ;; esac
             fault=$2; shift ;;
    *) echo "usage: $0 [--headless] [--out DIR] [--no-build] [--fault powerloss|flash]" >&2; exit 2 ;;
  esac
  shift
done

. scripts/lib.sh
. simulation/tablet.sh
# The run's own folder (its prefix, server, log) is always a new one under build/; the pictures'
# folder may be anyone's, so only the simulation's own pictures are ever removed from it.
mkdir -p "$root/build"
sim=$(mktemp -d "$root/build/simulation-run.XXXXXX")
on_exit 'rm -rf "$sim"'
# A prefix of its own, made anew: the simulated restart ends every program of its prefix.
export BIOSUPGRADE_WINEPREFIX="$sim/prefix"
use_wine_prefix
if [ "$build" = 1 ]; then
  bash scripts/setup.sh >/dev/null
  bash scripts/build.sh x86_64 --target simulated_tablet >/dev/null
else
  bash scripts/setup.sh >/dev/null 2>&1 || true
fi
# Cold: the machine boots the prefix itself and waits for its last program with "wineserver -w".
if [ "$headless" = 1 ]; then start_wine_session --cold; else start_wine_session --cold --on-this-display; fi

# The update server: a manifest offering 1.10 to a tablet on 1.09, and the image it names.
mkdir -p "$sim/server"
start_file_server "$sim/server"
head -c 1048576 /dev/urandom > "$sim/server/bios.bin"
md5=$(md5sum "$sim/server/bios.bin" | cut -d' ' -f1)
offer_manifest "http://127.0.0.1:$server_port/bios.bin" "$md5" "Longer battery life and faster start-up." \
  "电池续航更长，启动更快。" > "$sim/server/update.xml"

# The program as the maker installs it, with the stand-in tools and the tablet they act on.
program="$WINEPREFIX/drive_c/Program Files/Morvane BIOS Upgrade"
mkdir -p "$program"
cp build/x86_64/BiosUpgrade.exe build/x86_64/banner.png build/x86_64/banner-2x.png "$program/"
cp build/x86_64/tests/stand-ins/{oa3tool,fptw,afuwin,AFUWINx64}.exe "$program/"
for table in default.xml zh.xml; do
  sed -e "s#https://update.morvane.example/bios/voxa/update.xml#http://127.0.0.1:$server_port/update.xml#" \
      -e "s#https://update.morvane.example/bios/voxa/banner.png#http://127.0.0.1:$server_port/banner.png#" \
      "build/x86_64/$table" > "$program/$table"
done
key="VK7JG-NPHTM-C97JM-9MPGT-3V66T"
msdm=$(msdm_table "$key")
old_firmware=$(printf 'firmware 1.09' | md5sum | cut -d' ' -f1)
# The firmware's own description, as Linux gives it and Wine reads it at every start: a written
# image makes the next start report the new release date.
dmi="$sim/dmi"
mkdir -p "$dmi/id"
printf '05/20/2025\n' > "$dmi/id/bios_date"
printf 'MORVANE\n' > "$dmi/id/board_vendor"; printf 'vOXA\n' > "$dmi/id/board_name"
printf 'MORVANE\n' > "$dmi/id/bios_vendor"; printf '1.09\n' > "$dmi/id/bios_version"
datefile="Z:${dmi//\//\\}\\id\\bios_date"
# The flash prints as a console tool does for about seven seconds; with a power loss the power
# fails three seconds into it, with a failing flash the tool gives up at 70 %.
flash_mode=console,pace=600
[ "$fault" = powerloss ] && flash_mode=powerloss=3000
[ "$fault" = flash ] && flash_mode=console=fail,pace=600
printf 'firmware=%s\r\nmsdm=%s\r\nmode=%s\r\ndatefile=%s\r\nnewdate=09/01/2025\r\n' "$old_firmware" "$msdm" "$flash_mode" \
  "$datefile" > "$program/tablet.txt"

# A battery at 80 % on mains, seen only inside this simulation's mount namespace.
power="$sim/power"
mains_battery "$power"

mkdir -p "$out"
# The pictures of a power-loss run are named pl-..., those of a failed flash fl-..., so the runs
# can share a folder.
pictures=(01-welcome 02-offer 03-update 04-restart-question 05-finish)
log="$out/simulation.log"
if [ "$fault" = powerloss ]; then
  pictures=(pl-00-cut pl-01-welcome pl-02-offer pl-03-update pl-04-restart-question pl-05-finish)
  log="$out/simulation-powerloss.log"
elif [ "$fault" = flash ]; then
  pictures=(fl-03-update fl-05-finish)
  log="$out/simulation-flash.log"
fi
for picture in "${pictures[@]}"; do rm -f "$out/$picture.png" "$out/$picture-screen.png" "$out/$picture.done"; done
export SIM_PROGRAM="C:\\Program Files\\Morvane BIOS Upgrade\\BiosUpgrade.exe" SIM_OUT="$out" SIM_HEADLESS="$headless"
export SIM_DRIVER="$root/build/x86_64/simulation/simulation_driver.exe" SIM_RUN="$sim" SIM_FAULT="$fault"
export SIM_TABLET="$program/tablet.txt"
# The battery and the firmware's description are seen only inside this simulation's mount
# namespace: a folder of its own over /sys/class, with every other entry of the real one in it.
unshare --mount --propagation private sh -c '
  set -e
  real="$1/sys-class"; mkdir -p "$real"; mount --bind /sys/class "$real"
  mount -t tmpfs sim-sys-class /sys/class
  for entry in "$real"/*; do
    name=${entry##*/}
    mkdir "/sys/class/$name"; mount --bind "$entry" "/sys/class/$name"
  done
  mkdir -p /sys/class/power_supply /sys/class/dmi
  mount --bind "$2" /sys/class/power_supply; mount --bind "$3" /sys/class/dmi
  exec bash "$4"' sh "$sim" "$power" "$dmi" "$root/simulation/machine.sh" \
  | tee "$log"

# What the simulated tablet holds now.
tablet=$(tr -d '\r' < "$program/tablet.txt")
value() { printf '%s\n' "$tablet" | grep "^$1=" | tail -1 | cut -d= -f2-; }
status=0
# The machine's update record, in the registry as the wineserver saved it when the last program ended.
record=$(python3 - "$WINEPREFIX/system.reg" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
keys = {m.group(1).lower() for m in re.finditer(r"^\[(.+?)\]", text, re.M)}
program = r"software\\morvanebiosupgrade"
if program + r"\\update" in keys: print("there")
elif program + r"\\lastrun" in keys: print("cleared")
else: print("NOT FOUND, nor the program's last run")
PY
)
if [ "$fault" = flash ]; then
  # The image was not written, the erase took the key with it, and what the next try needs is kept.
  if [ "$(value firmware)" = "$old_firmware" ]; then echo "firmware: the old one, the image not written"; else echo "firmware: CHANGED"; status=1; fi
  if [ -z "$(value msdm)" ]; then echo "product key: erased with the flash part"; else echo "product key: NOT erased by the failed flash"; status=1; fi
  if [ -e "$program/oa3.bin" ]; then echo "saved key file: kept for the next try"; else echo "saved key file: NOT kept"; status=1; fi
  if [ "$record" = there ]; then echo "update record: kept for the next try"; else echo "update record: $record"; status=1; fi
else
  if [ "$(value firmware)" = "$md5" ]; then echo "firmware: the downloaded image ($md5)"; else echo "firmware: NOT written"; status=1; fi
  # The key saved before the first flash, whatever became of the firmware's copy since.
  if [ "$(value msdm)" = "$msdm" ]; then echo "product key: the tablet's own, back in the firmware"; else echo "product key: NOT back"; status=1; fi
  if [ -e "$program/oa3.bin" ]; then echo "saved key file: NOT removed"; status=1; else echo "saved key file: removed"; fi
  if [ "$record" = cleared ]; then echo "update record: cleared"; else echo "update record: ${record/there/STILL THERE}"; status=1; fi
fi
if [ "$headless" = 1 ]; then
  table=default.xml
  case "${LC_ALL:-${LANG:-}}" in zh_CN*) table=zh.xml ;; esac
  # A text of the string table on one line, as the driver prints it: line breaks as \n.
  table_text() {
    python3 - "$program/$table" "$1" <<'PY'
import html, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
raw = html.unescape(re.search(r'name="%s">"(.*?)"</string>' % sys.argv[2], text, re.S).group(1))
value = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), raw, flags=re.S)
print(value.replace("\\", "\\\\").replace("\n", "\\n"))
PY
  }
  if [ "$fault" = powerloss ]; then
    # After the power cut the welcome page tells why the update is offered again.
    expected=$(table_text last_update_incomplete)
    if grep -qxF "welcome: $expected" "$log"; then echo "welcome page after the power cut: $expected"
    else echo "welcome page after the power cut: NOT the text for an update that did not complete"; status=1; fi
  fi
  if [ "$fault" = flash ]; then
    # The failure page: the outcome, the tool's last words with its code, and what to do next.
    expected=$(table_text upgrade_error)
    if grep -qxF "finish: $expected" "$log"; then echo "finish page: $expected"; else echo "finish page: NOT the failure text"; status=1; fi
    said=$(table_text tool_failed)
    said=${said/\%s/Error 280: the flash part did not accept the write.}
    expected="${said/\%s/1}\\n\\n$(table_text next_retry)"
    if grep -qxF "detail: $expected" "$log"; then echo "failure detail: $expected"
    else echo "failure detail: NOT the tool's line, its code and what to do next"; status=1; fi
    grep -qx "icon: shown" "$log" || { echo "failure page: NO error icon"; status=1; }
  else
    # The finish page says what the string table says for a successful update to 1.10.
    expected=$(table_text upgrade_success_info)
    expected=${expected/\%s/1.10}
    if grep -qxF "finish: $expected" "$log"; then echo "finish page: $expected"; else echo "finish page: NOT the success text"; status=1; fi
  fi
  grep -q '^simulation stopped' "$log" && status=1
  for picture in "${pictures[@]}"; do
    screen="$out/$picture-screen.png"
    if [ ! -e "$screen" ]; then echo "picture: $picture NOT taken"; status=1; continue; fi
    # The wizard and its question only: the empty part of the desktop is trimmed away.
    convert "$screen" -trim +repage "$out/$picture.png"
    rm -f "$screen"
  done
  echo "pictures: $out"
fi
exit $status
