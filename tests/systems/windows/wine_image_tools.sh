#!/bin/sh
# datomark-fat.exe under wine on an image made on the host: CR LF listings,
# a set that changes four bytes and leaves fsck clean, and the refusals of
# Windows: devices, a directory, the read-only attribute, and an image that
# another process holds open for writing. Each refusal leaves the image as
# it was.
# Usage: wine_image_tools.sh PREFIX DATOMARK-FAT.EXE HOLD_OPEN.EXE
set -u
prefix=$1 exe=$2 hold=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
# The prefix and its server, made once as the other wine tests make them.
sh "$(dirname "$0")/wine_run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
work=$(mktemp -d /tmp/datomark-wine-image-XXXXXX)
holder=
finish() {
  [ -n "$holder" ] && { touch "$work/release"; wait "$holder"; }
  rm -rf "$work"
}
trap finish EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
failed=0
fail() { echo "$*"; failed=1; }

mkfs.fat -C "$work/f.img" 1440 >/dev/null
mkdir "$work/tree" && echo hello >"$work/tree/Readme.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/f.img" "$work/tree/Readme.txt" :: || exit 1
img=$(winpath "$work/f.img")

# A listing line of the file, in CR LF.
wine "$exe" -l "$img" </dev/null >"$work/out" 2>&1 || fail "listing failed"
printf '\t/Readme.txt\r\n' >"$work/tail"
tail -c "$(wc -c <"$work/tail")" "$work/out" | cmp -s - "$work/tail" ||
  { fail "listing:"; od -c "$work/out"; }

cp "$work/f.img" "$work/before"
wine "$exe" "$img" /README.TXT 471949312 </dev/null >"$work/out" 2>&1 || fail "set failed: $(cat "$work/out")"
[ "$(cmp -l "$work/before" "$work/f.img" | wc -l)" -le 4 ] || fail "set changed more than four bytes"
wine "$exe" -l "$img" </dev/null | grep -q "^471949312	1994-01-01 12:00:00	/Readme.txt" ||
  fail "the set stamp does not list"
fsck.fat -n "$work/f.img" >/dev/null 2>&1 || fail "fsck.fat finds faults"

# refused NAME ARGS...: status 2, one datomark-fat line, the image unchanged.
refused() {
  what=$1
  shift
  cp "$work/f.img" "$work/before"
  status=0
  wine "$exe" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "$what: status $status"
  grep -q '^datomark-fat: ' "$work/err" || fail "$what: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$what: printed on standard output"
  cmp -s "$work/before" "$work/f.img" || fail "$what: the image changed"
}
refused "NUL" -l NUL
refused "COM1" -c 1 COM1
refused "a directory" -l "$(winpath "$work/tree")"
refused "a volume" -l '\\.\Z:'

chmod 444 "$work/f.img" # the read-only attribute under wine
refused "set on a read-only image" "$img" /README.TXT 1
refused "clamp on a read-only image" -c 1 "$img"
wine "$exe" -l "$img" </dev/null >/dev/null 2>&1 || fail "listing a read-only image failed"
chmod 644 "$work/f.img"

wine "$hold" "$img" "$(winpath "$work/ready")" "$(winpath "$work/release")" </dev/null >/dev/null 2>&1 &
holder=$!
for i in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || fail "the holder did not open the image"
refused "set while held open for writing" "$img" /README.TXT 1
grep -q 'in use' "$work/err" || fail "the message does not say the image is in use: $(cat "$work/err")"
refused "clamp while held open for writing" -c 1 "$img"
wine "$exe" -l "$img" </dev/null >/dev/null 2>&1 || fail "listing while held open failed"

[ "$failed" = 0 ] && echo "datomark-fat.exe: CR LF listing, set, and every refusal with the image unchanged"
exit "$failed"
