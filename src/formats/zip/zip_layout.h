// The ZIP on-disk layout by name: record signatures, field offsets in the
// local header, the central directory entry and the end records, flag bits
// and the extra fields that hold times.
#pragma once

#include <stdint.h>

namespace zip_local
{
constexpr uint32_t signature = 0x04034b50;
constexpr int size = 30; // then the name and the extra field
constexpr int flags = 6;
constexpr int method = 8;
constexpr int time = 10; // the DOS time word, then the date word
constexpr int name_length = 26;
constexpr int extra_length = 28;
} // namespace zip_local

namespace zip_central
{
constexpr uint32_t signature = 0x02014b50;
constexpr int size = 46;        // then the name, the extra field and the comment
constexpr int made_by_host = 5; // the high byte of "version made by"
constexpr int flags = 8;
constexpr int method = 10;
constexpr int time = 12; // the DOS time word, then the date word
constexpr int compressed_size = 20;
constexpr int uncompressed_size = 24;
constexpr int name_length = 28;
constexpr int extra_length = 30;
constexpr int comment_length = 32;
constexpr int disk_start = 34;
constexpr int external_attributes = 38; // a Unix host's mode in the high 16 bits
constexpr int local_offset = 42;
} // namespace zip_central

namespace zip_end
{
constexpr uint32_t signature = 0x06054b50;
constexpr int size = 22; // then the archive comment
constexpr int disk = 4;
constexpr int central_disk = 6;
constexpr int disk_entries = 8;
constexpr int entries = 10;
constexpr int central_size = 12;
constexpr int central_offset = 16;
constexpr int comment_length = 20;
} // namespace zip_end

namespace zip64_locator
{
constexpr uint32_t signature = 0x07064b50;
constexpr int size = 20; // right before the end record
constexpr int disk = 4;
constexpr int record_offset = 8;
constexpr int disks = 16;
} // namespace zip64_locator

namespace zip64_end
{
constexpr uint32_t signature = 0x06064b50;
constexpr int size = 56;       // without any extensible data
constexpr int record_size = 4; // 64 bits: the size of what follows this field
constexpr int disk = 16;
constexpr int central_disk = 20;
constexpr int disk_entries = 24;
constexpr int entries = 32;
constexpr int central_size = 40;
constexpr int central_offset = 48;
} // namespace zip64_end

// General-purpose flag bits.
constexpr uint16_t zip_encrypted = 0x0001;
constexpr uint16_t zip_descriptor = 0x0008; // sizes and CRC after the data
constexpr uint16_t zip_strong = 0x0040;     // strong encryption
constexpr uint16_t zip_utf8 = 0x0800;       // the name is UTF-8
constexpr uint16_t zip_masked = 0x2000;     // the central directory is encrypted
constexpr uint16_t zip_aes_method = 99;     // WinZip AES, whose check is no time

// Extra field IDs.
constexpr uint16_t zip_field_zip64 = 0x0001;
constexpr uint16_t zip_field_ntfs = 0x000a;
constexpr uint16_t zip_field_pkware_unix = 0x000d;
constexpr uint16_t zip_field_extended_time = 0x5455;
constexpr uint16_t zip_field_old_unix = 0x5855;
constexpr uint16_t zip_field_unicode_path = 0x7075;

// Bytes before the central directory that mark an APK signing block.
constexpr char zip_apk_magic[] = "APK Sig Block 42";
constexpr int zip_apk_magic_size = 16;
// The comment of a TorrentZip archive: this, then 8 hex digits.
constexpr char zip_torrentzip_prefix[] = "TORRENTZIPPED-";
constexpr int zip_torrentzip_comment_size = 22;
