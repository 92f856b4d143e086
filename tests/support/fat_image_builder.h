// FAT12, FAT16 and FAT32 volumes built in memory from a few lines of test
// code: a boot sector from a geometry, FAT chains, directory entries with
// 8.3 and long names and stamps. Sound by default, so that a test breaks
// exactly the one thing it is about.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/fat/fat_layout.h"
#include "image_bytes.h"
#include "stamp/stamp_number.h"

struct fat_geometry {
    int bits = 16;         // 12, 16 or 32
    uint32_t clusters = 0; // data clusters; 0 for a count that gives the type
    uint16_t sector_size = 512;
    uint8_t sectors_per_cluster = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 0; // FAT12 and FAT16; 0 for 224 and 512
    uint64_t start = 0;        // of the volume in the image, as FILE@@OFFSET names it
};

struct fat_entry_fields {
    std::string name; // "NAME.EXT" as stored, or "." or ".."; blank-padded to 8 and 3 bytes
    uint8_t attributes = 0;
    uint8_t case_flags = 0;
    file_stamp written = {};
    file_stamp created = {};
    uint8_t created_hundredths = 0;
    uint16_t accessed_date = 0;
    uint32_t first_cluster = 0;
    uint32_t size = 0;
};

using dirent_bytes = std::array<uint8_t, fat_dirent::size>;

// "F" + number + ".TXT", for directories of many files. Appended piece by
// piece: GCC 12 warns falsely (-Wrestrict) on "F" + std::string&&.
inline std::string numbered_name(const char *stem, int number, const char *extension)
{
    std::string name = stem;
    name += std::to_string(number);
    name += extension;
    return name;
}

dirent_bytes short_entry(const fat_entry_fields &fields);

// The long-name entries for the 8.3 entry they precede, in their on-disk
// order (the last part first), with its checksum.
std::vector<dirent_bytes> long_name_entries(const std::u16string &name, const dirent_bytes &entry);

class fat_image_builder
{
  public:
    explicit fat_image_builder(const fat_geometry &geometry);

    image_bytes image;
    fat_geometry geometry; // with the defaults filled in

    // The root directory: 0 (the fixed region) on FAT12 and FAT16, its
    // cluster on FAT32. Directories are named by their first cluster.
    uint32_t root() const;

    // The FAT, every copy alike.
    void set_fat(uint32_t cluster, uint32_t value);
    uint32_t fat(uint32_t cluster) const;
    uint32_t end_of_chain() const;
    // A chain of count clusters that were free; its first.
    uint32_t allocate(uint32_t count = 1);
    uint64_t cluster_offset(uint32_t cluster) const;
    uint64_t fat_offset() const;  // of the first FAT
    uint64_t root_offset() const; // FAT12 and FAT16: the fixed root region

    // An entry in the directory's next free slot, its long name's entries
    // before it; a directory in clusters grows by a cluster when full. The
    // offset of the (8.3) entry in the image.
    uint64_t add_raw(uint32_t directory, const dirent_bytes &raw);
    uint64_t add(uint32_t directory, const fat_entry_fields &fields,
                 const std::u16string &long_name = u"");
    // A new directory with "." and "..": its first cluster, and the offset
    // of its entry in the parent.
    struct directory {
        uint32_t cluster;
        uint64_t entry;
    };
    directory add_directory(uint32_t parent, fat_entry_fields fields,
                            const std::u16string &long_name = u"");

  private:
    uint64_t fat_sectors = 0;
    uint32_t next_free = 2;
    std::map<uint32_t, uint32_t> used_slots; // by directory
};
