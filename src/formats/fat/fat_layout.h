// The FAT on-disk layout by name: offsets in the boot sector and in a
// 32-byte directory entry, attribute bits, the marks of names.
#pragma once

#include <stdint.h>

// The boot sector (its BIOS parameter block), offsets in bytes.
namespace fat_boot
{
constexpr int size = 512;
constexpr int bytes_per_sector = 11;    // 16 bits
constexpr int sectors_per_cluster = 13; // 8 bits
constexpr int reserved_sectors = 14;    // 16 bits
constexpr int fat_count = 16;           // 8 bits
constexpr int root_entries = 17;        // 16 bits; 0 on FAT32
constexpr int total_sectors_16 = 19;    // 16 bits; 0 when the 32-bit count holds it
constexpr int fat_sectors_16 = 22;      // 16 bits; 0 on FAT32
constexpr int total_sectors_32 = 32;    // 32 bits
constexpr int fat_sectors_32 = 36;      // 32 bits, FAT32
constexpr int root_cluster = 44;        // 32 bits, FAT32
constexpr int signature = 510;          // 0x55 0xAA
} // namespace fat_boot

// A directory entry, offsets in bytes. Times and dates are the stamp's
// words: time hours 15-11, minutes 10-5, seconds/2 4-0; date years since
// 1980 15-9, month 8-5, day 4-0.
namespace fat_dirent
{
constexpr int size = 32;
constexpr int name = 0; // 8 bytes, blank-padded; then 3 of extension
constexpr int extension = 8;
constexpr int attributes = 11;
constexpr int case_flags = 12;         // lower-case name and extension (Windows NT)
constexpr int created_hundredths = 13; // 0-199: 10 ms steps within the 2 s of the time
constexpr int created_time = 14;
constexpr int created_date = 16;
constexpr int accessed_date = 18;
constexpr int cluster_high = 20; // FAT32: the high 16 bits of the first cluster
constexpr int written_time = 22;
constexpr int written_date = 24;
constexpr int cluster_low = 26;
constexpr int file_size = 28; // 32 bits; 0 for a directory

// A long-name entry: its sequence byte, its 13 UTF-16 units, the checksum
// of the 8.3 name it belongs to.
constexpr int long_sequence = 0;
constexpr int long_checksum = 13;
constexpr int long_units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
} // namespace fat_dirent

constexpr uint8_t fat_attr_volume = 0x08;
constexpr uint8_t fat_attr_directory = 0x10;
// Read-only, hidden, system and volume together, and no other of the six
// defined bits, mark a long-name entry.
constexpr uint8_t fat_attr_long_name = 0x0F;
constexpr uint8_t fat_attr_defined = 0x3F;

constexpr uint8_t fat_case_lower_name = 0x08;
constexpr uint8_t fat_case_lower_extension = 0x10;

// First bytes of a name.
constexpr uint8_t fat_end_of_directory = 0x00;
constexpr uint8_t fat_deleted = 0xE5;
constexpr uint8_t fat_stored_e5 = 0x05; // a name that starts with 0xE5 is stored as 0x05
constexpr uint8_t fat_long_last = 0x40; // in the sequence byte: the name's last part, stored first

// FAT entries: a value from these up ends a chain. A FAT32 entry is its
// low 28 bits; the top four are reserved.
constexpr uint32_t fat12_chain_end = 0xFF8;
constexpr uint32_t fat16_chain_end = 0xFFF8;
constexpr uint32_t fat32_chain_end = 0x0FFFFFF8;
constexpr uint32_t fat32_entry_bits = 0x0FFFFFFF;
