#!/usr/bin/env bash
# BiosPublish health reads the access log of a real nginx: the update served from a folder of this
# test's own on a loopback port, tablets fetching the manifest and the image and reporting their
# outcome as the wizard does, and the log nginx wrote fed to the publisher under Wine.
#   health-nginx.sh BIOSPUBLISH_EXE
set -euo pipefail
publish=$1
: "${WINE:?run in the Wine environment of the tests: scripts/lib.sh use_wine_prefix}"
. "$(dirname "$0")/nginx-server.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/health-nginx.XXXXXX")
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$work/www/bios"
head -c 65536 /dev/urandom > "$work/www/bios/vOXA-1.10.bin"
: > "$work/www/bios/report"
# The manifest as the maker makes it.
"$WINE" "$publish" add "$(winpath "$work/www/bios/update.xml")" --image "$(winpath "$work/www/bios/vOXA-1.10.bin")" \
  --version 1.10 --from 1.09@05/20/2025 --date 09/01/2025 --url https://updates.example.com/bios/vOXA-1.10.bin \
  --description en "Longer battery life." --description zh "Longer battery life (zh)." --rollout 5 > /dev/null ||
  fail "add did not make the manifest"

start_nginx "$work"
base="http://127.0.0.1:$port/bios"
for _ in $(seq 1 100); do curl -sf -o /dev/null "$base/update.xml" && break; sleep 0.1; done
curl -sf -o /dev/null "$base/update.xml" || fail "nginx did not answer: $(cat "$work/error.log")"

# A tablet's visit: the manifest, the image when it updates, and its report.
tablet() {  # ID RESULT CODE
  local agent="BiosUpgrade" id=$1 result=$2 code=$3
  curl -sf -A "$agent" -o /dev/null "$base/update.xml?skq=$RANDOM"
  case $result in updated|restart_*|upgrade_error) curl -sf -A "$agent" -o /dev/null "$base/vOXA-1.10.bin" ;; esac
  curl -s -A "$agent" -o /dev/null -G "$base/report" --data-urlencode v=1 --data-urlencode "model=OXA Tablet 10" \
    --data-urlencode from=1.09 --data-urlencode to=1.10 --data-urlencode "result=$result" \
    --data-urlencode "code=$code" --data-urlencode share=5 --data-urlencode bucket=$((16#${id: -2} % 5)) \
    --data-urlencode "id=$id"
}
for i in $(seq 1 26); do tablet "$(printf '00c0ffee%08x' "$i")" restart_requested 1641; done
# Three of them report again after the restart, with the key back.
for i in 1 2 3; do tablet "$(printf '00c0ffee%08x' "$i")" updated 0; done
for i in $(seq 27 29); do tablet "$(printf '00c0ffee%08x' "$i")" upgrade_error 22; done
tablet 00c0ffee0000001e bios_checksum_error 18
tablet 00c0ffee0000001f next_time_upgrade 16
# Traffic of other kinds: a report of another version and a request that is no HTTP.
curl -s -o /dev/null "$base/report?v=2&id=00c0ffee00000099&result=updated"
printf 'HELLO\r\n\r\n' | python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.sendall(sys.stdin.buffer.read()); s.recv(1024)' "$port" || true
# Two probes, 34 tablets with 32 images, 2 others: 104 lines, each written once its answer is sent.
for _ in $(seq 1 50); do [ "$(grep -c '' "$work/access.log")" -ge 104 ] && break; sleep 0.1; done

manifest=$(winpath "$work/www/bios/update.xml")
set +e
"$WINE" "$publish" health "$manifest" "$(winpath "$work/access.log")" > "$work/out.txt" 2> "$work/err.txt"
code=$?
set -e
tr -d '\r' < "$work/out.txt" > "$work/health.txt"
cat "$work/health.txt"
[ "$code" -eq 1 ] || fail "health ended with $code, not 1 (a pull advised): $(cat "$work/err.txt")"
expected="1.09 -> 1.10 (5 % of tablets)
  reported 31, updated 26, failed 4: upgrade_error 3, bios_checksum_error 1
  failure rate 13.33 % (95 % interval 5.31 to 29.68 %)
  advice: pull: failure rate above 1.00 % with 4 failures
read 104 log lines: 34 reports from 31 tablets; 0 malformed lines skipped"
[ "$(cat "$work/health.txt")" = "$expected" ] || fail "health printed other lines than expected:
$expected"

# The same log through standard input, as zcat of rotated logs feeds it, in JSON.
set +e
"$WINE" "$publish" health "$manifest" - --json < "$work/access.log" > "$work/out.json" 2> "$work/err.txt"
code=$?
set -e
[ "$code" -eq 1 ] || fail "health - --json ended with $code"
python3 - "$work/out.json" <<'PY' || fail "the JSON is not as expected: $(cat "$work/out.json")"
import json, sys
paths = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(paths) == 1, paths
p = paths[0]
expected = {"from": "1.09", "to": "1.10", "share": 5, "reports": 31, "updated": 26, "failed": 4, "advice": "pull"}
assert all(p[k] == v for k, v in expected.items()), p
assert abs(p["failure_rate"] - 13.3333) < 0.001, p
assert p["failures"] == {"upgrade_error": 3, "bios_checksum_error": 1}, p
PY
echo "PASS"
