#!/usr/bin/env python3
# An exFAT image of DIRS directories of FILES files each, names of 20 to 40
# characters, every file one cluster in a row (NoFatChain), made by
# mkfs.exfat and filled here by writing the entry sets, the FAT and the
# bitmap directly: exfat-fuse takes minutes for a hundred thousand names.
# Usage: exfat_tree_image.py IMAGE DIRS FILES   (IMAGE is made anew, 1 GiB)
import struct
import subprocess
import sys

image, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subprocess.run(["rm", "-f", image], check=True)
subprocess.run(["truncate", "-s", "1G", image], check=True)
subprocess.run(["mkfs.exfat", "-c", "4096", image], check=True, stdout=subprocess.DEVNULL)

STAMP = (2024 - 1980) << 25 | 5 << 21 | 1 << 16 | 12 << 11  # 2024-05-01 12:00:00

with open(image, "r+b") as f:
    boot = f.read(512)
    sector = 1 << boot[108]
    cluster = sector << boot[109]
    fat_at = struct.unpack_from("<I", boot, 80)[0] * sector
    heap = struct.unpack_from("<I", boot, 88)[0] * sector
    root = struct.unpack_from("<I", boot, 96)[0]

    def at(c):
        return heap + (c - 2) * cluster

    f.seek(at(root))
    entries = f.read(cluster)
    tables = {}
    for i in range(0, cluster, 32):
        if entries[i] in (0x81, 0x82):
            tables[entries[i]] = struct.unpack_from("<IQ", entries, i + 20)
    bitmap_cluster, bitmap_length = tables[0x81]
    f.seek(at(bitmap_cluster))
    bitmap = bytearray(f.read(bitmap_length))
    upcase_cluster, upcase_length = tables[0x82]
    f.seek(at(upcase_cluster))
    raw = f.read(upcase_length)
    upcase, unit, i = list(range(65536)), 0, 0
    while i < len(raw):
        value = struct.unpack_from("<H", raw, i)[0]
        if value == 0xFFFF and i + 2 < len(raw):
            unit += struct.unpack_from("<H", raw, i + 2)[0]
            i += 4
            continue
        upcase[unit] = value
        unit += 1
        i += 2

    next_free = next(c for c in range(len(bitmap) * 8) if not bitmap[c // 8] >> (c % 8) & 1) + 2
    fat = {}

    def allocate(count, chained):
        global next_free
        first = next_free
        for c in range(first, first + count):
            bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
            if chained:
                fat[c] = c + 1 if c + 1 < first + count else 0xFFFFFFFF
        next_free += count
        return first

    def checksum(data, skip=()):
        """The 16-bit rotate right and add of sets and name hashes."""
        total = 0
        for n, b in enumerate(data):
            if n not in skip:
                total = ((total >> 1) | ((total & 1) << 15)) + b & 0xFFFF
        return total

    def entry_set(name, attributes, first, length, flags):
        units = list(struct.unpack("<%dH" % len(name), name.encode("utf-16-le")))
        hashed = b"".join(struct.pack("<H", upcase[u]) for u in units)
        parts = (len(units) + 14) // 15
        out = struct.pack("<BBHHHIIIBBBBB7x", 0x85, 1 + parts, 0, attributes, 0, STAMP, STAMP,
                          STAMP, 0, 0, 0x80, 0x80, 0x80)
        out += struct.pack("<BBBBHHQIIQ", 0xC0, flags, 0, len(units), checksum(hashed), 0,
                           length, 0, first, length)
        for p in range(parts):
            chunk = units[p * 15:(p + 1) * 15]
            out += struct.pack("<BB15H", 0xC1, 0, *(chunk + [0] * (15 - len(chunk))))
        return out[:2] + struct.pack("<H", checksum(out, (2, 3))) + out[4:]

    def name_of(n, prefix):
        # 20 to 40 characters, varying with n.
        base = "%s %06d " % (prefix, n)
        return (base + "abcdefghijklmnopqrstuvwxyz0123456789")[:20 + n * 7 % 21]

    root_sets = b""
    for d in range(dirs):
        body = b"".join(entry_set(name_of(d * files + i, "file"), 0x20, allocate(1, False),
                                  cluster, 0x03) for i in range(files))
        clusters = max(1, (len(body) + cluster - 1) // cluster)
        first = allocate(clusters, True)
        f.seek(at(first))
        f.write(body.ljust(clusters * cluster, b"\0"))
        root_sets += entry_set(name_of(d, "directory"), 0x10, first, clusters * cluster, 0x01)

    # The root: what mkfs.exfat put there, then the sets, over as many
    # clusters as they need.
    used = next(i for i in range(0, cluster, 32) if entries[i] == 0)
    body = entries[:used] + root_sets
    clusters = (len(body) + cluster - 1) // cluster
    chain = [root] + [allocate(1, True) for _ in range(clusters - 1)]
    for a, b in zip(chain, chain[1:]):
        fat[a] = b
    fat[chain[-1]] = 0xFFFFFFFF
    body = body.ljust(clusters * cluster, b"\0")
    for n, c in enumerate(chain):
        f.seek(at(c))
        f.write(body[n * cluster:(n + 1) * cluster])
    for c, value in fat.items():
        f.seek(fat_at + c * 4)
        f.write(struct.pack("<I", value))
    f.seek(at(bitmap_cluster))
    f.write(bitmap)
