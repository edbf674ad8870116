# Sourced by the scripts: one Wine prefix for the wizard and its tests, quiet and without Mono/Gecko.
: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
export HOME
export WINEPREFIX="${BIOSUPGRADE_WINEPREFIX:-$HOME/.cache/biosupgrade/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
WINE=/usr/lib/wine/wine64
export WINE
