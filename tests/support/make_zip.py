#!/usr/bin/env python3
"""ZIP archives by Python's zipfile (plain, ZIP64, very many entries) and
by hand (Unix fields, Unicode Path fields, a wrapped count, repeated names,
names of every host kind without the UTF-8 flag).

Usage: make_zip.py KIND ARCHIVE [TREE]   (TREE: a directory whose files go in)
"""
import os
import struct
import sys
import zipfile
import zlib


def tree_files(tree):
    """Every file and directory under tree, relative, directories with '/'."""
    entries = []
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(root, os.path.dirname(tree))
        entries.append((os.path.join(root), rel + '/'))
        for name in sorted(files):
            entries.append((os.path.join(root, name), os.path.join(rel, name)))
    return entries


def plain(archive, tree):
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        for path, name in tree_files(tree):
            z.write(path, name)


def zip64(archive, tree):
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        for path, name in tree_files(tree):
            info = zipfile.ZipInfo.from_file(path, name)
            if name.endswith('/'):
                z.writestr(info, b'')
                continue
            with open(path, 'rb') as f, z.open(info, 'w', force_zip64=True) as out:
                out.write(f.read())


def many(archive, tree):
    plain_entries = tree_files(tree)
    with zipfile.ZipFile(archive, 'w') as z:
        for path, name in plain_entries:
            z.write(path, name)
        for i in range(65600):
            z.writestr(zipfile.ZipInfo('many/%05d' % i, (2024, 5, 5, 12, 0, 2)), b'')


def wrapped_count(archive, tree):
    """As writers before ZIP64 left it: 65,600 entries, no ZIP64 records, and
    only the low 16 bits of the count in the end record."""
    many(archive, tree)
    data = open(archive, 'rb').read()
    record = data.rindex(b'PK\x06\x06')
    size, offset = struct.unpack_from('<QQ', data, record + 40)
    count = struct.unpack_from('<Q', data, record + 32)[0] & 0xFFFF
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
    open(archive, 'wb').write(data[:record] + end)


def old_unix(archive, tree, padding=b''):
    """Each entry with a 0x5855 field: access time, then modification time."""
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        for path, name in tree_files(tree):
            st = os.stat(path)
            info = zipfile.ZipInfo.from_file(path, name)
            info.extra = struct.pack('<HHii', 0x5855, 8, int(st.st_atime), int(st.st_mtime))
            info.extra += padding
            data = b'' if name.endswith('/') else open(path, 'rb').read()
            z.writestr(info, data)


def padded(archive, tree):
    """A 0x5855 field, then two zero bytes of padding, as zipalign leaves."""
    old_unix(archive, tree, b'\0\0')


def pkware_unix(archive, tree):
    """Each entry with a 0x000d field: access time, modification time (both
    unsigned), user and group."""
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        for path, name in tree_files(tree):
            st = os.stat(path)
            info = zipfile.ZipInfo.from_file(path, name)
            info.extra = struct.pack('<HHIIHH', 0x000d, 12, int(st.st_atime), int(st.st_mtime),
                                     1000, 1000)
            data = b'' if name.endswith('/') else open(path, 'rb').read()
            z.writestr(info, data)


def unicode_path(archive, tree):
    """Stored names in ASCII, the real ones in Unicode Path fields; the last
    entry's field is stale (its CRC no longer matches), so it does not count."""
    entries = tree_files(tree)
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        for i, (path, name) in enumerate(entries):
            info = zipfile.ZipInfo.from_file(path, name)
            real = name.replace('a.txt', '\u65e5\u672c.txt').encode('utf-8')
            crc = zlib.crc32(name.encode('ascii'))
            if i == len(entries) - 1:
                crc ^= 1
            info.extra = struct.pack('<HHBI', 0x7075, 5 + len(real), 1, crc) + real
            data = b'' if name.endswith('/') else open(path, 'rb').read()
            z.writestr(info, data)


def same_name_twice(archive, tree):
    import warnings
    warnings.simplefilter('ignore')
    with zipfile.ZipFile(archive, 'w') as z:
        z.writestr('twice.txt', b'1')
        z.writestr('twice.txt', b'2')
        z.writestr('dir/', b'')
        z.writestr('dir', b'file')
        z.writestr('twins/', b'')
        z.writestr('twins/', b'')


def claimed(archive, tree, size, zip64):
    """The first entry of a plain archive, then a hole (sparse, no disk
    space) that makes the central directory size bytes long, as its end
    records claim; with zip64, a ZIP64 record claims it."""
    plain(archive, tree)
    data = open(archive, 'rb').read()
    end = data.rindex(b'PK\x05\x06')
    offset = struct.unpack_from('<I', data, end + 16)[0]
    first = data[offset:offset + 46 + sum(struct.unpack_from('<HHH', data, offset + 28))]
    with open(archive, 'wb') as f:
        f.write(data[:offset] + first)
        f.truncate(offset + size)
        f.seek(offset + size)
        if zip64:
            f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, size, offset))
            f.write(struct.pack('<IIQI', 0x07064b50, 0, offset + size, 1))
            f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0))
        else:
            f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, size, offset, 0))


def claimed_4_gib(archive, tree):
    claimed(archive, tree, 0xFFFFFF00, False)


def claimed_6_gib(archive, tree):
    claimed(archive, tree, 6 << 30, True)


def hosts(archive, tree):
    """For each host of "version made by" (0 to 19, 30, 255), two entries
    without the UTF-8 flag: HH-caf and UTF-8's e acute (C3 A9), HH-caf and
    code page 437's (82); and the two for NTFS (11) made by version 5.0 as
    11-50-... . zipfile sets the flag for names past ASCII, so the names go
    in as placeholders of their length and the bytes are put in after."""
    with zipfile.ZipFile(archive, 'w') as z:
        for host, version in [(h, 20) for h in list(range(20)) + [30, 255]] + [(11, 50)]:
            prefix = '%02d-' % host + ('50-' if version == 50 else '')
            for tag in ('QQ', 'Q'):
                info = zipfile.ZipInfo(prefix + 'caf' + tag, (2024, 5, 5, 12, 0, 2))
                info.create_system = host
                info.create_version = version
                z.writestr(info, b'')
    data = open(archive, 'rb').read()
    open(archive, 'wb').write(data.replace(b'QQ', b'\xc3\xa9').replace(b'Q', b'\x82'))


def empty(archive, tree):
    zipfile.ZipFile(archive, 'w').close()


kinds = {'empty': empty, 'plain': plain, 'zip64': zip64, 'many': many, 'wrapped-count': wrapped_count, 'old-unix': old_unix, 'padded': padded, 'pkware-unix': pkware_unix,
         'unicode-path': unicode_path, 'same-name': same_name_twice, 'hosts': hosts,
         'claimed-4-gib': claimed_4_gib, 'claimed-6-gib': claimed_6_gib}
kinds[sys.argv[1]](sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
