// MBR and GPT partition tables read from an image; see partition_table.h.
// 512-byte sectors for the MBR; a GPT is looked for with 512 and 4096.
#include "partition_table.h"

#include <string.h>

#include "base/little_endian.h"

namespace
{

// Reports the partitions of a disk image, passing them through one filter, found, which also
// counts them. read_partition_table checks sector 0 and then goes one of two ways: a slot of type
// 0xEE leads to the GPT alone, otherwise the four slots are visited, an extended one giving way to
// its chain of logical partitions. A table_visit carries the image, the callback and the count
// through the visiting helpers.
constexpr uint64_t mbr_sector = 512;
constexpr int mbr_entries_at = 446; // four entries of 16 bytes
constexpr int most_logical = 128;   // an EBR chain longer than this is taken as a loop

bool extended_type(uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool read_sector(const image_file &image, uint64_t at, uint8_t (&sector)[512])
{
    // The first test keeps the subtraction from wrapping when at lies past the end.
    return at < image.size && image.size - at >= sizeof sector &&
           read_image(image, at, sector, sizeof sector) == image_ok;
}

// A boot record's signature and boot flags, as Linux checks an MBR.
bool boot_record(const uint8_t (&sector)[512])
{
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    // A FAT boot sector ends in the same signature, so the flag byte of all four slots must be
    // plausible too.
    for (int i = 0; i < 4; i++) {
        const uint8_t flag = sector[mbr_entries_at + 16 * i];
        if (flag != 0x00 && flag != 0x80)
            return false;
    }
    return true;
}

struct table_visit {
    const image_file *image;
    partition_visitor visit;
    void *context;
    int count;
};

void found(table_visit *t, partition p)
{
    // Only the start is held against the image's end, so a partition of a truncated image is still
    // reported, with its full size.
    if (p.size == 0 || p.offset >= t->image->size)
        return;
    t->visit(p, t->context);
    t->count++;
}

// Start sectors count from base: 0 for a primary partition, the boot record's own offset for a
// logical one. The products are 64-bit, so large sector numbers do not wrap.
void visit_mbr_entry(table_visit *t, const uint8_t *entry, uint64_t base, int number)
{
    partition p = {};
    p.number = number;
    p.mbr_type = entry[4];
    p.offset = base + le32(entry + 8) * mbr_sector;
    p.size = le32(entry + 12) * mbr_sector;
    if (p.mbr_type != 0 && le32(entry + 8) != 0)
        found(t, p);
}

// The logical partitions: a chain of boot records, each with one
// partition (from the record) and the next record (from the extended one).
void visit_logical(table_visit *t, uint64_t extended)
{
    uint64_t record = extended;
    for (int i = 0; i < most_logical; i++) {
        uint8_t sector[512];
        if (!read_sector(*t->image, record, sector) || !boot_record(sector))
            return;
        // The number follows the record's place in the chain, so a record with an empty first slot
        // still uses one up.
        visit_mbr_entry(t, sector + mbr_entries_at, record, 5 + i);
        const uint8_t *next = sector + mbr_entries_at + 16;
        if (!extended_type(next[4]) || le32(next + 8) == 0)
            return;
        // Links count from the extended partition's start, not from the current record: with
        // extended at sector 2048, a link of 1000 leads to sector 3048 from any record.
        record = extended + le32(next + 8) * mbr_sector;
    }
}

bool visit_gpt(table_visit *t, uint64_t sector_size)
{
    uint8_t header[512];
    // The header is in the disk's second sector, so its offset equals the sector size.
    if (!read_sector(*t->image, sector_size, header) || memcmp(header, "EFI PART", 8) != 0)
        return false;
    const uint64_t entries_at = le64(header + 72) * sector_size;
    const uint32_t count = le32(header + 80);
    const uint32_t entry_size = le32(header + 84);
    // An entry must fit the 512-byte buffer below, and the cap on count bounds the reads.
    if (entry_size < 128 || entry_size > sizeof header || count > 4096)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t entry[512];
        const uint64_t at = entries_at + static_cast<uint64_t>(i) * entry_size;
        if (at >= t->image->size || t->image->size - at < entry_size ||
            read_image(*t->image, at, entry, entry_size) != image_ok)
            break;
        static const uint8_t unused[16] = {};
        // An all-zero type marks a free slot; it is skipped, but later entries keep their numbers.
        if (memcmp(entry, unused, 16) == 0)
            continue;
        partition p = {};
        p.number = static_cast<int>(i + 1);
        p.gpt = true;
        memcpy(p.gpt_type, entry, 16);
        const uint64_t first = le64(entry + 32);
        const uint64_t last = le64(entry + 40);
        // The last sector is inclusive, and these tests keep both products below within 64 bits.
        // With 512-byte sectors, first 2048 and last 4095 give offset 1048576 and size 1048576.
        if (last < first || first > UINT64_MAX / sector_size ||
            last - first >= UINT64_MAX / sector_size)
            continue;
        p.offset = first * sector_size;
        p.size = (last - first + 1) * sector_size;
        found(t, p);
    }
    return true;
}

} // namespace

int read_partition_table(const image_file &image, partition_visitor visit, void *context) noexcept
{
    table_visit t = {&image, visit, context, 0};
    uint8_t mbr[512];
    if (!read_sector(image, 0, mbr) || !boot_record(mbr))
        return 0;
    for (int i = 0; i < 4; i++) {
        if (mbr[mbr_entries_at + 16 * i + 4] == 0xEE) {
            // False comes back only before any entry is visited, so the second try cannot report a
            // partition twice.
            if (!visit_gpt(&t, 512))
                (void)visit_gpt(&t, 4096); // a disk of 4 KiB sectors
            return t.count;
        }
    }
    for (int i = 0; i < 4; i++) {
        const uint8_t *entry = mbr + mbr_entries_at + 16 * i;
        if (extended_type(entry[4]))
            visit_logical(&t, le32(entry + 8) * mbr_sector);
        else
            visit_mbr_entry(&t, entry, 0, i + 1);
    }
    return t.count;
}

const char *gpt_type_name(const uint8_t (&type)[16]) noexcept
{
    // The GUIDs as stored: the first three fields little-endian.
    static const struct {
        uint8_t guid[16];
        const char *name;
    } known[] = {
        {{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9,
          0x3B},
         "EFI system"},
        {{0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99,
          0xC7},
         "Microsoft basic data"},
        {{0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D,
          0xE4},
         "Linux file system"},
    };
    // Compares the bytes as stored, so the caller passes gpt_type unconverted.
    for (const auto &k : known)
        if (memcmp(k.guid, type, 16) == 0)
            return k.name;
    return nullptr;
}
