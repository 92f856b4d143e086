// exFAT volumes built in memory from a few lines of test code: the boot
// region and its checksum, the FAT, the allocation bitmap, an up-case
// table with non-ASCII case, and File sets in FAT-chained or NoFatChain
// directories. Sound by default (fsck.exfat finds nothing), so that a test
// breaks exactly the one thing it is about.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/exfat/exfat_layout.h"
#include "image_bytes.h"

struct exfat_geometry {
    uint8_t sector_shift = 9;  // 512-byte sectors
    uint8_t cluster_shift = 0; // sectors per cluster as a shift: 512-byte clusters
    uint32_t clusters = 1024;
    uint8_t fat_count = 1;
    uint64_t start = 0; // of the volume in the image, as FILE@@OFFSET names it
};

struct exfat_file_fields {
    std::u16string name;
    uint16_t attributes = 0x20; // archive; directories get 0x10 instead
    // The numbers, as stored: 1980-01-01 00:00:00 by default, as the Sleuth
    // Kit lists no entry whose time of last write is not a date.
    uint32_t created = 0x00210000;
    uint32_t written = 0x00210000;
    uint32_t accessed = 0x00210000;
    uint8_t created_10ms = 0;
    uint8_t written_10ms = 0;
    uint8_t created_offset = 0;
    uint8_t written_offset = 0;
    uint8_t accessed_offset = 0;
    uint32_t data_clusters = 0; // a file's: allocated for it, none by default
    bool no_fat_chain = false;
};

// The up-case mapping the builder's table holds: ASCII, Latin-1, Greek and
// Cyrillic lower case to upper.
uint16_t builder_upcase(uint16_t unit);

class exfat_image_builder
{
  public:
    explicit exfat_image_builder(const exfat_geometry &geometry = {});

    image_bytes image;
    exfat_geometry geometry;

    uint32_t root() const; // directories are named by their first cluster
    uint32_t cluster_bytes() const;
    uint64_t cluster_offset(uint32_t cluster) const;
    uint64_t fat_offset() const;                    // of the first FAT
    void set_fat(uint32_t cluster, uint32_t value); // every FAT alike
    uint32_t fat(uint32_t cluster) const;
    // Count clusters that were free, in a row, marked in the bitmap, and
    // chained in the FAT unless no_fat_chain; its first.
    uint32_t allocate(uint32_t count, bool no_fat_chain = false);

    // A File set in the directory's next free slots; a FAT-chained
    // directory grows by a cluster (the next free one, not in a row) when
    // full, so sets cross cluster boundaries. The offset of its File entry.
    uint64_t add(uint32_t directory, const exfat_file_fields &fields);
    struct directory {
        uint32_t cluster;
        uint64_t entry; // its File entry in the parent
    };
    // A new directory of clusters clusters (a NoFatChain one never grows).
    directory add_directory(uint32_t parent, exfat_file_fields fields, uint32_t clusters = 1);
    // An empty directory that holds no cluster (its stream's flags, first
    // cluster and length all 0), as exFAT allows; the offset of its entry.
    uint64_t add_empty_directory(uint32_t parent, exfat_file_fields fields);
    // One more secondary entry of this type (zeros after it) at the end of
    // the set, the last one added to its directory; its checksum made right.
    void add_secondary(uint64_t file_entry, uint8_t type);
    // Raw entries in the directory's next slots; the offset of the first.
    uint64_t add_raw(uint32_t directory, const std::vector<uint8_t> &entries);

    // The set at a File entry, read back; its checksum made right again
    // after a test changed its bytes.
    std::vector<uint8_t> set_at(uint64_t file_entry) const;
    void fix_checksum(uint64_t file_entry);
    // The boot region's checksum (and backup) made right after a change.
    void fix_boot_checksum();
    uint64_t upcase_offset() const;
    uint32_t upcase_length() const;
    uint64_t upcase_entry() const; // its entry in the root

  private:
    struct dir_state {
        std::vector<uint32_t> clusters;
        uint32_t used = 0; // entries
        bool no_fat_chain = false;
        uint64_t stream = 0; // its stream entry in the parent; 0 for the root
        uint64_t file = 0;   // its File entry in the parent
    };
    uint64_t slot_offset(const dir_state &d, uint32_t slot) const;
    void grow(dir_state &d);
    uint64_t fat_sectors = 0;
    uint32_t next_free = 2;
    uint32_t upcase_cluster = 0;
    uint32_t upcase_bytes = 0;
    uint64_t upcase_slot = 0;
    std::map<uint32_t, dir_state> dirs; // by first cluster
    struct set_place {
        uint32_t directory;
        uint32_t slot;
        int secondaries;
    };
    std::map<uint64_t, set_place> sets; // by File entry
};

// The volume label's entry, which holds no time: never listed.
std::vector<uint8_t> exfat_label_entry(const std::u16string &label);

// A volume with stamps of every kind, for the listing and restore tests:
// offsets east, west, UTC, unset and out of range, 10 ms bytes up to 199
// and past it, words out of range, a directory over two clusters with a
// 255-unit name in it, non-ASCII case, a NoFatChain directory, the label.
exfat_image_builder exfat_stamps_of_every_kind();
