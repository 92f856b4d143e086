#!/usr/bin/env python3
# A FAT32 image of DIRS directories of FILES long-named files each, every
# file one cluster of text,
# made by mkfs.fat and filled here by writing the entries and the FAT
# directly: mcopy takes minutes for a directory of a thousand names.
# Usage: fat_tree_image.py IMAGE DIRS FILES   (IMAGE is made anew, 256 MiB)
import struct
import subprocess
import sys

image, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subprocess.run(["rm", "-f", image], check=True)
subprocess.run(["truncate", "-s", "256M", image], check=True)
subprocess.run(["mkfs.fat", "-F", "32", image], check=True, stdout=subprocess.DEVNULL)

STAMP_TIME = 12 << 11                          # 12:00:00
STAMP_DATE = (2024 - 1980) << 9 | 5 << 5 | 1   # 2024-05-01


def short_entry(name83, attributes, cluster, size=0):
    return struct.pack("<11sBBBHHHHHHHI", name83, attributes, 0, 0, STAMP_TIME, STAMP_DATE,
                       STAMP_DATE, cluster >> 16, STAMP_TIME, STAMP_DATE, cluster & 0xFFFF, size)


def checksum(name83):
    total = 0
    for b in name83:
        total = (((total & 1) << 7) + (total >> 1) + b) & 0xFF
    return total


def long_entries(name, name83):
    units = list(name.encode("utf-16-le"))
    units = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)]
    parts = (len(units) + 12) // 13
    units += [0] + [0xFFFF] * (parts * 13 - len(units) - 1) if len(units) % 13 else []
    out = b""
    for part in range(parts, 0, -1):
        u = units[(part - 1) * 13:part * 13]
        sequence = part | (0x40 if part == parts else 0)
        out += struct.pack("<B5HBBB6HH2H", sequence, *u[0:5], 0x0F, 0, checksum(name83),
                           *u[5:11], 0, *u[11:13])
    return out


with open(image, "r+b") as f:
    boot = f.read(512)
    sector, per_cluster, reserved = struct.unpack_from("<HBH", boot, 11)
    fats = boot[16]
    fat_sectors, root = struct.unpack_from("<I", boot, 36)[0], struct.unpack_from("<I", boot, 44)[0]
    cluster_bytes = sector * per_cluster
    data_start = (reserved + fats * fat_sectors) * sector
    total_clusters = (struct.unpack_from("<I", boot, 32)[0] - reserved - fats * fat_sectors) // per_cluster

    fat = {0: 0x0FFFFFF8, 1: 0x0FFFFFFF}
    next_free = root + 1

    def store_file(text):
        """A file's one cluster: its first cluster."""
        global next_free
        cluster = next_free
        next_free += 1
        fat[cluster] = 0x0FFFFFFF
        f.seek(data_start + (cluster - 2) * cluster_bytes)
        f.write(text)
        return cluster

    def store(first, data):
        """Puts data into the chain from first on, as many clusters as it needs."""
        global next_free
        count = max(1, -(-len(data) // cluster_bytes))
        chain = [first] + list(range(next_free, next_free + count - 1))
        next_free += count - 1
        for a, b in zip(chain, chain[1:] + [None]):
            fat[a] = b if b is not None else 0x0FFFFFFF
        # Chains here are contiguous after their first cluster.
        f.seek(data_start + (first - 2) * cluster_bytes)
        f.write(data[:cluster_bytes].ljust(cluster_bytes, b"\0"))
        if count > 1:
            f.seek(data_start + (chain[1] - 2) * cluster_bytes)
            f.write(data[cluster_bytes:].ljust((count - 1) * cluster_bytes, b"\0"))

    root_data = b""
    firsts = []
    for d in range(dirs):
        firsts.append(next_free)
        next_free += 1
        root_data += short_entry(b"DIR%05d   " % d, 0x10, firsts[-1])
    store(root, root_data)
    for d in range(dirs):
        data = short_entry(b".          ", 0x10, firsts[d]) + short_entry(b"..         ", 0x10, 0)
        for i in range(files):
            name83 = b"F%07dDAT" % i
            text = b"file %d of directory %d\n" % (i, d)
            data += long_entries("Long file name number %06d.dat" % i, name83)
            data += short_entry(name83, 0x20, store_file(text), len(text))
        store(firsts[d], data)

    table = b"".join(struct.pack("<I", fat.get(c, 0)) for c in range(next_free))
    for copy in range(fats):
        f.seek(reserved * sector + copy * fat_sectors * sector)
        f.write(table)
    # The free-cluster count and hint of the FSInfo sector.
    info = struct.unpack_from("<H", boot, 48)[0]
    f.seek(info * sector + 488)
    f.write(struct.pack("<II", total_clusters - (next_free - 2), next_free))
