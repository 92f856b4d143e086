#!/bin/sh
# datomark-tree.exe under wine on a tree made on the host: a CR LF listing
# sorted by path from the top itself, "/", -L's exact last-write time, and
# a clamp (of the top too) that lowers the
# last-write time alone, sets a read-only file, and never follows a
# directory link (the one kind of reparse point wine shows) out of the tree;
# -r of -L's listing, and refusals of a path through the link or with \ or :.
# Usage: wine_tree.sh PREFIX DATOMARK-TREE.EXE
set -u
prefix=$1 exe=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
sh "$(dirname "$0")/wine_run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
work=$(mktemp -d "${TMPDIR:-/tmp}/datomark-wine-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
failed=0
fail() { echo "$*"; failed=1; }

top=$work/top
mkdir -p "$top/sub/deeper" "$work/outside"
echo a >"$top/sub/deeper/file"
echo b >"$top/a-b"
echo c >"$top/read-only"
echo d >"$work/outside/kept"
ln -s ../outside "$top/dlink"
touch -d '2001-02-03 04:05:07.1234567' "$top/a-b"
touch -d '2017-07-14 02:40:00' "$top/sub/deeper/file" "$top/sub/deeper" "$top/sub" \
  "$top/read-only" "$work/outside/kept" "$work/outside" "$top"
touch -a -d '2009-02-13 23:31:30' "$top/sub/deeper/file"
chmod 444 "$top/read-only"

wine "$exe" -l "$(winpath "$top")" </dev/null >"$work/out" 2>"$work/err" || fail "-l failed: $(cat "$work/err")"
tr -d '\r' <"$work/out" | cut -f1,2 --complement >"$work/paths"
printf '/\n/a-b\n/dlink\n/read-only\n/sub/\n/sub/deeper/\n/sub/deeper/file\n' | cmp -s - "$work/paths" ||
  { fail "-l paths:"; cat "$work/paths"; }
grep -q "^709042339	2001-02-03 04:05:06	/a-b$(printf '\r')\$" "$work/out" || { fail "-l line:"; od -c "$work/out" | head; }

wine "$exe" -L "$(winpath "$top")" </dev/null >"$work/out" 2>&1 || fail "-L failed"
printf '!\t709042339\t2001-02-03 04:05:06\t/a-b\r\n\tfile\tmtime\twritten\t2001-02-03T04:05:07.123456700Z\t981173107.123456700\r\n' >"$work/expected"
tail -n +3 "$work/out" | head -c "$(wc -c <"$work/expected")" | cmp -s - "$work/expected" ||
  { fail "-L:"; od -c "$work/out" | head; }

status=0
wine "$exe" -c @1000000000 "$(winpath "$top")" </dev/null >"$work/out" 2>"$work/err" || status=$?
# Wine opens a directory link's target whatever the flags: refused, named.
[ "$status" = 3 ] || fail "-c: status $status"
tr -d '\r' <"$work/err" | grep -Fqx "datomark-tree: $(winpath "$top"): /dlink: cannot set the mtime: Operation not permitted" ||
  fail "-c: $(cat "$work/err")"
[ "$(stat -c %.7Y "$top/a-b")" = 981173107.1234567 ] || fail "-c changed an earlier time"
for f in "" read-only sub sub/deeper sub/deeper/file; do
  [ "$(stat -c %Y "$top/$f")" = 1000000000 ] || fail "-c left $f at $(stat -c %y "$top/$f")"
done
[ "$(stat -c %X "$top/sub/deeper/file")" = 1234567890 ] || fail "-c moved an access time"
for f in "$work/outside" "$work/outside/kept"; do
  [ "$(stat -c %Y "$f")" = 1500000000 ] || fail "-c reached $f through the link"
done

# -r of -L's CR LF listing puts back every last-write time, to the 100 ns;
# the directory link's, which wine would set on its target, is refused.
wine "$exe" -L "$(winpath "$top")" </dev/null >"$work/saved.L" 2>&1 || fail "-L failed"
touch -d @1500000000 "$top/a-b" "$top/sub/deeper/file"
status=0
wine "$exe" -r "$(winpath "$work/saved.L")" "$(winpath "$top")" </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 3 ] || fail "-r: status $status"
tr -d '\r' <"$work/err" | grep -Fqx "datomark-tree: $(winpath "$top"): /dlink: cannot set the mtime: Operation not permitted" ||
  fail "-r: $(cat "$work/err")"
[ "$(stat -c %.7Y "$top/a-b")" = 981173107.1234567 ] || fail "-r left a-b at $(stat -c %.9Y "$top/a-b")"
[ "$(stat -c %Y "$top/sub/deeper/file")" = 1000000000 ] || fail "-r left sub/deeper/file"

# Lines that would follow the directory link, or that hold a byte Windows
# keeps out of names, are refused before anything is set.
for case in "/dlink/kept|/dlink: a symbolic link on the way, which is never followed" \
  "/sub\\\\deeper/file|a path component holding a byte that no name here may hold" \
  "/a-b:stream|a path component holding a byte that no name here may hold"; do
  printf '709042339\t2001-02-03 04:05:06\t/read-only\n709042339\t2001-02-03 04:05:06\t%s\n' "${case%%|*}" >"$work/bad.l"
  status=0
  wine "$exe" -r "$(winpath "$work/bad.l")" "$(winpath "$top")" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "-r ${case%%|*}: status $status"
  tr -d '\r' <"$work/err" | grep -Fqx "datomark-tree: $(winpath "$work/bad.l"):2: ${case#*|}" ||
    fail "-r ${case%%|*}: $(cat "$work/err")"
  [ "$(stat -c %Y "$top/read-only")" = 1000000000 ] || fail "-r ${case%%|*} set a line before the refusal"
done
[ "$(stat -c %Y "$work/outside/kept")" = 1500000000 ] || fail "-r reached outside/kept through the link"

[ "$failed" = 0 ] && echo "datomark-tree.exe: CR LF listings, -L, a clamp and a restore that follow no link"
exit "$failed"
