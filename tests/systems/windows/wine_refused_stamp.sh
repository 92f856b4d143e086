#!/bin/sh
# A user who may write a file but does not own it may not set its time:
# datomark.exe must say so and end with status 3. Wine as root sets any
# file's time, so this runs wine as nobody, with a prefix of nobody's own.
# Usage: wine_refused_stamp.sh DATOMARK.EXE
set -eu
if [ "$(id -u)" != 0 ]; then
  echo "skipped: only root can run the program as another user"
  exit 77
fi
exe=$1
work=$(mktemp -d /tmp/datomark-wine-nobody-XXXXXX)
chmod 755 "$work"
mkdir "$work/home"
chown 65534:65534 "$work/home"

as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin TZ=UTC \
    HOME="$work/home" WINEPREFIX="$work/home/prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
finish() {
  as_nobody wineserver -w 2>/dev/null || true # nobody's server ends by itself; wait for it
  rm -rf "$work"
}
trap finish EXIT

cp "$exe" "$work/datomark.exe"
chmod 755 "$work/datomark.exe"
printf 'kept\r\n' >"$work/not-nobodys"
chmod 666 "$work/not-nobodys"
touch -m -d @1100000000 "$work/not-nobodys"
name="Z:$(printf '%s' "$work/not-nobodys" | tr / '\\')"

as_nobody wineboot -i </dev/null >/dev/null 2>&1
status=0
as_nobody wine "$work/datomark.exe" "$name" 471949312 </dev/null >"$work/out" 2>/dev/null ||
  status=$?
printf 'Cannot set date and time of file %s\r\n' "$name" >"$work/expected"

failed=0
[ "$status" = 3 ] || { echo "status $status, not 3"; failed=1; }
cmp -s "$work/out" "$work/expected" || { echo "output:"; od -c "$work/out"; failed=1; }
[ "$(stat -c %Y "$work/not-nobodys")" = 1100000000 ] || { echo "the file's time changed"; failed=1; }
[ "$failed" = 0 ] && echo "refused stamp: status 3 and the message, file unchanged"
exit "$failed"
