// A FAT12, FAT16 or FAT32 file system inside an image file: opening it,
// finding an entry by path, visiting every entry, reading and writing the
// stamp fields of an entry, and clamping every stamp of the tree. Knows
// nothing of the command line.
#pragma once

#include <stdint.h>

#include "formats/image_result.h"
#include "stamp/stamp_number.h"
#include "sys/image_access.h"

// FAT's own results, beside the shared ones (formats/image_result.h).
#define FAT_RESULT_MAP(XX)                                                                         \
    XX(not_fat, IMAGE_OWN_RESULTS, "not a FAT file system")                                        \
    /* A directory's chain leaves the volume or meets a free cluster, or a */                      \
    /* cluster belongs to two chains (a loop, a directory reached twice, a */                      \
    /* file's clusters in a directory or another file). */                                         \
    XX(damaged, IMAGE_OWN_RESULTS - 1,                                                             \
       "damaged: a directory's clusters leave the volume or are free, or a cluster is in two "     \
       "chains")                                                                                   \
    /* a part of the path names two entries of its directory */                                    \
    XX(shared_name, IMAGE_OWN_RESULTS - 2,                                                         \
       "another entry of its directory answers to that name too (-L tells them apart by "          \
       "entry=N)")                                                                                 \
    /* FILE@@OFFSET with an offset at or past the file's end */                                    \
    XX(past_end, IMAGE_MORE_RESULTS, "the offset after @@ is at or past the end of the file")

#define FAT_RESULT_NAME(name, value, text) fat_##name = value,
enum fat_result {
    fat_ok = 0,
    IMAGE_RESULT_MAP(FAT_RESULT_NAME) VOLUME_RESULT_MAP(FAT_RESULT_NAME)
        FAT_RESULT_MAP(FAT_RESULT_NAME)
};
#undef FAT_RESULT_NAME

// The text of a refusal for a result; null for fat_no_image, whose text is
// the system's reason.
[[nodiscard]] const char *fat_result_text(int result) noexcept;

struct fat_volume {
    image_file image;
    int bits; // 12, 16 or 32: 32 where only the 32-bit FAT size is given,
              // else by the count of clusters
    uint32_t cluster_bytes;
    uint32_t cluster_count;
    uint64_t fat_start;    // offsets in the image file
    uint64_t fat_bytes;    // one FAT's size
    uint64_t root_start;   // FAT12 and FAT16: the fixed root directory
    uint32_t root_entries; // its size in entries
    uint32_t root_cluster; // FAT32: the root directory's first cluster
    uint64_t data_start;   // cluster 2
};

// IMAGE, or FILE@@OFFSET: the file system OFFSET bytes into FILE (OFFSET
// as split_image_name reads it).
[[nodiscard]] int open_fat_volume(const char *image_name, bool writable, fat_volume *volume,
                                  sys_error *error) noexcept;

void close_fat_volume(const fat_volume &volume) noexcept;

constexpr int fat_entry_size = 32; // the size of a directory entry

struct fat_entry {
    uint64_t offset; // of the entry in the image file
    uint8_t raw[fat_entry_size];
    const char *name; // UTF-8, as shown: the long name, or else the 8.3 one; for the visit only
    const char *short_name; // the 8.3 name alone, likewise
    int name_length, short_name_length;
    uint32_t depth; // 0 in the root, 1 in a directory of the root, ...
    bool directory;
    bool listed; // false for ".", ".." and the volume label
    // A listed directory's clusters, where the visit counts them; else 0.
    uint32_t clusters;
    // For the first visit of visit_fat_entries_twice, which names no
    // entry: the keys of its names (fat_names.h), a label's by its name.
    uint64_t short_key, long_key;
    bool long_keyed; // it has a long name
};

// The entry that a path names: parts split at '/' or '\', matching a long
// name or an 8.3 name, ASCII letters in either case; fat_shared_name
// where another entry of its directory answers to a part too, as either
// would be a guess. The whole tree is checked first (as for a visit), so a damaged image is refused
// before anything is written to it.
[[nodiscard]] int find_fat_entry(const fat_volume &volume, const char *path,
                                 fat_entry *entry) noexcept;

// Called for each entry; a negative result ends the visit with it.
using fat_visitor = int (*)(const fat_entry &entry, void *context);

// Every entry of the tree in pre-order, each directory in its on-disk
// order, ".", ".." and volume labels included. The whole tree is checked
// before the first visit: every chain of a directory or a file is followed
// on the FAT, and no cluster may belong to two. A null visitor only checks.
// Memory grows with the depth of the tree, never the stack. With
// count_clusters, each listed directory's entry carries its cluster count.
[[nodiscard]] int visit_fat_entries(const fat_volume &volume, fat_visitor visit, void *context,
                                    bool count_clusters = false) noexcept;

// Two visits of the tree, checked once: every entry to first while the
// tree is checked (met in the visit's order, but each before the rest of
// the tree is known to be sound), with the keys of its names instead of
// the names, then every entry to second, as visit_fat_entries visits
// them; for a listing that must know whether two names of a directory
// meet before it lists the first.
[[nodiscard]] int visit_fat_entries_twice(const fat_volume &volume, fat_visitor first,
                                          fat_visitor second, void *context) noexcept;

struct fat_stamps {
    file_stamp written;
    file_stamp created;
    uint8_t created_hundredths;
    uint16_t accessed_date;
};

[[nodiscard]] fat_stamps read_entry_stamps(const fat_entry &entry) noexcept;

// Writes the stamp fields that differ from the entry's in one write (the
// bytes from the first changed one to the last, those between as the entry
// has them), and keeps the entry's bytes up to date. 0, fat_write_failed,
// or fat_beyond_limit, writing nothing, where the bytes run past the
// image's write_limit.
[[nodiscard]] int write_entry_stamps(const fat_volume &volume, fat_entry *entry,
                                     const fat_stamps &stamps) noexcept;

// Every stamp later than limit lowered to it: the time of last write and
// of creation (its hundredths then 0), compared as numbers, and the date
// of last access, compared as a date word. The whole tree is checked
// before the first write, as for a visit. The changes of a directory block
// (up to 64 KiB of clusters in a row) go out in one write, the bytes
// between them as they were read, so each entry holds all its old stamps
// or all its new ones, and a failing write leaves its block as it was.
// 0, fat_write_failed, or a refusal of the check; fat_beyond_limit before
// any write where a directory entry lies past the image's write_limit.
[[nodiscard]] int clamp_fat_volume(const fat_volume &volume, file_stamp limit) noexcept;

// A pass that rewrites stamps across the tree, as a clamp does.
struct fat_restamp_pass {
    // Called for each entry, in the visit's order, while the whole tree is
    // checked (so before the check has ended: gather, never print); may
    // be null. A negative result ends the pass with it.
    fat_visitor gather;
    // Called once the whole tree is checked, before the first write: 0 to
    // go on, or a negative result that ends the pass with nothing
    // written. May be null.
    int (*decide)(void *context);
    // Called for each entry again, in the same order, unnamed (name and
    // short_name null): true with its new stamps in stamps (which holds
    // its stored ones), false to leave it.
    bool (*restamp)(const fat_entry &entry, fat_stamps *stamps, void *context);
    void *context;
};

// The pass over the whole tree, with its writes made as clamp_fat_volume
// makes them. 0, fat_write_failed, fat_failed_part_way, a refusal of the
// check, gather's or decide's result, or fat_beyond_limit before any
// write where a directory entry lies past the image's write_limit.
[[nodiscard]] int restamp_fat_volume(const fat_volume &volume,
                                     const fat_restamp_pass &pass) noexcept;

// 0, or fat_write_failed.
[[nodiscard]] int sync_fat_volume(const fat_volume &volume) noexcept;
