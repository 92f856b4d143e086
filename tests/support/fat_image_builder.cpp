// The FAT image builder: boot sector, FAT entries and directory slots
// written by the format's rules, independently of the code under test.
#include "fat_image_builder.h"

#include <algorithm>
#include <stdexcept>

namespace
{

// Boot sector fields the module does not read, filled so that other tools
// take the volume as sound.
constexpr int boot_media = 21;
// Offsets from the start of the boot sector; the two FAT32 ones fall inside the label and type
// text of the other types, so they are written only on FAT32.
constexpr int boot_sectors_per_track = 24;
constexpr int boot_heads = 26;
constexpr int boot_hidden_sectors = 28;
constexpr int boot_fat32_info_sector = 48;
constexpr int boot_fat32_backup_sector = 50;
constexpr uint8_t media_fixed_disk = 0xF8;

// Where the extended fields (drive, signature, id, label, type) start.
int extended_fields(int bits)
{
    // FAT32 keeps fields of its own from offset 36 on, the two sector numbers at 48 and 50 among
    // them, which pushes the extended fields back to 64.
    return bits == 32 ? 64 : 36;
}

// Rotates the sum right by one bit, then adds the next of the 11 name bytes, blanks included, so
// the entry must be padded already. For "A" and a blank: 0x41, rotated to 0xA0, plus 0x20 gives
// 0xC0.
uint8_t checksum_of(const dirent_bytes &entry)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// Low byte first; bits above 16 are dropped, so callers split wider values or check them
// beforehand.
void put16(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

dirent_bytes short_entry(const fat_entry_fields &fields)
{
    using namespace fat_dirent;
    dirent_bytes raw = {};
    // Blanks go in first, so a shorter base or extension keeps its padding.
    std::fill(raw.begin(), raw.begin() + 11, ' ');
    // Split at its last dot, ".." would lose one of its two dots; both names are taken whole as
    // the base.
    const bool dots = fields.name == "." || fields.name == "..";
    const size_t dot = dots ? std::string::npos : fields.name.rfind('.');
    const std::string base = fields.name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : fields.name.substr(dot + 1);
    // Only the lengths are checked; lower case and unusual characters are stored as given.
    if (base.size() > 8 || ext.size() > 3)
        throw std::invalid_argument("no 8.3 name: " + fields.name);
    std::copy(base.begin(), base.end(), raw.begin() + name);
    std::copy(ext.begin(), ext.end(), raw.begin() + extension);
    raw[attributes] = fields.attributes;
    raw[case_flags] = fields.case_flags;
    raw[created_hundredths] = fields.created_hundredths;
    put16(&raw[created_time], fields.created.time_word);
    put16(&raw[created_date], fields.created.date_word);
    put16(&raw[accessed_date], fields.accessed_date);
    // The cluster number lies in two separate halves: 0x00012345 stores 0x0001 here and 0x2345 in
    // cluster_low.
    put16(&raw[cluster_high], fields.first_cluster >> 16);
    put16(&raw[written_time], fields.written.time_word);
    put16(&raw[written_date], fields.written.date_word);
    put16(&raw[cluster_low], fields.first_cluster & 0xFFFF);
    put16(&raw[28], fields.size & 0xFFFF);
    put16(&raw[30], fields.size >> 16);
    return raw;
}

// Pads the name to whole parts of 13 units and writes the parts backwards. A name of 20 units gets
// a NUL and five 0xFFFF, making 26 units and two entries, numbered 2 and 1; an empty name gives
// none.
std::vector<dirent_bytes> long_name_entries(const std::u16string &name, const dirent_bytes &entry)
{
    using namespace fat_dirent;
    std::u16string units = name;
    // A name of exactly 13 units gets neither NUL nor filler and stays one entry.
    if (units.size() % 13 != 0)
        units.push_back(0); // a NUL ends a name that leaves room for it
    while (units.size() % 13 != 0)
        units.push_back(0xFFFF);
    const int count = static_cast<int>(units.size() / 13);
    std::vector<dirent_bytes> entries;
    for (int sequence = count; sequence >= 1; sequence--) {
        dirent_bytes raw = {};
        // The flag for the last part goes on the highest number, which is the first entry on disk.
        raw[long_sequence] =
            static_cast<uint8_t>(sequence | (sequence == count ? fat_long_last : 0));
        raw[attributes] = fat_attr_long_name;
        // Every part carries the checksum of the 8.3 name, which ties it to that entry; changing
        // the 8.3 name afterwards breaks the tie.
        raw[long_checksum] = checksum_of(entry);
        for (int i = 0; i < 13; i++)
            put16(&raw[long_units[i]], units[(sequence - 1) * 13 + i]);
        entries.push_back(raw);
    }
    return entries;
}

// Works out the sizes first, since set_fat and allocate depend on geometry and fat_sectors, then
// writes the boot sector, the FAT's reserved entries and the FAT32 extras. The parameter g keeps
// the caller's zeros, so cluster and root entry counts must be read from geometry.
fat_image_builder::fat_image_builder(const fat_geometry &g) : geometry(g)
{
    using namespace fat_boot;
    const int bits = g.bits;
    if (bits != 12 && bits != 16 && bits != 32)
        throw std::invalid_argument("bits must be 12, 16 or 32");
    // Readers tell the type by the cluster count: below 4085 is FAT12, below 65525 FAT16. A count
    // the caller gives is not checked against bits.
    if (geometry.clusters == 0)
        geometry.clusters = bits == 12 ? 1000 : bits == 16 ? 5000 : 70000;
    if (geometry.root_entries == 0 && bits != 32)
        geometry.root_entries = bits == 12 ? 224 : 512;
    const uint32_t sector = g.sector_size;
    // Two more entries than clusters, as 0 and 1 are reserved; the extra byte covers a half byte
    // lost in the division. FAT12 with 1000 clusters: 1503 + 1 bytes, so 3 sectors of 512.
    const uint64_t fat_bytes = (uint64_t{geometry.clusters} + 2) * bits / 8 + 1;
    fat_sectors = (fat_bytes + sector - 1) / sector;
    // Must agree with fat_offset, which repeats these numbers. The 32 sectors hold the information
    // sector at 1 and the backups at 6 and 7.
    const uint32_t reserved = bits == 32 ? 32 : 1;
    const uint64_t root_sectors = (geometry.root_entries * 32ull + sector - 1) / sector;
    const uint64_t total = reserved + g.fat_count * fat_sectors + root_sectors +
                           uint64_t{geometry.clusters} * g.sectors_per_cluster;
    // Gives the volume its full length without holding memory for clusters nobody has written.
    image.size = g.start + total * sector;

    uint8_t boot[fat_boot::size] = {0xEB, static_cast<uint8_t>(bits == 32 ? 0x58 : 0x3C),
                                    0x90, 'D',
                                    'A',  'T',
                                    'O',  'M',
                                    'A',  'R',
                                    'K'};
    put16(boot + bytes_per_sector, sector);
    boot[sectors_per_cluster] = g.sectors_per_cluster;
    put16(boot + reserved_sectors, reserved);
    boot[fat_count] = g.fat_count;
    put16(boot + fat_boot::root_entries, geometry.root_entries);
    // Just one of the two total fields is filled, the other stays 0: the FAT16 default of 1 + 40 +
    // 32 + 5000 = 5073 sectors fits here.
    if (total < 0x10000 && bits != 32)
        put16(boot + total_sectors_16, static_cast<uint32_t>(total));
    boot[boot_media] = media_fixed_disk;
    // Left 0 on FAT32, which sends readers to the 32-bit field written further down.
    if (bits != 32)
        put16(boot + fat_sectors_16, static_cast<uint32_t>(fat_sectors));
    put16(boot + boot_sectors_per_track, 32);
    put16(boot + boot_heads, 64);
    // Has to come before the single fields put into the image below, or the buffer's zeros would
    // cover them.
    image.write(g.start, boot, sizeof boot);
    image.put32(g.start + boot_hidden_sectors, static_cast<uint32_t>(g.start / sector));
    if (total >= 0x10000 || bits == 32)
        image.put32(g.start + total_sectors_32, static_cast<uint32_t>(total));
    const uint64_t extended = g.start + extended_fields(bits);
    image.put8(extended, 0x80);     // drive number
    image.put8(extended + 2, 0x29); // the volume id, label and type follow
    image.put32(extended + 3, 0x12345678);
    image.write(extended + 7, "NO NAME    ", 11);
    image.write(extended + 18, bits == 12 ? "FAT12   " : bits == 16 ? "FAT16   " : "FAT32   ", 8);
    image.put16(g.start + signature, 0xAA55);

    // Entry 0 repeats the media byte under set bits: 0xFF8, 0xFFF8 or 0x0FFFFFF8.
    set_fat(0, (bits == 12 ? 0xF00 : bits == 16 ? 0xFF00 : 0x0FFFFF00) | media_fixed_disk);
    set_fat(1, end_of_chain());
    if (bits == 32) {
        image.put32(g.start + fat_sectors_32, static_cast<uint32_t>(fat_sectors));
        // The first allocation, so it yields cluster 2, the number root() returns.
        image.put32(g.start + fat_boot::root_cluster, allocate());
        image.put16(g.start + boot_fat32_info_sector, 1);
        image.put16(g.start + boot_fat32_backup_sector, 6);
        // The information sector: its signatures, free count and next free unknown.
        const uint64_t info = g.start + sector;
        image.put32(info, 0x41615252);
        image.put32(info + 484, 0x61417272);
        image.put32(info + 488, 0xFFFFFFFF);
        image.put32(info + 492, 0xFFFFFFFF);
        image.put32(info + 508, 0xAA550000);
        // The backup copies of both at sectors 6 and 7.
        image.write(g.start + 6ull * sector, image.read(g.start, 2ull * sector).data(),
                    2ull * sector);
    }
}

uint32_t fat_image_builder::root() const
{
    return geometry.bits == 32 ? 2 : 0;
}

uint64_t fat_image_builder::fat_offset() const
{
    return geometry.start + uint64_t{geometry.bits == 32 ? 32u : 1u} * geometry.sector_size;
}

uint64_t fat_image_builder::root_offset() const
{
    return fat_offset() + geometry.fat_count * fat_sectors * geometry.sector_size;
}

uint64_t fat_image_builder::cluster_offset(uint32_t cluster) const
{
    // Rounded up to whole sectors as in the constructor; the two must stay alike.
    const uint64_t root_bytes = (geometry.root_entries * 32ull + geometry.sector_size - 1) /
                                geometry.sector_size * geometry.sector_size;
    // Data clusters count from 2, and a smaller number would wrap around. With the FAT16 defaults
    // and start 0, cluster 2 is at 20992 + 16384 = 37376 and cluster 3 at 37888.
    return root_offset() + root_bytes +
           uint64_t{cluster - 2} * geometry.sectors_per_cluster * geometry.sector_size;
}

uint32_t fat_image_builder::end_of_chain() const
{
    return geometry.bits == 12 ? 0xFFF : geometry.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// Stores the value as given, with no check of the cluster number or of what the entry held.
void fat_image_builder::set_fat(uint32_t cluster, uint32_t value)
{
    for (int copy = 0; copy < geometry.fat_count; copy++) {
        const uint64_t at = fat_offset() + copy * fat_sectors * geometry.sector_size;
        if (geometry.bits == 32) {
            image.put32(at + cluster * 4ull, value);
        } else if (geometry.bits == 16) {
            image.put16(at + cluster * 2ull, static_cast<uint16_t>(value));
        } else {
            // Two 12-bit entries share three bytes: an odd one the high 12 bits.
            const uint64_t p = at + cluster + cluster / 2;
            // The old bytes are read because four of their bits belong to the neighbouring entry.
            // Entry 2 uses bytes 3 and 4, entry 3 bytes 4 and 5; setting 3 to 0xABC stores 0xABC0
            // plus the low four bits kept for entry 2.
            const std::vector<uint8_t> old = image.read(p, 2);
            const uint16_t kept = static_cast<uint16_t>(old[0] | old[1] << 8);
            const uint16_t word = cluster & 1
                                      ? static_cast<uint16_t>((kept & 0x000F) | value << 4)
                                      : static_cast<uint16_t>((kept & 0xF000) | (value & 0xFFF));
            image.put16(p, word);
        }
    }
}

// Reads the first copy only, so a difference in another copy does not show here.
uint32_t fat_image_builder::fat(uint32_t cluster) const
{
    const uint64_t at = fat_offset();
    if (geometry.bits == 32) {
        const std::vector<uint8_t> b = image.read(at + cluster * 4ull, 4);
        // A FAT32 entry has 28 bits; the upper four are stored by set_fat but masked out here.
        return (b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24) & 0x0FFFFFFF;
    }
    if (geometry.bits == 16) {
        const std::vector<uint8_t> b = image.read(at + cluster * 2ull, 2);
        return b[0] | b[1] << 8;
    }
    const std::vector<uint8_t> b = image.read(at + cluster + cluster / 2, 2);
    const uint32_t word = b[0] | b[1] << 8;
    return cluster & 1 ? word >> 4 : word & 0xFFF;
}

uint32_t fat_image_builder::allocate(uint32_t count)
{
    // next_free - 2 is the number of clusters handed out. The FAT itself is not consulted, so a
    // cluster a test claimed through set_fat may still be given out.
    if (count == 0 || next_free - 2 + count > geometry.clusters)
        throw std::length_error("no free clusters left");
    const uint32_t first = next_free;
    // Links each cluster to the next: three from cluster 5 on give 5 to 6, 6 to 7, and 7 the end
    // mark.
    for (uint32_t i = 0; i < count; i++)
        set_fat(first + i, i + 1 < count ? first + i + 1 : end_of_chain());
    next_free += count;
    return first;
}

uint64_t fat_image_builder::add_raw(uint32_t directory, const dirent_bytes &raw)
{
    // A directory not seen before starts at slot 0; entries written straight into the image are
    // not counted.
    const uint32_t slot = used_slots[directory]++;
    uint64_t at;
    if (directory == 0 && geometry.bits != 32) {
        if (slot >= geometry.root_entries)
            throw std::length_error("the root directory is full");
        at = root_offset() + slot * 32ull;
    } else {
        const uint32_t per_cluster = geometry.sectors_per_cluster * geometry.sector_size / 32u;
        uint32_t cluster = directory;
        // Follows the chain to the slot's cluster. With 16 entries per cluster, slot 35 is two
        // links on, at index 3.
        for (uint32_t i = 0; i < slot / per_cluster; i++) {
            uint32_t next = fat(cluster);
            // The top eight values all end a chain, 0xFFF8 to 0xFFFF on FAT16. allocate marks the
            // new cluster as the end, so only the link to it is left to set.
            if (next >= (end_of_chain() & ~7u)) {
                next = allocate();
                set_fat(cluster, next);
            }
            cluster = next;
        }
        at = cluster_offset(cluster) + slot % per_cluster * 32ull;
    }
    image.write(at, raw.data(), raw.size());
    return at;
}

uint64_t fat_image_builder::add(uint32_t directory, const fat_entry_fields &fields,
                                const std::u16string &long_name)
{
    // Built first because the long-name parts need its checksum, yet stored last, right behind
    // them.
    const dirent_bytes entry = short_entry(fields);
    if (!long_name.empty())
        for (const dirent_bytes &part : long_name_entries(long_name, entry))
            add_raw(directory, part);
    return add_raw(directory, entry);
}

fat_image_builder::directory fat_image_builder::add_directory(uint32_t parent,
                                                              fat_entry_fields fields,
                                                              const std::u16string &long_name)
{
    // Taken before the entry is added, since the entry records it; if the parent must grow for the
    // entry, it gets a later cluster.
    const uint32_t first = allocate();
    fields.attributes |= fat_attr_directory;
    fields.first_cluster = first;
    const uint64_t entry = add(parent, fields, long_name);
    // The names are moved in whole: GCC 12 warns falsely (-Wrestrict) on
    // assigning a literal to a copied string.
    fat_entry_fields dot = fields;
    // Both dot entries keep the new directory's attributes and stamps, and "." its cluster too.
    dot.name = std::string(1, '.');
    add(first, dot);
    dot.name = std::string(2, '.');
    dot.first_cluster = parent == root() ? 0 : parent; // ".." of a child of the root says 0
    add(first, dot);
    return {first, entry};
}
