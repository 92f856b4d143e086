// Building exFAT volumes in memory; see exfat_image_builder.h.
#include "exfat_image_builder.h"

#include <stdexcept>

#include "base/little_endian.h"
#include "formats/exfat/exfat_volume.h"

namespace
{

// Rotates the sum right by one bit, then adds the byte, wrapping at 32 bits: a sum of 1 and the
// byte 2 give 0x80000002. Both the boot region's checksum and the up-case table's are made with
// it.
uint32_t rotate_add(uint32_t sum, uint8_t byte)
{
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}

// The table as exFAT stores it: runs of units that map to themselves as
// 0xFFFF and the run's length, the others as their upper case.
std::vector<uint8_t> upcase_table()
{
    std::vector<uint16_t> units;
    // Wider than 16 bits, so that it can reach 0x10000 and end the loop.
    uint32_t unit = 0;
    while (unit < 0x10000) {
        uint32_t run = unit;
        while (run < 0x10000 && builder_upcase(static_cast<uint16_t>(run)) == run)
            run++;
        // A run costs two units as a pair, so runs of one or two are written out instead, such as
        // 0xF7 alone between two stretches of lower case. A unit that changes gives a run of 0 and
        // takes the same path. The first run is 0 to 0x60, stored as 0xFFFF, 0x0061.
        if (run - unit >= 3) {
            units.push_back(0xFFFF);
            // Runs of more than 0xFFFF units go in pieces.
            const uint32_t length = run - unit > 0xFFFE ? 0xFFFE : run - unit;
            units.push_back(static_cast<uint16_t>(length));
            unit += length;
            continue;
        }
        units.push_back(builder_upcase(static_cast<uint16_t>(unit)));
        unit++;
    }
    std::vector<uint8_t> bytes;
    for (const uint16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

// The same rotate and add in 16 bits, over the upper-cased name, so names that differ only in case
// hash alike: u"a" and u"A" both go 0x0041, then 0x8020.
uint16_t hash_of_name(const std::u16string &name)
{
    uint16_t hash = 0;
    for (const char16_t c : name) {
        const uint16_t up = builder_upcase(static_cast<uint16_t>(c));
        // Low byte first, the order in which the unit is stored on disk.
        for (const uint8_t byte : {static_cast<uint8_t>(up), static_cast<uint8_t>(up >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    }
    return hash;
}

} // namespace

uint16_t builder_upcase(uint16_t u)
{
    // The gaps in the ranges, 0xF7 (the division sign) and 0x3C2 (final sigma), have no upper case
    // 0x20 below them and map to themselves.
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7) ||
        (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) || (u >= 0x430 && u <= 0x44F))
        return static_cast<uint16_t>(u - 0x20);
    if (u >= 0x450 && u <= 0x45F)
        return static_cast<uint16_t>(u - 0x50);
    // The one Latin-1 letter here whose upper case lies outside Latin-1, so no fixed distance fits
    // it.
    if (u == 0xFF)
        return 0x178;
    return u;
}

// Lays out the volume, then fills it in an order that matters: sizes first, since every offset
// depends on them, then the boot region, then the FAT and bitmap, and last the root's first two
// entries.
exfat_image_builder::exfat_image_builder(const exfat_geometry &g) : geometry(g)
{
    using namespace exfat_boot;
    const uint32_t sector = 1u << g.sector_shift;
    // Four bytes for each cluster and for the two reserved entries in front, rounded up to whole
    // sectors: 1024 clusters take 4104 bytes, so 9 sectors of 512.
    fat_sectors = ((uint64_t{g.clusters} + 2) * 4 + sector - 1) / sector;
    // The main and the backup boot region, 12 sectors each, come before the FAT.
    const uint32_t fat_at = 24;
    const uint64_t heap_at = fat_at + g.fat_count * fat_sectors;
    const uint64_t length = heap_at + (uint64_t{g.clusters} << g.cluster_shift);
    image.size = g.start + (length << g.sector_shift);

    uint8_t boot[512] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    put_le64(boot + volume_length, length);
    put_le32(boot + exfat_boot::fat_offset, fat_at);
    put_le32(boot + fat_length, static_cast<uint32_t>(fat_sectors));
    put_le32(boot + heap_offset, static_cast<uint32_t>(heap_at));
    put_le32(boot + cluster_count, g.clusters);
    put_le32(boot + 100, 0x1234ABCD); // serial
    put_le16(boot + 104, 0x0100);     // revision 1.0
    boot[bytes_per_sector_shift] = g.sector_shift;
    boot[sectors_per_cluster_shift] = g.cluster_shift;
    boot[fat_count] = g.fat_count;
    boot[111] = 0x80; // drive select
    boot[signature] = 0x55;
    boot[signature + 1] = 0xAA;
    // The bitmap, the up-case table and the root take the first clusters,
    // as mkfs.exfat places them.
    const uint32_t bitmap_bytes = (g.clusters + 7) / 8;
    // Only plans the places, because the boot sector has to name the root's cluster before
    // anything is marked as taken. With the default geometry the bitmap gets cluster 2, the
    // table's 282 bytes cluster 3 and the root cluster 4.
    const uint32_t bitmap = next_free;
    next_free += (bitmap_bytes + cluster_bytes() - 1) / cluster_bytes();
    const std::vector<uint8_t> table = upcase_table();
    upcase_cluster = next_free;
    upcase_bytes = static_cast<uint32_t>(table.size());
    next_free += (upcase_bytes + cluster_bytes() - 1) / cluster_bytes();
    const uint32_t root_cluster = next_free++;
    put_le32(boot + exfat_boot::root_cluster, root_cluster);
    image.write(g.start, boot, sizeof boot);
    for (int i = 1; i <= 8; i++) // the extended boot sectors' signatures
        image.put32(g.start + static_cast<uint64_t>(i) * sector + sector - 4, 0xAA550000);
    // Has to follow the boot sector and the extended signatures, as the sum covers them both.
    fix_boot_checksum();

    set_fat(0, 0xFFFFFFF8);
    set_fat(1, 0xFFFFFFFF);
    // The clusters taken above, now that the bitmap can say so.
    const uint32_t taken = next_free;
    // Starts over and takes the same clusters through allocate, which sets their bitmap bits and
    // FAT chains. The check below stops the build if the result differs from what the boot sector
    // already says.
    next_free = 2;
    const uint32_t bitmap_first = allocate(upcase_cluster - bitmap);
    const uint32_t table_first = allocate(root_cluster - upcase_cluster);
    allocate(1);
    if (bitmap_first != bitmap || table_first != upcase_cluster || next_free != taken)
        throw std::logic_error("exfat_image_builder: the first clusters moved");
    image.write(cluster_offset(upcase_cluster), table.data(), table.size());
    // The root has to be known here before add_raw can find it. Its stream and file stay 0, as no
    // parent holds a set for it.
    dirs[root_cluster].clusters = {root_cluster};

    uint32_t table_sum = 0;
    for (const uint8_t b : table)
        table_sum = rotate_add(table_sum, b);
    std::vector<uint8_t> entries(64, 0);
    entries[0] = exfat_type_bitmap;
    put_le32(&entries[exfat_dirent::first_cluster], bitmap);
    put_le64(&entries[exfat_dirent::data_length], bitmap_bytes);
    entries[32] = exfat_type_upcase;
    put_le32(&entries[32 + exfat_dirent::table_checksum], table_sum);
    put_le32(&entries[32 + exfat_dirent::first_cluster], upcase_cluster);
    put_le64(&entries[32 + exfat_dirent::data_length], upcase_bytes);
    // The table's entry is the second of the two; both lie in the root's first cluster, so it
    // follows 32 bytes on.
    upcase_slot = add_raw(root_cluster, entries) + 32;
}

uint32_t exfat_image_builder::root() const
{
    // Clusters are handed out in rising order and the root is the first directory made, so its key
    // stays the lowest in the map.
    return dirs.begin()->first;
}

uint32_t exfat_image_builder::cluster_bytes() const
{
    return 1u << (geometry.sector_shift + geometry.cluster_shift);
}

// Clusters count from 2, the first in the heap; a lower number would wrap around. By default the
// heap starts at sector 33, so cluster 2 is at byte 16896 and cluster 4 at 17920.
uint64_t exfat_image_builder::cluster_offset(uint32_t cluster) const
{
    const uint64_t heap = 24 + geometry.fat_count * fat_sectors;
    return geometry.start + (heap << geometry.sector_shift) +
           uint64_t{cluster - 2} * cluster_bytes();
}

uint64_t exfat_image_builder::fat_offset() const
{
    return geometry.start + (uint64_t{24} << geometry.sector_shift);
}

void exfat_image_builder::set_fat(uint32_t cluster, uint32_t value)
{
    for (int i = 0; i < geometry.fat_count; i++)
        image.put32(fat_offset() +
                        (static_cast<uint64_t>(i) * fat_sectors << geometry.sector_shift) +
                        uint64_t{cluster} * 4,
                    value);
}

// Reads the first FAT only, which stands for the others as long as they are written through
// set_fat.
uint32_t exfat_image_builder::fat(uint32_t cluster) const
{
    uint8_t b[4];
    image.read(fat_offset() + uint64_t{cluster} * 4, b, 4);
    return le32(b);
}

uint32_t exfat_image_builder::allocate(uint32_t count, bool no_fat_chain)
{
    // The last valid cluster is clusters + 1, so with 1024 clusters a request for one still fits
    // when next_free is 1025. Nothing has been changed yet when this throws.
    if (count == 0 || next_free + count - 2 > geometry.clusters)
        throw std::length_error("exfat_image_builder: no room for more clusters");
    const uint32_t first = next_free;
    const uint64_t bitmap = cluster_offset(2);
    for (uint32_t c = first; c < first + count; c++) {
        uint8_t byte;
        image.read(bitmap + (c - 2) / 8, &byte, 1);
        // Bit 0 of the bitmap's first byte is cluster 2, so cluster 12 is bit 2 of byte 1.
        image.put8(bitmap + (c - 2) / 8, static_cast<uint8_t>(byte | 1u << (c - 2) % 8));
        // Each cluster points to the next and the last one ends the chain: three from 5 give 5 to
        // 6, 6 to 7, and 7 the end mark. A NoFatChain run is known by its first cluster and length
        // alone, so its FAT entries are left as they were.
        if (!no_fat_chain)
            set_fat(c, c + 1 == first + count ? 0xFFFFFFFF : c + 1);
    }
    next_free += count;
    return first;
}

// Finds a slot through the directory's cluster list, since its clusters need not be in a row: with
// 16 entries to a cluster, slot 17 is 32 bytes into the second one. A slot past the last cluster
// throws.
uint64_t exfat_image_builder::slot_offset(const dir_state &d, uint32_t slot) const
{
    const uint32_t per_cluster = cluster_bytes() / 32;
    return cluster_offset(d.clusters.at(slot / per_cluster)) + uint64_t{slot % per_cluster} * 32;
}

// One more cluster for a FAT-chained directory: the next free one, with
// a free cluster left between, so that a set crossing into it crosses a
// gap on the disk too; its length in the parent's stream in step. The gap
// holds stale bytes, no end of a directory, so that a reader that runs on
// into it reads entries that make no set.
void exfat_image_builder::grow(dir_state &d)
{
    if (d.no_fat_chain)
        throw std::length_error("exfat_image_builder: a NoFatChain directory is full");
    // Taken first so that the next allocate cannot land on it, then given back below. As next_free
    // does not move back, it is not handed out again.
    const uint32_t gap = allocate(1);
    const std::vector<uint8_t> stale(cluster_bytes(), 0x41);
    image.write(cluster_offset(gap), stale.data(), stale.size());
    const uint32_t added = allocate(1);
    // After the two calls next_free - 2 is the gap: from 10, the gap is 10, the added cluster 11
    // and next_free 12.
    set_fat(next_free - 2, 0); // the gap stays free
    uint64_t bitmap_byte = cluster_offset(2) + (next_free - 2 - 2) / 8;
    uint8_t byte;
    image.read(bitmap_byte, &byte, 1);
    image.put8(bitmap_byte, static_cast<uint8_t>(byte & ~(1u << (next_free - 2 - 2) % 8)));
    // Needs the old last cluster, so it comes before the push_back. The added cluster already ends
    // the chain, from allocate.
    set_fat(d.clusters.back(), added);
    d.clusters.push_back(added);
    // An entry of type 0 ends a directory, so the slots not yet used have to read as zeros.
    const std::vector<uint8_t> zeros(cluster_bytes(), 0);
    image.write(cluster_offset(added), zeros.data(), zeros.size());
    // The root has no stream entry to keep in step; its extent is known from the FAT chain alone.
    if (d.stream == 0)
        return;
    const uint64_t length = uint64_t{cluster_bytes()} * d.clusters.size();
    uint8_t b[8];
    put_le64(b, length);
    image.write(d.stream + exfat_dirent::valid_length, b, 8);
    image.write(d.stream + exfat_dirent::data_length, b, 8);
    // The lengths just written lie inside the directory's own set, so its checksum no longer
    // matches until it is made again.
    fix_checksum(d.file);
}

// Takes whole 32-byte entries only, and returns 0 for none. The directory grows just before a slot
// is needed, so one set may be split: three entries from slot 15 put one in the first cluster and
// two in the next. Later entries must therefore be found with slot_offset, not by adding to the
// offset returned.
uint64_t exfat_image_builder::add_raw(uint32_t directory, const std::vector<uint8_t> &entries)
{
    dir_state &d = dirs.at(directory);
    uint64_t first = 0;
    for (size_t i = 0; i < entries.size(); i += 32) {
        if (d.used == d.clusters.size() * (cluster_bytes() / 32))
            grow(d);
        const uint64_t at = slot_offset(d, d.used++);
        image.write(at, &entries[i], 32);
        if (i == 0)
            first = at;
    }
    return first;
}

uint64_t exfat_image_builder::add(uint32_t directory, const exfat_file_fields &f)
{
    using namespace exfat_dirent;
    // Fifteen units to an entry, rounded up: 11 units take one, 16 take two and 255 take 17, which
    // makes a set of 19 entries with the File and stream entries. The length is stored in one
    // byte, so a name may have at most 255 units.
    const int name_entries = static_cast<int>((f.name.size() + 14) / 15);
    const int secondaries = 1 + name_entries;
    std::vector<uint8_t> set((secondaries + 1) * 32, 0);
    set[type] = exfat_type_file;
    set[secondary_count] = static_cast<uint8_t>(secondaries);
    put_le16(&set[attributes], f.attributes);
    put_le32(&set[created], f.created);
    put_le32(&set[written], f.written);
    put_le32(&set[accessed], f.accessed);
    set[created_10ms] = f.created_10ms;
    set[written_10ms] = f.written_10ms;
    set[created_offset] = f.created_offset;
    set[written_offset] = f.written_offset;
    set[accessed_offset] = f.accessed_offset;
    uint8_t *stream = &set[32];
    stream[type] = exfat_type_stream;
    stream[name_length] = static_cast<uint8_t>(f.name.size());
    put_le16(stream + name_hash, hash_of_name(f.name));
    if (f.data_clusters > 0) {
        const uint32_t first = allocate(f.data_clusters, f.no_fat_chain);
        stream[stream_flags] = static_cast<uint8_t>(exfat_flag_allocation |
                                                    (f.no_fat_chain ? exfat_flag_no_fat_chain : 0));
        put_le32(stream + exfat_dirent::first_cluster, first);
        // The file fills its clusters to the last byte, and no content is written to them.
        const uint64_t length = uint64_t{f.data_clusters} * cluster_bytes();
        put_le64(stream + valid_length, length);
        put_le64(stream + data_length, length);
    } else {
        stream[stream_flags] = exfat_flag_allocation;
    }
    for (int i = 0; i < name_entries; i++) {
        uint8_t *entry = &set[(2 + i) * 32];
        entry[type] = exfat_type_name;
        for (int k = 0; k < 15 && i * 15 + k < static_cast<int>(f.name.size()); k++)
            put_le16(entry + name_units + 2 * k, static_cast<uint16_t>(f.name[i * 15 + k]));
    }
    // Comes last, as it covers the fields and names filled in above.
    put_le16(&set[set_checksum], exfat_set_checksum(set.data(), static_cast<uint32_t>(set.size())));
    const dir_state &d = dirs.at(directory);
    // Copied before add_raw, which moves d.used on; the set's record needs the slot of its File
    // entry.
    const uint32_t slot = d.used;
    const uint64_t at = add_raw(directory, set);
    sets[at] = {directory, slot, secondaries};
    return at;
}

exfat_image_builder::directory
exfat_image_builder::add_directory(uint32_t parent, exfat_file_fields f, uint32_t clusters)
{
    // Taken before the set is added, as that may grow the parent and use up clusters of its own.
    const uint32_t first = allocate(clusters, f.no_fat_chain);
    const std::vector<uint8_t> zeros(uint64_t{clusters} * cluster_bytes(), 0);
    image.write(cluster_offset(first), zeros.data(), zeros.size());
    f.attributes = exfat_attr_directory;
    // Keeps add from allocating data for the directory; the stream is filled in by hand below.
    f.data_clusters = 0;
    const uint64_t entry = add(parent, f);
    // Its stream names the clusters taken above.
    const uint64_t stream = slot_offset(dirs.at(parent), sets.at(entry).slot + 1);
    uint8_t b[8];
    image.put8(stream + exfat_dirent::stream_flags,
               static_cast<uint8_t>(exfat_flag_allocation |
                                    (f.no_fat_chain ? exfat_flag_no_fat_chain : 0)));
    image.put32(stream + exfat_dirent::first_cluster, first);
    put_le64(b, uint64_t{clusters} * cluster_bytes());
    image.write(stream + exfat_dirent::valid_length, b, 8);
    image.write(stream + exfat_dirent::data_length, b, 8);
    fix_checksum(entry);
    // From here on add and add_raw accept the directory, under its first cluster.
    dir_state &d = dirs[first];
    for (uint32_t i = 0; i < clusters; i++)
        d.clusters.push_back(first + i);
    d.no_fat_chain = f.no_fat_chain;
    d.stream = stream;
    d.file = entry;
    return {first, entry};
}

// The directory is not entered in dirs, having no cluster to be named by, so nothing can be added
// to it. Its stream flags are cleared afterwards, because add sets the allocation flag even for a
// file without data.
uint64_t exfat_image_builder::add_empty_directory(uint32_t parent, exfat_file_fields f)
{
    f.attributes = exfat_attr_directory;
    f.data_clusters = 0;
    const uint64_t entry = add(parent, f);
    image.put8(slot_offset(dirs.at(parent), sets.at(entry).slot + 1) + exfat_dirent::stream_flags,
               0);
    fix_checksum(entry);
    return entry;
}

void exfat_image_builder::add_secondary(uint64_t file_entry, uint8_t type)
{
    set_place &p = sets.at(file_entry);
    // The new entry has to follow its set directly: a set at slot 3 with two secondaries ends at
    // slot 5, so the next free slot must be 6.
    if (dirs.at(p.directory).used != p.slot + p.secondaries + 1)
        throw std::logic_error("exfat_image_builder: the set is not its directory's last");
    std::vector<uint8_t> entry(32, 0);
    entry[exfat_dirent::type] = type;
    add_raw(p.directory, entry);
    // Both counts go up before the checksum is made, as set_at reads as many entries as the record
    // says and the sum covers the count byte.
    p.secondaries++;
    image.put8(file_entry + exfat_dirent::secondary_count, static_cast<uint8_t>(p.secondaries));
    fix_checksum(file_entry);
}

// Reads entry by entry, since a set may cross into a cluster elsewhere. The number of entries
// comes from the builder's record, not from the image, so a test that changes the count byte still
// gets the whole set. An offset that add did not return throws.
std::vector<uint8_t> exfat_image_builder::set_at(uint64_t file_entry) const
{
    const set_place &p = sets.at(file_entry);
    const dir_state &d = dirs.at(p.directory);
    std::vector<uint8_t> set;
    for (int i = 0; i <= p.secondaries; i++) {
        const std::vector<uint8_t> entry = image.read(slot_offset(d, p.slot + i), 32);
        set.insert(set.end(), entry.begin(), entry.end());
    }
    return set;
}

void exfat_image_builder::fix_checksum(uint64_t file_entry)
{
    const std::vector<uint8_t> set = set_at(file_entry);
    image.put16(file_entry + exfat_dirent::set_checksum,
                exfat_set_checksum(set.data(), static_cast<uint32_t>(set.size())));
}

// Sums sectors 0 to 10, fills sector 11 with the sum repeated, then copies all 12 over the backup,
// so a change made to the backup alone is lost.
void exfat_image_builder::fix_boot_checksum()
{
    const uint32_t sector = 1u << geometry.sector_shift;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * sector; i++) {
        // The volume flags and the percentage in use, which exFAT leaves out of the sum because
        // they change while a volume is mounted.
        if (i == 106 || i == 107 || i == 112)
            continue;
        uint8_t b;
        image.read(geometry.start + i, &b, 1);
        sum = rotate_add(sum, b);
    }
    for (uint32_t i = 0; i < sector; i += 4)
        image.put32(geometry.start + 11 * sector + i, sum);
    const std::vector<uint8_t> region = image.read(geometry.start, 12 * sector);
    image.write(geometry.start + 12 * sector, region.data(), region.size());
}

uint64_t exfat_image_builder::upcase_offset() const
{
    return cluster_offset(upcase_cluster);
}

uint32_t exfat_image_builder::upcase_length() const
{
    return upcase_bytes;
}

uint64_t exfat_image_builder::upcase_entry() const
{
    // A byte offset in the image, not a slot number.
    return upcase_slot;
}

// The length in units, then the units low byte first from byte 2. Only 15 fit in the 32 bytes, so
// a longer label would be written past the end.
std::vector<uint8_t> exfat_label_entry(const std::u16string &label)
{
    std::vector<uint8_t> e(32, 0);
    e[0] = exfat_type_label;
    e[1] = static_cast<uint8_t>(label.size());
    for (size_t i = 0; i < label.size(); i++) {
        e[2 + 2 * i] = static_cast<uint8_t>(label[i]);
        e[3 + 2 * i] = static_cast<uint8_t>(label[i] >> 8);
    }
    return e;
}

exfat_image_builder exfat_stamps_of_every_kind()
{
    exfat_image_builder b;
    b.add_raw(b.root(), exfat_label_entry(u"DISK"));
    // An offset byte has its top bit set when valid, and the other seven count quarter hours,
    // signed: 0x96 is 22 of them, +5:30, and 0xEC is -20, so -5:00.
    b.add(b.root(), {.name = u"README.TXT",
                     .created = 0x1C216000,
                     .written = 0x1C216000,
                     .accessed = 0x1C210000,
                     .created_10ms = 150,
                     .written_10ms = 7,
                     .created_offset = 0x96,
                     .written_offset = 0xEC,
                     .accessed_offset = 0x80});
    b.add(b.root(), {.name = u"odd",
                     .created = 0xFFFFFFFF,
                     .written = 0x5A8F6C21,
                     .accessed = 0x00200000,
                     .created_10ms = 250,
                     .written_10ms = 199,
                     .created_offset = 0x16,
                     .written_offset = 0x7F,
                     .accessed_offset = 0xC0});
    const auto sub = b.add_directory(b.root(), {.name = u"Caf\u00e9 \u03b1\u03b2",
                                                .created = 0x50274C00,
                                                .written = 0x50274C00,
                                                .accessed = 0x50270000,
                                                .written_offset = 0x84});
    // Three entries each, 60 in all, with times two seconds apart and offsets from 0 to +4:45. The
    // long name below adds 19, so at 16 to a cluster the directory grows four times.
    for (int i = 0; i < 20; i++)
        b.add(sub.cluster, {.name = u"file number " + std::u16string(1, u'a' + i),
                            .written = 0x5A8F6C21 + static_cast<uint32_t>(i),
                            .written_offset = static_cast<uint8_t>(0x80 + i)});
    b.add(sub.cluster, {.name = std::u16string(255, u'\u044f'), .written_10ms = 100});
    const auto row = b.add_directory(b.root(), {.name = u"row", .no_fat_chain = true}, 2);
    b.add(row.cluster, {.name = u"tab\there", .written = 0x00210001});
    return b;
}
