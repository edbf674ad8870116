#!/usr/bin/env bash
# A tablet's report reaches the maker through a real nginx: the update (manifest and image) served
# on a loopback port, the wizard run unattended under Wine in a machine of this test's own (a Wine
# prefix made here, with the board values, a battery on mains and the stand-in firmware tools),
# report_url pointing at the same nginx, and BiosPublish health reading the access log nginx wrote.
# Run through tests/support/with-power-supply.sh, which gives the battery its folder.
#   report-nginx.sh BIOSUPGRADE_EXE BIOSPUBLISH_EXE STAND_IN_TOOLS_FOLDER
set -euo pipefail
wizard=$1
publish=$2
tools=$3
: "${WINE:?run in the Wine environment of the tests: scripts/lib.sh use_wine_prefix}"
: "${BIOS_TEST_POWER_SUPPLY_DIR:?run through tests/support/with-power-supply.sh}"
. "$(dirname "$0")/nginx-server.sh"
. "$(dirname "$0")/../../simulation/tablet.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/report-nginx.XXXXXX")
nginx_pid=
export WINEPREFIX="$work/prefix"
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

# The battery at 80 % on mains.
mains_battery "$BIOS_TEST_POWER_SUPPLY_DIR"

# The update server: the image, a manifest that offers it to 1.09, and the report's address.
mkdir -p "$work/www/bios"
head -c 65536 /dev/urandom > "$work/www/bios/vOXA-1.10.bin"
: > "$work/www/bios/report"
start_nginx "$work"
base="http://127.0.0.1:$port/bios"
md5=$(md5sum < "$work/www/bios/vOXA-1.10.bin" | cut -d' ' -f1)
offer_manifest "$base/vOXA-1.10.bin" "$md5" "Longer battery life." "Longer battery life (zh)." "<rollout>100</rollout>" \
  > "$work/www/bios/update.xml"
for _ in $(seq 1 100); do curl -sf -o /dev/null "$base/report" && break; sleep 0.1; done
curl -sf -o /dev/null "$base/report" || fail "nginx did not answer: $(cat "$work/error.log")"
: > "$work/access.log"

# The machine: a prefix of its own, kept running so the firmware's volatile values stay.
"$WINE" wineboot -i >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
wineserver -p
"$WINE" wineboot >/dev/null 2>&1 || true
cat > "$work/machine.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\BIOS]
"BaseBoardManufacturer"="MORVANE"
"BaseBoardProduct"="vOXA"
"BIOSReleaseDate"="05/20/2025"
REG
"$WINE" regedit /S "$(winpath "$work/machine.reg")" >/dev/null 2>&1
guid=$("$WINE" reg query 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid 2>/dev/null |
  tr -d '\r' | awk '/MachineGuid/ {print $NF}')
[ -n "$guid" ] || fail "the new machine has no MachineGuid"
# The id and the bucket for 1.10 as the README tells the maker to compute them.
id=$(printf 'morvane-bios-report-1:%s' "${guid,,}" | sha256sum | cut -c1-16)
bucket=$(printf '%s:1.10' "${guid,,}" | sha256sum | python3 -c 'import sys; print(int(sys.stdin.read()[:16], 16) % 100)')

# The program as the maker installs it, its tables pointing at this server, with the stand-in tools
# and the tablet they act on (an old firmware holding a product key).
program="$WINEPREFIX/drive_c/Program Files/Morvane BIOS Upgrade"
mkdir -p "$program"
cp "$wizard" "$(dirname "$wizard")/banner.png" "$program/"
cp "$tools"/{oa3tool,fptw,afuwin,AFUWINx64}.exe "$program/"
for table in default.xml zh.xml; do
  sed -e "s#https://update.morvane.example/bios/voxa/update.xml#$base/update.xml#" \
      -e "s#https://update.morvane.example/bios/voxa/banner.png#$base/banner.png#" \
      -e "s#<string name=\"report_url\">\"\"#<string name=\"report_url\">\"$base/report?site=voxa\"#" \
      "$(dirname "$wizard")/$table" > "$program/$table"
done
grep -q "report?site=voxa" "$program/default.xml" || fail "the shipped table has no report_url to set"
key="VK7JG-NPHTM-C97JM-9MPGT-3V66T"
msdm=$(msdm_table "$key")
printf '05/20/2025\n' > "$work/bios_date"
printf 'firmware=%s\r\nmsdm=%s\r\nmode=\r\ndatefile=%s\r\nnewdate=09/01/2025\r\n' \
  "$(printf 'firmware 1.09' | md5sum | cut -d' ' -f1)" "$msdm" "$(winpath "$work/bios_date")" > "$program/tablet.txt"

# Unattended, no restart: the firmware is written and the restart is left for later.
set +e
"$WINE" "C:\\Program Files\\Morvane BIOS Upgrade\\BiosUpgrade.exe" /quiet /norestart
code=$?
set -e
# A Linux exit status keeps the low eight bits of the code.
[ "$code" -eq $((3010 & 255)) ] || fail "the wizard ended with $code, not 3010 (as 194): $(tail -n 20 "$WINEPREFIX/drive_c/ProgramData/MorvaneBiosUpgradeLog/BiosUpgrade.log" 2>/dev/null)"
query="v=1&model=vOXA&from=1.09&to=1.10&result=restart_pending&code=3010&share=100&bucket=$bucket&id=$id"
for _ in $(seq 1 50); do grep -q 'GET /bios/report?' "$work/access.log" && break; sleep 0.1; done
reports=$(grep -c 'GET /bios/report?' "$work/access.log" || true)
[ "$reports" -eq 1 ] || fail "nginx logged $reports reports, not 1: $(cat "$work/access.log")"
grep -Eq "\"GET /bios/report\\?site=voxa&$query HTTP/1\\.1\" 200 " "$work/access.log" ||
  fail "the report is not the one expected ($query): $(grep report "$work/access.log")"
[ -z "$(ls -A "$WINEPREFIX/drive_c/ProgramData/MorvaneBiosUpgradeReports")" ] || fail "a sent report is still kept"

# The maker's view of it.
set +e
"$WINE" "$publish" health "$(winpath "$work/www/bios/update.xml")" "$(winpath "$work/access.log")" > "$work/out.txt" 2> "$work/err.txt"
code=$?
set -e
tr -d '\r' < "$work/out.txt" > "$work/health.txt"
cat "$work/health.txt"
[ "$code" -eq 0 ] || fail "health ended with $code: $(cat "$work/err.txt")"
expected="1.09 -> 1.10 (100 % of tablets)
  reported 1, updated 1, failed 0"
[ "$(head -n 2 "$work/health.txt")" = "$expected" ] || fail "health does not show the tablet's report:
$expected"
grep -q '^read [0-9]* log lines: 1 reports from 1 tablets; 0 malformed lines skipped$' "$work/health.txt" ||
  fail "health's summary does not count the one report"
echo "PASS"
