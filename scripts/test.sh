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
# Now and then Wine fails to start a program. A test program it did not start prints nothing at
# all and fails in a few milliseconds; the test support starts its own children again, and says
# "LOST START:" when it puts a failure down to a start Wine lost every time or that the wizard
# made (a stand-in tool it could not start). Only when every failure is of those kinds are they
# run once more; any other test that printed anything has run, and its failure stands (its output
# is above).
lost=$(python3 - "$results" "$failed" <<'PY'
import sys
import xml.etree.ElementTree as ET

try:
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    with open(sys.argv[2], encoding="utf-8") as f:
        failed = {line.split(":", 1)[1].strip() for line in f if ":" in line}
except (OSError, ET.ParseError):
    sys.exit(1)
lost = set()
for c in cases:
    output = c.findtext("system-out") or ""
    if c.get("status") == "fail" and (not output or "\nLOST START:" in "\n" + output):
        lost.add(c.get("name"))
if not failed or failed - lost:
    sys.exit(1)
print("\n".join(sorted(failed)))
PY
) || exit $status
echo "test.sh: Wine lost a start in these tests (they printed nothing, or the lines with LOST START: say which);" \
  "running them once more:" >&2
echo "$lost" >&2
status=0
ctest --test-dir build/x86_64 --rerun-failed --output-on-failure --timeout 300 || status=$?
exit $status
