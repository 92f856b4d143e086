// The walk of datomark-tree: every entry under a directory in listing
// order, and a listed path found again under it; no printing, no status.
#pragma once

#include <stddef.h>

#include "sys/tree_access.h"

// One entry as the walk hands it on.
struct tree_item {
    const char *path;       // as listed: "/a/b\\tc/", escaped, a directory ending in '/'
    size_t path_length;     // (and NUL-terminated)
    const tree_dir *parent; // the open directory that holds it (the top: itself)
    const char *name;       // its own name, as stored; null for the top
    tree_kind kind;
    tree_time mtime;
    bool mount_point; // listed, never entered nor changed
};

enum walk_step {
    walk_entry, // every entry, in listing order
    walk_left,  // a directory again, after everything under it
};

// What the walk calls: visit for each entry, unreadable for a directory
// it cannot open or read to its end, and goes on. Paths are as listed and
// NUL-terminated.
struct tree_walker {
    void *context;
    void (*visit)(void *context, walk_step step, const tree_item &item);
    void (*unreadable)(void *context, const char *path, size_t path_length, sys_error error);
};

// Walks top, as the entry "/", and everything under it, depth first: the
// lines sorted bytewise by path as listed (each directory's entries sorted
// by name as escaped, a directory's with its '/'), so the output needs no
// sort of its own. Links are handed on as themselves; devices, FIFOs and
// sockets are left out; a mount point is handed on but not entered, as
// find -xdev does. tree_ok, or tree_no_memory when the walk stopped.
[[nodiscard]] tree_result walk_tree(const tree_dir *top, const tree_walker &walker) noexcept;

// Whether a file system kept the time it was asked to, as far as it keeps
// times: not later, and less than 2 s earlier (FAT keeps even seconds,
// others whole ones or coarser fractions).
[[nodiscard]] bool tree_time_kept(tree_time stored, tree_time asked) noexcept;

// A path component as a listing decodes it: never empty, "." or "..",
// and no byte the system keeps out of names ('/', NUL; on Windows also
// '\' and ':'), so a listing from elsewhere cannot reach outside DIR.
enum component_check {
    component_ok = 0,
    component_empty = -1,
    component_dot = -2, // "." or ".."
    component_bad_byte = -3,
};
[[nodiscard]] component_check check_component(const char *name, size_t length) noexcept;

enum resolve_result {
    resolve_ok = 0,
    resolve_bad_component = -1, // the component fails check_component
    resolve_no_such = -2,
    resolve_through_link = -3, // a component before the last is a link
    resolve_not_dir = -4,      // a component before the last, or a path ending in '/', is none
    resolve_failed = -5,       // the sys_error says why
    resolve_no_memory = -6,
    resolve_through_mount = -7, // a component before the last is a mount point
};

// The directories of the last path found, held open from the top down,
// so that the next path opens only the part it does not share with it:
// paths in listing order open each directory once.
struct tree_cursor {
    tree_dir *top;
    tree_dir **dirs;                     // dirs[i]: the directory the path's parts 0 to i name
    size_t *ends;                        // where part i's name ends in names, after its '/'
    char *names;                         // the held directories' names, each with a '/' after it
    size_t depth, dirs_room, names_room; // ends has dirs_room places too
    char *last;                          // the last part of the last path, NUL-terminated
    size_t last_room;
};

// A cursor that holds nothing yet; top stays the caller's.
[[nodiscard]] tree_cursor open_tree_cursor(tree_dir *top) noexcept;
void close_tree_cursor(tree_cursor *cursor) noexcept;

// Where a path was found: the directory holding it, open, and the entry;
// parent and name are the cursor's, valid until its next path.
struct tree_place {
    const tree_dir *parent; // the top itself for a path of one part
    const char *name;       // the last part, NUL-terminated
    tree_entry entry;
};

// Finds the path (its parts joined by '/', length bytes; the parts as
// listings decode them, so none holds a '/') under the cursor's top, one
// component at a time, every one not held checked before any is looked up,
// and no link followed on the way; the last part may be a link, itself,
// or a mount point, as the walk lists one without entering it.
// must_be_directory: the listing's path ended in '/'. Directories on the
// way are opened for the path only, those the last path shared kept. On a
// failure, *bad_part is the part (from 0) that failed.
[[nodiscard]] resolve_result resolve_tree_path(tree_cursor *cursor, const char *path, size_t length,
                                               bool must_be_directory, tree_place *place,
                                               size_t *bad_part, sys_error *error) noexcept;
