#!/bin/sh
# Makes the private wine prefix PREFIX, once, before any test runs wine in
# it: wine makes a missing prefix itself, but then says so on the standard
# error of the program it runs, which a test compares. A second ctest on
# the same prefix waits for the first to finish making it.
# Usage: wine_prefix.sh PREFIX
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    # The server writes the registry as it ends: until then the prefix is
    # not whole on disk. It ends by itself a few seconds after its last client.
    wineserver -w </dev/null >/dev/null 2>&1
  fi
) 9>"$prefix.lock"
[ -f "$prefix/system.reg" ] || { echo "wine did not make the prefix $prefix"; exit 1; }
echo "wine prefix ready: $prefix"
