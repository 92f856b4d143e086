// The Microsoft cabinet layout by name: the header and its optional
// fields, a folder entry and a member record, the flags and the folder
// indexes of members that continue into a neighbouring cabinet.
#pragma once

#include <stdint.h>

namespace cab_header
{
constexpr char signature[] = "MSCF";
constexpr int stated_size = 8; // cbCabinet: the cabinet's size, any signature after it
constexpr int members_offset = 16;
constexpr int version_minor = 24;
constexpr int version_major = 25;
constexpr int folder_count = 26;
constexpr int member_count = 28;
constexpr int flags = 30;
constexpr int size = 36; // then, with cab_reserve_present, the reserve sizes
constexpr int header_reserve = 36;
constexpr int folder_reserve = 38;
constexpr int reserve_sizes = 4;
} // namespace cab_header

// An InstallShield cabinet starts with these bytes: another format.
constexpr char cab_installshield_signature[] = "ISc(";

// Header flags.
constexpr uint16_t cab_previous_cabinet = 0x0001; // names of the previous cabinet and disk follow
constexpr uint16_t cab_next_cabinet = 0x0002;     // and of the next
constexpr uint16_t cab_reserve_present = 0x0004;

// A name of a neighbouring cabinet or disk, and a member's name: at most
// this many bytes before the NUL.
constexpr int cab_name_most = 255;

namespace cab_folder
{
constexpr int data_offset = 0; // of its first data block
constexpr int data_blocks = 4;
constexpr int size = 8; // then the folder reserve
} // namespace cab_folder

namespace cab_member
{
constexpr int file_size = 0; // cbFile: the member's uncompressed size
constexpr int folder = 8;
constexpr int date = 10; // the DOS date word, then the time word
constexpr int time = 12;
constexpr int attributes = 14;
constexpr int size = 16; // then the name and its NUL
} // namespace cab_member

// A member's name is UTF-8 where this attribute is set; the code page of
// other names is the writer's.
constexpr uint16_t cab_name_is_utf8 = 0x80;

// Folder indexes of members that continue from or into a neighbouring
// cabinet of a set.
constexpr uint16_t cab_continued_previous = 0xFFFD;
constexpr uint16_t cab_continued_next = 0xFFFE;
constexpr uint16_t cab_continued_both = 0xFFFF;

// The reserve that signing tools write into the header: a word, then the
// offset and size of the signature stored past the cabinet's stated size.
namespace cab_signature_reserve
{
constexpr int size = 20;
constexpr int offset = 4;
constexpr int length = 8;
} // namespace cab_signature_reserve
