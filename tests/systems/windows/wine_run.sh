#!/bin/sh
# Runs a Windows test program under wine, with the private prefix PREFIX in
# the build tree (made before the tests by wine_prefix.sh, their fixture)
# and nothing of the user's own wine setup.
# Usage: wine_run.sh PREFIX PROGRAM [ARGUMENT...]
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A wineserver started here, away from ctest's pipes, that stays a minute
# after its last client; otherwise one started by the test holds the pipe
# open for seconds after the test ends. Then one quiet run to settle it.
wineserver -p60 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
