// An exFAT file system inside an image file: opening it (boot region and
// its checksum), checking the whole tree, finding an entry by path through
// the volume's up-case table, visiting every entry set, and reading and
// writing the stamps of a File entry with its set's checksum. Knows
// nothing of the command line or of zones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "formats/image_result.h"
#include "stamp/stamp_number.h"
#include "sys/image_access.h"

// exFAT's own results, beside the shared ones (formats/image_result.h).
#define EXFAT_RESULT_MAP(XX)                                                                       \
    XX(not_exfat, IMAGE_OWN_RESULTS, "not an exFAT file system (its boot sector is not sound)")    \
    /* A directory's clusters leave the volume, its chain is broken or */                          \
    /* loops, or a cluster belongs to two chains. */                                               \
    XX(damaged, IMAGE_OWN_RESULTS - 1,                                                             \
       "damaged: a chain leaves the volume, is broken or loops, or a cluster is in two "           \
       "chains")                                                                                   \
    XX(bad_boot_sum, IMAGE_OWN_RESULTS - 2,                                                        \
       "damaged: the boot region does not match its checksum")                                     \
    XX(bad_upcase, IMAGE_OWN_RESULTS - 3,                                                          \
       "damaged: the up-case table is missing, fails its checksum or is malformed")                \
    XX(set_overrun, IMAGE_OWN_RESULTS - 4,                                                         \
       "damaged: an entry set runs past the end of its directory")                                 \
    XX(bad_set, IMAGE_OWN_RESULTS - 5,                                                             \
       "damaged: an entry set or entry that is not made as exFAT makes it")                        \
    /* a set to be written whose checksum matches neither its bytes nor */                         \
    /* the bytes to be written */                                                                  \
    XX(stale_checksum, IMAGE_OWN_RESULTS - 6,                                                      \
       "its entry set's checksum does not match the set (run fsck.exfat); nothing written")        \
    /* a part of the path names two entries of its directory */                                    \
    XX(shared_name, IMAGE_OWN_RESULTS - 7,                                                         \
       "another entry of its directory answers to that name too (-L tells them apart by "          \
       "entry=N)")                                                                                 \
    /* a set to be written that holds a critical secondary entry of a */                           \
    /* kind this module does not know */                                                           \
    XX(unknown_set, IMAGE_MORE_RESULTS,                                                            \
       "its entry set holds a critical entry of a kind unknown here; it is never changed")

#define EXFAT_RESULT_NAME(name, value, text) exfat_##name = value,
enum exfat_result {
    exfat_ok = 0,
    IMAGE_RESULT_MAP(EXFAT_RESULT_NAME) VOLUME_RESULT_MAP(EXFAT_RESULT_NAME)
        EXFAT_RESULT_MAP(EXFAT_RESULT_NAME)
};
#undef EXFAT_RESULT_NAME

// The text of a refusal for a result; null for exfat_no_image, whose text
// is the system's reason.
[[nodiscard]] const char *exfat_result_text(int result) noexcept;

struct exfat_volume {
    image_file image;
    uint32_t sector_bytes;
    uint32_t cluster_bytes;
    uint32_t cluster_count;
    uint32_t root_cluster;
    uint64_t fat_start;  // offsets in the image file
    uint64_t heap_start; // cluster 2
};

// IMAGE, or FILE@@OFFSET: the file system OFFSET bytes into FILE.
[[nodiscard]] int open_exfat_volume(const char *image_name, bool writable, exfat_volume *volume,
                                    sys_error *error) noexcept;

void close_exfat_volume(const exfat_volume &volume) noexcept;

// Whether the boot sector of IMAGE (or FILE@@OFFSET) names exFAT, without
// checking anything else: which module should open it.
[[nodiscard]] bool exfat_signature_at(const char *image_name) noexcept;

constexpr int exfat_entry_size = 32;
constexpr int exfat_set_most_bytes = (1 + 18) * exfat_entry_size;
// 255 UTF-16 units, each at most three UTF-8 bytes (a pair of units four).
constexpr int exfat_name_size = 800;

// A File entry set: the whole set's bytes as stored, File entry first.
struct exfat_entry {
    uint64_t offset; // of the File entry in the image file
    uint8_t set[exfat_set_most_bytes];
    uint32_t set_bytes;   // (SecondaryCount + 1) x 32
    const char *name;     // UTF-8, as shown; for the visit only
    uint32_t name_length; // its bytes
    uint32_t depth;       // 0 in the root, 1 in a directory of the root, ...
    uint32_t index;       // its place in the visit's order, from 0; for the visit only
    // In a change's walk that writes: the index of the first entry whose
    // change may not have gone out yet (the entry's own where none is
    // waiting); a failed write can tear only sets from there on.
    uint32_t unwritten_from;
    bool directory;
    // It holds a critical secondary entry of a kind this module does not
    // know: it is listed, but never written (whatever that entry means may
    // depend on bytes a write would change).
    bool unknown_critical;
    const uint16_t *upcase; // the volume's up-case table, 65536 units; for the visit only
};

// Whether the entry's name is the length bytes of UTF-8 at part, compared
// through the volume's up-case table as PATH is (in a visit only).
[[nodiscard]] bool exfat_name_matches(const exfat_entry &entry, const char *part,
                                      size_t length) noexcept;

// The most UTF-16 units a name holds.
constexpr int exfat_name_units_most = 255;

// The length bytes of UTF-8 text as UTF-16 units, each through an up-case
// table as names are compared: the count of units, or -1 for text that is
// no UTF-8 or longer than any name. Two names match when theirs are equal.
[[nodiscard]] int exfat_fold_name(const uint16_t *upcase, const char *text, size_t length,
                                  uint16_t (&units)[exfat_name_units_most]) noexcept;

// The entry that a path names: parts split at '/' or '\', names compared
// through the volume's up-case table; a part that two entries of its
// directory answer to is exfat_shared_name. The whole tree is checked
// first, so a damaged volume is refused before anything is written to it.
[[nodiscard]] int find_exfat_entry(const exfat_volume &volume, const char *path,
                                   exfat_entry *entry) noexcept;

// Called for each entry; a negative result ends the visit with it.
using exfat_visitor = int (*)(const exfat_entry &entry, void *context);

// Every File set of the tree in pre-order, each directory in its on-disk
// order. The whole tree is checked before the first visit: chains, sets,
// the up-case table. A null visitor only checks. Memory grows with the
// depth of the tree, never the stack.
[[nodiscard]] int visit_exfat_entries(const exfat_volume &volume, exfat_visitor visit,
                                      void *context) noexcept;

// Two visits of the tree, checked once: every entry to first, then every
// entry to second, as visit_exfat_entries visits them (for a listing that
// must know every name of a directory before it lists the first). The
// up-case table that entries point to stays the same through both.
[[nodiscard]] int visit_exfat_entries_twice(const exfat_volume &volume, exfat_visitor first,
                                            exfat_visitor second, void *context) noexcept;

// The stamps of a File entry, every byte as stored: the three 32-bit
// values, the two 10 ms bytes and the three offset bytes.
struct exfat_stamps {
    file_stamp created;
    file_stamp written;
    file_stamp accessed;
    uint8_t created_10ms;
    uint8_t written_10ms;
    uint8_t created_offset;
    uint8_t written_offset;
    uint8_t accessed_offset;
};

[[nodiscard]] exfat_stamps read_exfat_stamps(const exfat_entry &entry) noexcept;

// The checksum of a set's bytes, its bytes 2 and 3 left out.
[[nodiscard]] uint16_t exfat_set_checksum(const uint8_t *set, uint32_t bytes) noexcept;

// Whether the stamps may be written over the entry: its stored checksum is
// that of its bytes (sound), or that of the bytes with these stamps (a
// write that was cut short, which writing again completes).
[[nodiscard]] bool exfat_stamps_writable(const exfat_entry &entry,
                                         const exfat_stamps &stamps) noexcept;

// Writes the stamps and the set's new checksum: bytes 2 to 24 of the File
// entry that differ (from the first to the last), in one write; the
// entry's bytes kept up to date. 0, exfat_stale_checksum,
// exfat_unknown_set or exfat_beyond_limit (those bytes run past the
// image's write_limit), all writing nothing, or exfat_write_failed.
[[nodiscard]] int write_exfat_stamps(const exfat_volume &volume, exfat_entry *entry,
                                     const exfat_stamps &stamps) noexcept;

// The visit indices of the first and last set that a failed write held;
// each set between them that was to change may be torn.
struct exfat_torn {
    uint32_t first;
    uint32_t last;
};

// Asked for each entry: true with *stamps changed to what is to be written.
// It is asked about each entry once to check and, when any entry is to
// change, once more to write, and must answer alike.
using exfat_changer = bool (*)(const exfat_entry &entry, exfat_stamps *stamps, void *context);

// Every entry's stamps changed as change says. The whole tree is checked,
// and every entry to be changed checked to be writable in the same walk
// (change then asked with upcase null), before the first write: a refusal (exfat_stale_checksum
// included, with change last asked about the entry refused) writes nothing, and so does
// exfat_beyond_limit, where any byte to be written lies past the image's
// write_limit, and so does exfat_unknown_set, where change asked to
// write a set that is never written. The changes then go out a chunk of
// a directory at a time (up to 64 KiB of clusters that follow each other
// in the directory and on the disk, or 4 KiB of a larger cluster), each
// chunk's in one write from the
// first changed byte to the last, the bytes between as read, so every
// set's bytes 2 to 24 go out whole in one write; a set whose File entry
// lies in the chunk before its last entry (one across clusters not in a
// row) goes out on its own. After exfat_write_failed, *torn (unless null)
// holds the sets that the failed write held, which may be torn.
[[nodiscard]] int change_exfat_stamps(const exfat_volume &volume, exfat_changer change,
                                      void *context, exfat_torn *torn = nullptr) noexcept;

// A change that first learns the tree (for -r): gather is called for each
// entry, named, in the walk that checks the tree (so with upcase null),
// then, once the whole tree and the up-case table are known sound, decide
// once with the table, which stays valid until the pass returns; both
// before anything is asked of change. Either may be null, and a negative
// result of either ends the pass with it, nothing written: a gather that
// keeps its own failure for decide leaves a damaged volume refused as
// damaged. change is asked about entries unnamed (name null) unless
// named_changes.
struct exfat_restamp_pass {
    exfat_visitor gather;
    int (*decide)(const uint16_t *upcase, void *context);
    exfat_changer change;
    void *context;
    bool named_changes;
    exfat_torn *torn; // after exfat_write_failed, the sets that may be torn; may be null
};

// The pass, with the checks and writes of change_exfat_stamps.
[[nodiscard]] int restamp_exfat_volume(const exfat_volume &volume,
                                       const exfat_restamp_pass &pass) noexcept;

// 0, or exfat_write_failed.
[[nodiscard]] int sync_exfat_volume(const exfat_volume &volume) noexcept;
