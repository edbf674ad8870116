#!/usr/bin/env bash
# Runs the wizard through a whole firmware update of a simulated tablet (simulation/): on your
# display you click through it; without one it is driven page by page and a picture of each page
# is saved. Arguments go to the simulation (--headless, --out DIR, --fault powerloss,
# --fault flash).
# With --plain first, runs the plain program instead: on your display when there is one, otherwise
# under Xvfb, saving a screenshot of the first page to build/wizard.png; further arguments go to
# the program (e.g. 1612).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--plain" ]; then
  exec bash simulation/simulate-update.sh "$@"
fi
shift
. scripts/lib.sh
use_wine_prefix
bash scripts/setup.sh
bash scripts/build.sh x86_64 --target BiosUpgrade >/dev/null
exe="build/x86_64/BiosUpgrade.exe"
if [ -n "${DISPLAY:-}" ]; then
  exec "$WINE" "$exe" "$@"
fi
# The user's own prefix: its settings stay as they are.
start_wine_session --cold
"$WINE" explorer "/desktop=BiosUpgrade,800x600" "$exe" "$@" &
sleep "${SCREENSHOT_DELAY:-8}"
import -window root build/wizard-full.png
# Keep the wizard window only: the desktop's background is trimmed from the far corner.
convert build/wizard-full.png -crop 800x600+0+0 +repage -flip -flop -trim -flop -flip +repage build/wizard.png
echo "screenshot: build/wizard.png"
