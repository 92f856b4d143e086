#!/bin/sh
# datomark-fat.exe, datomark-zip.exe and datomark-cab.exe under wine on an
# image, an archive and a cabinet made on the host: CR LF listings, a set
# that changes only stamp bytes and leaves fsck, unzip -t and cabextract -t
# clean, and the refusals of Windows:
# devices, a directory, the read-only attribute, and a file that another
# process holds open for writing. Each refusal leaves the file as it was.
# Usage: wine_image_tools.sh PREFIX DATOMARK-FAT.EXE DATOMARK-ZIP.EXE HOLD_OPEN.EXE DATOMARK-CAB.EXE
set -u
prefix=$1 exe=$2 zip_exe=$3 hold=$4 cab_exe=$5
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
# The server, started as the other wine tests start it.
sh "$(dirname "$0")/wine_run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
work=$(mktemp -d "${TMPDIR:-/tmp}/datomark-wine-image-XXXXXX")
holder=
finish() {
  [ -n "$holder" ] && release
  rm -rf "$work"
}
trap finish EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
failed=0
fail() { echo "$*"; failed=1; }
# hold_open FILE WHAT: another process holds FILE open for writing until
# release.
hold_open() {
  wine "$hold" "$1" "$(winpath "$work/ready")" "$(winpath "$work/release")" </dev/null >/dev/null 2>&1 &
  holder=$!
  for i in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
  [ -e "$work/ready" ] || fail "the holder did not open the $2"
}
release() {
  touch "$work/release"
  wait "$holder"
  holder=
  rm -f "$work/ready" "$work/release"
}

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

# refused FILE PROGRAM NAME ARGS...: status 2, one line of the program's,
# FILE unchanged.
refused_by() {
  file=$1 program=$2 what=$3
  shift 3
  cp "$file" "$work/before"
  status=0
  wine "$program" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "$what: status $status"
  grep -q '^datomark-[a-z]*: ' "$work/err" || fail "$what: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$what: printed on standard output"
  cmp -s "$work/before" "$file" || fail "$what: the file changed"
}
refused() { refused_by "$work/f.img" "$exe" "$@"; }
zip_refused() { refused_by "$work/a.zip" "$zip_exe" "$@"; }
refused "NUL" -l NUL
refused "COM1" -c 1 COM1
refused "a directory" -l "$(winpath "$work/tree")"
refused "a volume" -l '\\.\Z:'
refused "a device with forward slashes" -l '//./NUL'
refused "a volume by its GUID path" -l '\\?\Volume{00000000-0000-0000-0000-000000000000}\'
wine "$exe" -l "\\\\?\\$img" </dev/null >/dev/null 2>&1 || fail "an image named with \\?\ was refused"

chmod 444 "$work/f.img" # the read-only attribute under wine
refused "set on a read-only image" "$img" /README.TXT 1
refused "clamp on a read-only image" -c 1 "$img"
wine "$exe" -l "$img" </dev/null >/dev/null 2>&1 || fail "listing a read-only image failed"
chmod 644 "$work/f.img"

hold_open "$img" image
refused "set while held open for writing" "$img" /README.TXT 1
grep -q 'in use' "$work/err" || fail "the message does not say the image is in use: $(cat "$work/err")"
refused "clamp while held open for writing" -c 1 "$img"
wine "$exe" -l "$img" </dev/null >/dev/null 2>&1 || fail "listing while held open failed"

release

# The archive: made by zip on the host, with its extended-time fields.
(cd "$work/tree" && TZ=UTC zip -q "$work/a.zip" Readme.txt) || exit 1
arc=$(winpath "$work/a.zip")
wine "$zip_exe" -l "$arc" </dev/null >"$work/out" 2>&1 || fail "archive listing failed"
printf '\tReadme.txt\r\n' >"$work/tail"
tail -c "$(wc -c <"$work/tail")" "$work/out" | cmp -s - "$work/tail" ||
  { fail "archive listing:"; od -c "$work/out"; }
cp "$work/a.zip" "$work/before"
wine "$zip_exe" "$arc" Readme.txt 471949312 </dev/null >"$work/out" 2>&1 ||
  fail "archive set failed: $(cat "$work/out")"
[ "$(cmp -l "$work/before" "$work/a.zip" | wc -l)" -le 16 ] || fail "set changed more than stamp bytes"
unzip -tq "$work/a.zip" >/dev/null 2>&1 || fail "unzip -t finds faults"
TZ=UTC unzip -Z -T "$work/a.zip" Readme.txt | grep -q ' 19940101.120000 ' ||
  fail "unzip does not read the time set: $(TZ=UTC unzip -Z -T "$work/a.zip" Readme.txt)"
zip_refused "NUL" -l NUL
zip_refused "COM1" -c 1 COM1
zip_refused "a directory" -l "$(winpath "$work/tree")"
chmod 444 "$work/a.zip"
zip_refused "archive set on a read-only archive" "$arc" Readme.txt 1
zip_refused "archive clamp on a read-only archive" -c 1 "$arc"
wine "$zip_exe" -l "$arc" </dev/null >/dev/null 2>&1 || fail "listing a read-only archive failed"
chmod 644 "$work/a.zip"
hold_open "$arc" archive
zip_refused "archive set while held open for writing" "$arc" Readme.txt 1
grep -q 'in use' "$work/err" || fail "the message does not say the archive is in use: $(cat "$work/err")"
zip_refused "archive clamp while held open for writing" -c 1 "$arc"
wine "$zip_exe" -l "$arc" </dev/null >/dev/null 2>&1 || fail "listing while held open failed"

release

# The cabinet: made by gcab on the host.
cab_refused() { refused_by "$work/a.cab" "$cab_exe" "$@"; }
(cd "$work/tree" && gcab -c "$work/a.cab" Readme.txt) || exit 1
cab=$(winpath "$work/a.cab")
wine "$cab_exe" -l "$cab" </dev/null >"$work/out" 2>&1 || fail "cabinet listing failed"
printf '\tReadme.txt\r\n' >"$work/tail"
tail -c "$(wc -c <"$work/tail")" "$work/out" | cmp -s - "$work/tail" ||
  { fail "cabinet listing:"; od -c "$work/out"; }
cp "$work/a.cab" "$work/before"
wine "$cab_exe" "$cab" Readme.txt 471949312 </dev/null >"$work/out" 2>&1 ||
  fail "cabinet set failed: $(cat "$work/out")"
[ "$(cmp -l "$work/before" "$work/a.cab" | wc -l)" -le 4 ] || fail "set changed more than stamp bytes"
cabextract -q -t "$work/a.cab" >/dev/null 2>&1 || fail "cabextract -t finds faults"
cabextract -l "$work/a.cab" | grep -q ' 01.01.1994 12:00:00 | Readme.txt' ||
  fail "cabextract does not read the time set: $(cabextract -l "$work/a.cab")"
chmod 444 "$work/a.cab"
cab_refused "cabinet clamp on a read-only cabinet" -c 1 "$cab"
wine "$cab_exe" -l "$cab" </dev/null >/dev/null 2>&1 || fail "listing a read-only cabinet failed"
chmod 644 "$work/a.cab"
hold_open "$cab" cabinet
cab_refused "cabinet set while held open for writing" "$cab" Readme.txt 1
grep -q 'in use' "$work/err" || fail "the message does not say the cabinet is in use: $(cat "$work/err")"

[ "$failed" = 0 ] && echo "datomark-fat.exe, datomark-zip.exe, datomark-cab.exe: CR LF listings, set, and every refusal with the file unchanged"
exit "$failed"
