#!/usr/bin/env bash
# Runs every test: sets up the machine, builds, and runs ctest through Wine under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# The tests get a Wine prefix of their own: it is set up for a display without a window manager,
# which would take the frames off the wizard's windows on a real desktop.
use_wine_prefix testprefix
bash scripts/setup.sh
bash scripts/build.sh x86_64
start_wine_session
results="$PWD/build/x86_64/Testing/Temporary/results.xml"
failed=build/x86_64/Testing/Temporary/LastTestsFailed.log
rm -f "$results"
status=0
ctest --test-dir build/x86_64 -j2 --output-on-failure --timeout 300 --output-junit "$results" "$@" || status=$?
[ $status -eq 0 ] && exit 0
# Now and then Wine fails to start a test program: it prints nothing at all and fails in a few
# milliseconds. Only when every failure is of that kind is it run once more; a test that printed
# anything has run, and its failure stands (its output is above).
silent=$(python3 - "$results" "$failed" <<'PY'
import sys
import xml.etree.ElementTree as ET

try:
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    with open(sys.argv[2], encoding="utf-8") as f:
        failed = {line.split(":", 1)[1].strip() for line in f if ":" in line}
except (OSError, ET.ParseError):
    sys.exit(1)
silent = {c.get("name") for c in cases
          if c.get("status") == "fail" and not (c.findtext("system-out") or "")}
if not failed or failed - silent:
    sys.exit(1)
print("\n".join(sorted(failed)))
PY
) || exit $status
echo "test.sh: these test programs printed nothing (Wine did not start them); running them once more:" >&2
echo "$silent" >&2
status=0
ctest --test-dir build/x86_64 --rerun-failed --output-on-failure --timeout 300 || status=$?
exit $status
