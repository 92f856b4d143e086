#!/usr/bin/env bash
# Makes exfat.tar.xz, the image seeds of the exFAT fuzz target: volumes
# from mkfs.exfat filled through exfat-fuse over a loop device (root only)
# with long, UTF-8 and mixed-case names, nested directories, a directory of
# many sets over several clusters and a deleted file, in two zones; one
# with 512-byte clusters, one with 4 KiB and one with 32 KiB. Each image is
# cut after its last byte that is not zero; the target reads the rest as
# the zeros of a sparse file.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/exfat.tar.xz"
work=$(mktemp -d)
point=$work/mnt
device=
cleanup() {
  mountpoint -q "$point" && umount "$point"
  [ -n "$device" ] && losetup -d "$device"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/exfat" "$point"
cut() {
  python3 -c 'import sys; p = sys.argv[1]; d = open(p, "rb").read().rstrip(b"\0"); open(p, "wb").write(d)' "$1"
}
make() { # NAME SIZE ZONE MKFS-ARGUMENTS...
  local image=$work/exfat/$1.img size=$2 zone=$3
  shift 3
  truncate -s "$size" "$image"
  mkfs.exfat "$@" "$image" >/dev/null
  device=$(losetup -f --show "$image")
  TZ=$zone mount.exfat-fuse "$device" "$point"
  mkdir -p "$point/sub/deeper" "$point/many"
  for f in "A long file name that runs on.txt" "café 日本.txt" lower.txt UPPER.TXT \
           "sub/MixedCase.Txt" "sub/deeper/x.TXT" "ÉTÉ αβγ я.txt"; do
    echo "$f" > "$point/$f"
  done
  for i in $(seq 1 40); do echo "$i" > "$point/many/file number $i with a name.txt"; done
  touch -d '1994-01-01 12:00:01' "$point/lower.txt"
  touch -d '2044-01-01 00:00:00' "$point/UPPER.TXT"
  rm "$point/sub/MixedCase.Txt"
  umount "$point"
  losetup -d "$device"
  device=
  sleep 1 # the daemon lets go of the device after the unmount
  cut "$image"
}
make small_512 1M UTC -c 512 -b 4096
make kolkata_4k 8M Asia/Kolkata -c 4096 -b 65536
make new_york_32k 16M America/New_York -c 32768
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cJf "$out" exfat
ls -l "$work/exfat" "$out"
