#!/usr/bin/env bash
# Shows the wizard's offer page the way a tablet owner sees it, and saves a screenshot: the real
# program in a folder of its own whose string table points at a local update server, a supported
# tablet's board values, a battery on mains, and Next pressed on the welcome page.
# Usage: scripts/demo-offer.sh [output.png]      (LANG=zh_CN.UTF-8 for the Chinese wizard)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/offer.png}")"
bash scripts/setup.sh
bash scripts/build.sh x86_64 >/dev/null
. scripts/wine-env.sh
. scripts/xvfb.sh

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

# The update server: a manifest offering 1.10 to a tablet on 1.09, and the image it names.
mkdir -p "$work/server" "$work/program"
head -c 65536 /dev/urandom > "$work/server/bios.bin"
md5=$(md5sum "$work/server/bios.bin" | cut -d' ' -f1)
cat > "$work/server/update.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<update>
  <map date="05/20/2025" ver="1.09"/>
  <map date="09/01/2025" ver="1.10"/>
  <device latestversion="1.10">
    <version current="1.09" dest="1.10">
      <release>
        <url>http://127.0.0.1:$port/bios.bin</url>
        <md5>$md5</md5>
        <description language="en">Longer battery life and faster start-up.</description>
        <description language="zh">电池续航更长，启动更快。</description>
      </release>
    </version>
  </device>
</update>
XML
(cd "$work/server" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!

# The program with its data, its manifest URL pointing at the local server.
cp build/x86_64/BiosUpgrade.exe build/x86_64/banner.png "$work/program/"
for table in default.xml zh.xml; do
  sed -e "s#https://update.morvane.example/bios/voxa/update.xml#http://127.0.0.1:$port/update.xml#" \
      -e "s#https://update.morvane.example/bios/voxa/banner.png#http://127.0.0.1:$port/banner.png#" \
      "build/x86_64/$table" > "$work/program/$table"
done

start_private_display
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
bios='HKLM\HARDWARE\DESCRIPTION\System\BIOS'
"$WINE" reg add "$bios" /v BaseBoardManufacturer /d MORVANE /f >/dev/null 2>&1
"$WINE" reg add "$bios" /v BaseBoardProduct /d vOXA /f >/dev/null 2>&1
"$WINE" reg add "$bios" /v BIOSReleaseDate /d 05/20/2025 /f >/dev/null 2>&1
# The banner was refreshed just now.
"$WINE" reg add 'HKCU\Software\BiosUpgrade\BiosUpgrade\BiosUpgrade' /v "Image Update Time" /t REG_DWORD \
  /d "$(date +%s)" /f >/dev/null 2>&1

# A battery at 80 % on mains, in a mount namespace of the program's own.
power="$work/power"
mkdir -p "$power/AC" "$power/BAT0"
echo Mains > "$power/AC/type"; echo 1 > "$power/AC/online"
echo Battery > "$power/BAT0/type"; echo Charging > "$power/BAT0/status"
echo 7600000 > "$power/BAT0/voltage_now"; echo 5000000 > "$power/BAT0/charge_full"
echo 4000000 > "$power/BAT0/charge_now"; echo 1000000 > "$power/BAT0/current_now"
unshare --mount --propagation private sh -c 'mount --bind "$1" /sys/class/power_supply && shift && exec "$@"' \
  sh "$power" "$WINE" explorer "/desktop=BiosUpgrade,800x600" "Z:$work/program/BiosUpgrade.exe" &

sleep "${DEMO_DELAY:-6}"
# A click on the wizard gives it the keyboard; Enter presses its default button, Next.
xdotool mousemove 300 300 click 1
sleep 1
xdotool key Return
sleep "${DEMO_DELAY:-6}"
import -window root "$work/full.png"
convert "$work/full.png" -crop 800x600+0+0 +repage -flip -flop -trim -flop -flip +repage "$out"
echo "screenshot: $out"
