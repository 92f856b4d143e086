// The exFAT on-disk layout by name: the boot sector's fields, the boot
// region's sectors, directory entry types and the fields of each entry.
#pragma once

#include <stdint.h>

// The main boot sector, offsets in bytes.
namespace exfat_boot
{
constexpr int size = 512;
constexpr int file_system_name = 3; // "EXFAT   "
constexpr int must_be_zero = 11;    // to byte 63: where FAT has its BIOS parameter block
constexpr int must_be_zero_end = 64;
constexpr int volume_length = 72; // 64 bits, in sectors
constexpr int fat_offset = 80;    // 32 bits, in sectors from the volume's start
constexpr int fat_length = 84;    // 32 bits, in sectors
constexpr int heap_offset = 88;   // 32 bits: the cluster heap (cluster 2), in sectors
constexpr int cluster_count = 92; // 32 bits
constexpr int root_cluster = 96;  // 32 bits
constexpr int volume_flags = 106; // 16 bits, left out of the boot checksum
constexpr int bytes_per_sector_shift = 108;
constexpr int sectors_per_cluster_shift = 109;
constexpr int fat_count = 110;
constexpr int percent_in_use = 112; // left out of the boot checksum
constexpr int signature = 510;      // 0x55 0xAA

// Sectors 0 to 10 of the region are summed; sector 11 holds the sum, over
// and over. The backup region follows as sectors 12 to 23.
constexpr int checksummed_sectors = 11;
constexpr int checksum_sector = 11;
constexpr int region_sectors = 12;
} // namespace exfat_boot

// A directory entry, offsets in bytes. A stamp is a 32-bit value that is
// the special number itself: time word low, date word high.
namespace exfat_dirent
{
constexpr int size = 32;
constexpr int type = 0;

// File (a set's primary entry).
constexpr int secondary_count = 1;
constexpr int set_checksum = 2; // 16 bits, over the whole set but these two bytes
constexpr int attributes = 4;   // 16 bits
constexpr int created = 8;
constexpr int written = 12;
constexpr int accessed = 16;
constexpr int created_10ms = 20; // 0-199: 10 ms steps within the 2 s of the time
constexpr int written_10ms = 21;
constexpr int created_offset = 22; // bit 7: valid; bits 0-6: signed 15-minute steps east of UTC
constexpr int written_offset = 23;
constexpr int accessed_offset = 24;
// Bytes 2 to 24: the checksum and every stamp, written together.
constexpr int stamps_first = set_checksum;
constexpr int stamps_end = accessed_offset + 1;

// Stream extension (a set's first secondary entry).
constexpr int stream_flags = 1;
constexpr int name_length = 3; // in UTF-16 units, 1-255
constexpr int name_hash = 4;
constexpr int valid_length = 8; // 64 bits
constexpr int first_cluster = 20;
constexpr int data_length = 24; // 64 bits

// File name: 15 UTF-16 units from byte 2.
constexpr int name_units = 2;
constexpr int units_per_name_entry = 15;

// Up-case table and allocation bitmap, in the root directory.
constexpr int table_checksum = 4; // up-case table: 32 bits over its bytes
} // namespace exfat_dirent

// Entry types: bit 7 in use, bit 6 secondary, bit 5 benign.
constexpr uint8_t exfat_end_of_directory = 0x00;
constexpr uint8_t exfat_in_use = 0x80;
constexpr uint8_t exfat_secondary = 0x40;
constexpr uint8_t exfat_benign = 0x20;
constexpr uint8_t exfat_type_bitmap = 0x81;
constexpr uint8_t exfat_type_upcase = 0x82;
constexpr uint8_t exfat_type_label = 0x83;
constexpr uint8_t exfat_type_file = 0x85;
constexpr uint8_t exfat_type_guid = 0xA0;
constexpr uint8_t exfat_type_stream = 0xC0;
constexpr uint8_t exfat_type_name = 0xC1;

constexpr uint8_t exfat_flag_allocation = 0x01;
constexpr uint8_t exfat_flag_no_fat_chain = 0x02; // clusters in a row; the FAT not used

constexpr uint16_t exfat_attr_directory = 0x10;

// A set is its File entry and 2 to 18 secondaries.
constexpr int exfat_most_secondaries = 18;
constexpr int exfat_max_name_units = 255;

// FAT entries: 2 up to the cluster count + 1 link to a cluster; this ends
// a chain, as every value from 0xFFFFFFF8 does.
constexpr uint32_t exfat_chain_end = 0xFFFFFFF8;

// An offset byte: bit 7 set for a valid offset.
constexpr uint8_t exfat_offset_valid = 0x80;
