// The names of FAT directory entries: long names gathered from their
// entries and checked against the 8.3 entry they precede, 8.3 names in
// code page 437 with their lower-case flags, both as UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A long name is at most 255 UTF-16 units, at most three UTF-8 bytes each.
constexpr int fat_name_size = 800;

struct long_name_parts {
    // 20 entries of 13 units hold any long name; a load of eight units
    // from the last whole eight stays inside.
    uint16_t units[20 * 13 + 4];
    int expected;     // the sequence number the next entry must carry
    int count;        // entries the name has
    uint8_t checksum; // of the 8.3 name it must precede
    bool building;
};

void forget_long_name(long_name_parts *parts) noexcept;

// Takes one long-name entry; one out of sequence drops what came before.
void add_long_name_entry(long_name_parts *parts, const uint8_t *raw) noexcept;

// The long name for the 8.3 entry raw, when one was gathered complete and
// its checksum matches that entry's name: its length, with the name in
// text; 0 when there is none.
[[nodiscard]] int long_name_of(const long_name_parts &parts, const uint8_t *raw,
                               char (&text)[fat_name_size]) noexcept;

// The 8.3 name as DOS shows it: "NAME.EXT", lower case where the flags
// say; its length, up to a NUL byte in it, which ends the text.
int short_name_of(const uint8_t *raw, char (&text)[fat_name_size]) noexcept;

// A volume label's name: its eleven bytes as one, trailing blanks left
// out; its length, up to a NUL byte in it.
int label_name_of(const uint8_t *raw, char (&text)[fat_name_size]) noexcept;

// Keys of the names as they are shown, for telling that no two entries
// of a directory share one without naming each: a hash of the name's
// UTF-8 bytes with bit 5 of each set, so that names shown alike but for
// the case of ASCII letters have one key (a few other pairs too, '[' and
// '{', or bytes past ASCII that differ only in that bit, which only costs
// a needless look at the names).
// The key of a name as shown (UTF-8), which each of the others equals.
[[nodiscard]] uint64_t shown_name_key(const char *text, size_t length) noexcept;
// The long name's key, with raw its 8.3 entry: false when it has none.
[[nodiscard]] bool long_name_key(const long_name_parts &parts, const uint8_t *raw,
                                 uint64_t *key) noexcept;
// The 8.3 name's key.
[[nodiscard]] uint64_t short_name_key(const uint8_t *raw) noexcept;
// A volume label's key, of its name as label_name_of gives it.
[[nodiscard]] uint64_t label_name_key(const uint8_t *raw) noexcept;

// A name against a path part of length bytes: equal but for the case of
// ASCII letters, as the file system compares them.
[[nodiscard]] bool same_name(const char *name, const char *part, size_t length) noexcept;
