// The entries of a walked file-system tree found by path, for -r: each
// entry under its directory by every name it answers to (FAT's long and
// 8.3 names), the names compared as the format's fold rule makes them
// (ASCII case for FAT, the up-case table for exFAT, exact for ZIP). A
// listing names entries in the walk's order, so the entry after the last
// one found is tried first; a hash table, made the first time that fails,
// finds any other, a lookup per part of the path.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t entry_paths_root = UINT32_MAX; // the parent of the root's entries

constexpr uint64_t entry_any_position = UINT64_MAX; // a line without entry=N

struct entry_path_slot;
struct entry_path_record;
struct entry_path_place;

// How a format folds a name before names are compared: into out, which
// has room for room bytes per byte of the name, giving the folded length,
// or -1 for a name that none of the format's entries can have. Names
// match when their folded bytes are equal.
struct entry_name_fold {
    ptrdiff_t (*fold)(const char *name, size_t length, char *out, const void *context) noexcept;
    const void *context;
    size_t room;
};
extern const entry_name_fold entry_fold_ascii_case; // FAT
extern const entry_name_fold entry_fold_exact;      // ZIP, trees
// (exFAT's, through the volume's up-case table, is its tool's.)

struct entry_paths {
    entry_name_fold fold;
    entry_path_slot *slots; // open addressing, a power of two of them; made when first needed
    uint32_t slot_count;
    uint32_t used;      // names
    bool shared_marked; // the entries that share a name are known
    char *names;        // the folded names, each entry's after the one before
    size_t names_used, names_capacity;
    entry_path_record *entries; // by number, in the order added
    uint32_t entries_count;
    size_t entries_capacity;
    uint32_t root_children; // entries added in the root
    // The entries that share a name, by their directory and position;
    // sorted when a line's entry=N first needs them.
    entry_path_place *places;
    uint32_t places_count;
    bool places_made;
    // The directories of the last path found, and the directory it named:
    // the path as the listing wrote it (escaped, each part followed by
    // '/'), and each directory's entry with where its part ends.
    char *prefix;
    size_t prefix_length, prefix_capacity;
    uint32_t *kept;
    size_t *kept_ends;
    size_t kept_capacity, kept_ends_capacity;
    uint32_t kept_count;
    uint32_t last_entry; // found by the last path
    char *part;          // room for one unescaped part
    size_t part_capacity;
    char *folded; // and for it folded
    size_t folded_capacity;
};

void begin_entry_paths(entry_paths *paths,
                       const entry_name_fold &fold = entry_fold_ascii_case) noexcept;
void end_entry_paths(entry_paths *paths) noexcept;

// The next entry, numbered from 0 in the order added, in parent (a
// directory added before it, or entry_paths_root): its number, or
// entry_paths_root when memory ran out. A directory's entries name it as
// their parent; a volume label's names are kept apart from the others.
// Its position is the count of entries added to its parent before it.
// Its names follow, each added once.
[[nodiscard]] uint32_t add_entry(entry_paths *paths, uint32_t parent, bool directory,
                                 bool label) noexcept;

// A name the last entry added answers to (at most two: its 8.3 name, then
// its long name); false when memory ran out. Entries may be added after
// the first lookup too, each found from then on.
[[nodiscard]] bool add_entry_name(entry_paths *paths, const char *name, size_t length) noexcept;

enum entry_path_result {
    entry_path_found = 0,
    entry_path_unknown = -1,       // no entry has the name
    entry_path_ambiguous = -2,     // two entries answer to it
    entry_path_not_directory = -3, // a part before the last is no directory
    entry_path_root_named = -4,    // no part at all: the root, which has no entry
    entry_path_malformed = -5,     // an escape that is no listing's
    entry_path_no_memory = -6,
};

// The entry that a listing's name (escaped as listings escape names)
// names: parts split at '/' (a '/' inside a name is escaped), empty parts
// skipped, so the leading and a trailing '/' are optional; label for a
// volume label's name. position, where the line gives entry=N, is the
// entry's among the entries of its directory, and the entry there must
// answer to the name. The directories of the last path found are kept,
// and the directory it named: a name under one of them is found from
// there, so that the entries of directories told apart by entry=N are
// found through the line that names their directory.
[[nodiscard]] entry_path_result find_entry_path(entry_paths *paths, const char *escaped,
                                                size_t length, bool label, uint64_t position,
                                                uint32_t *entry) noexcept;

// The entry that a whole name (unescaped, not split into parts) names in
// parent, for a format whose names are no paths (ZIP's, a cabinet's) or
// that takes each path whole (a tree's): found, unknown, ambiguous, or no
// memory.
[[nodiscard]] entry_path_result find_entry_name(entry_paths *paths, uint32_t parent,
                                                const char *name, size_t length,
                                                uint32_t *entry) noexcept;

// Why a line's name was not found, as its refusal says it.
[[nodiscard]] const char *entry_path_reason(entry_path_result result) noexcept;

// Whether a name on the way to entry is another entry's too, as a listing
// matched in the walk's order names them: the entry's 8.3 name
// (short_name) or its shown one (the long name where it has one), and the
// shown name of each directory above it. entry_path_found when none is,
// entry_path_ambiguous, or entry_path_no_memory.
[[nodiscard]] entry_path_result shared_on_path(entry_paths *paths, uint32_t entry,
                                               bool short_name) noexcept;

// Whether another entry of the directory of entry answers to the name it
// is shown by (its long name where it has one), with the entry's position
// among its directory's entries from 0, as -L's entry=N gives it;
// entry_path_found when none does, entry_path_ambiguous, or
// entry_path_no_memory.
[[nodiscard]] entry_path_result shown_name_shared(entry_paths *paths, uint32_t entry,
                                                  uint32_t *position) noexcept;

// Whether a part of a listing's name is name, ASCII case ignored, read as
// the part's own bytes: false where it holds a byte that an escape or a
// separator stands for ('\\', '/', a control byte), which find_entry_path
// alone reads.
[[nodiscard]] bool part_is_name(const char *part, const char *name, size_t length) noexcept;

// The hashes of every entry's names, folded, for a listing matched in the
// walk's order: they tell, without the table, that no two entries of a
// directory answer to one name. A pre-order walk ends a directory where
// an entry of a shallower depth comes, so only the keys of the
// directories on the walk's path are kept: each directory's are compared
// among themselves when it ends, then dropped.
struct name_key;
struct name_keys {
    name_key *keys; // of the directories open, the shallowest's first
    size_t count, capacity;
    size_t *starts; // by depth: where that directory's keys start
    size_t starts_capacity;
    int depth;       // of the deepest directory open; -1 before the first key
    uint32_t *slots; // for one directory's compare, kept for the next
    size_t slots_capacity;
    bool may_meet;
};

void begin_name_keys(name_keys *keys) noexcept;
void end_name_keys(name_keys *keys) noexcept;

// A name that entry answers to, entry being at depth (0 for the root's
// entries) and met in the walk's pre-order; false when memory ran out.
[[nodiscard]] bool add_name_key(name_keys *keys, int depth, bool label, uint32_t entry,
                                const char *name, size_t length) noexcept;

// As add_name_key, with the name's hash made by the caller: equal for
// any two names that fold alike (and seldom for others).
[[nodiscard]] bool add_name_hash(name_keys *keys, int depth, bool label, uint32_t entry,
                                 uint64_t hash) noexcept;

enum name_keys_result {
    names_apart = 0,    // no two entries of a directory answer to one name
    names_may_meet = 1, // two may: two hashes are one
    names_no_memory = -1,
};

// Once the walk has ended: the directories still open compared too.
[[nodiscard]] name_keys_result compare_name_keys(name_keys *keys) noexcept;
