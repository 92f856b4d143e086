#!/usr/bin/env bash
# Makes fat.tar.xz, the image seeds of the FAT fuzz target: FAT12, FAT16
# and FAT32 volumes from mkfs.fat, filled by mcopy with long, UTF-8 and
# lower-case names, nested directories, a directory over several clusters
# and a deleted file; a small one, whose few kilobytes the fuzzer turns
# over fast; and a 1 GiB one of 32 KiB clusters. Each image is cut after its last byte that is not
# zero; the target reads the rest as the zeros of a sparse file.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/fat.tar.xz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

mkdir -p tree/sub/deeper tree/many
for f in "A long file name.txt" "café 日本.txt" lower.txt UPPER.TXT sub/MixedCase.Txt \
         sub/deeper/x.TXT "sub/deeper/a name of more than thirteen characters.text"; do
  echo "$f" > "tree/$f"
done
for i in $(seq 1 40); do echo "$i" > "tree/many/F$i.TXT"; done
touch -d '1994-01-01 12:00:00' tree/lower.txt
touch -d '2044-01-01 00:00:00' tree/UPPER.TXT

mkdir fat
cut() {
  python3 -c 'import sys; p = sys.argv[1]; d = open(p, "rb").read().rstrip(b"\0"); open(p, "wb").write(d)' "$1"
}
make() { # NAME FILES MKFS-ARGUMENTS...
  local image=fat/$1.img files=$2
  shift 2
  mkfs.fat -n SEED -C "$image" "$@" >/dev/null
  mcopy -s -m -i "$image" $files ::
  mdel -i "$image" ::/sub/MixedCase.Txt
  cut "$image"
}
make fat12 'tree/*' 1440
make fat12_small "tree/A* tree/lower.txt tree/sub" -r 32 -s 1 100
make fat16 'tree/*' -F 16 -s 1 8192
make fat16_32k_clusters tree/sub -F 16 -s 64 1048576
make fat32 'tree/*' -F 32 -s 1 -f 1 -R 2 -b 0 34000
mkfs.fat -C fat/fat12_empty.img 720 >/dev/null
cut fat/fat12_empty.img

tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cJf "$out" fat
ls -l fat "$out"
