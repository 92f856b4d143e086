// A directory tree as datomark-tree sees it: directories opened one below
// the other, their entries with type and mtime, an entry's own mtime set.
// Filled by: posix/, windows/. Used by: datomark-tree. No link is followed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sys/sys_error.h"

// A moment as file systems keep it: Unix seconds and 0 to 999999999 ns.
struct tree_time {
    int64_t seconds;
    int32_t nanoseconds;
};

enum tree_kind {
    tree_file,
    tree_directory,
    tree_link,  // a symbolic link (Windows: any reparse point), never followed
    tree_other, // a device, FIFO or socket
};

struct tree_entry {
    const char *name; // NUL-terminated; valid until the next read or close
    size_t name_length;
    tree_kind kind;
    tree_time mtime;
    bool mount_point; // on another mount than the tree's top (the mount id where the
                      // system gives one, else the device): a bind mount is one too
};

// An open directory; what it holds is the system's own.
struct tree_dir;

enum tree_result {
    tree_ok = 0,
    tree_end = 1,      // no more entries
    tree_failed = -1,  // the sys_error says why
    tree_not_dir = -2, // not a directory (or, below the top, a link to one)
    tree_refused = -3, // the system refuses to set the time; the sys_error says why
    tree_no_such = -4, // no such entry
    tree_no_memory = -5,
    tree_mount_point = -6, // a directory on another mount than the top's
};

// What a directory is opened for: to read its entries, or only to find
// and set what it holds by name (which needs search permission, not
// read), where the system has such an open.
enum tree_open_for {
    tree_for_reading,
    tree_for_path,
};

// Opens the directory at path, following path itself if it is a link;
// on POSIX also raises the process's limit of open files to the most
// allowed, as the walk holds a directory open per level of depth.
[[nodiscard]] tree_result tree_open_top(const char *path, tree_open_for purpose, tree_dir **dir,
                                        sys_error *error) noexcept;

// Opens the directory name inside parent, never through a link:
// tree_not_dir for a link or anything that is not a directory,
// tree_no_such when there is no such entry, tree_mount_point for a mount
// point (which is never entered).
[[nodiscard]] tree_result tree_open_child(const tree_dir *parent, const char *name,
                                          tree_open_for purpose, tree_dir **dir,
                                          sys_error *error) noexcept;

// The next entry, "." and ".." left out: tree_ok, tree_end or tree_failed.
// An entry removed while the directory is read is left out too.
[[nodiscard]] tree_result tree_read(tree_dir *dir, tree_entry *entry, sys_error *error) noexcept;

// The entry name inside dir itself, not what a link points to (name
// null: dir itself): tree_ok, tree_no_such or tree_failed. Its name is
// the one given.
[[nodiscard]] tree_result tree_look_up(const tree_dir *dir, const char *name, tree_entry *entry,
                                       sys_error *error) noexcept;

// What a body file tells of an entry, as the system keeps it: the birth
// time where the system gives one, else 0 with has_born false.
struct tree_status {
    uint64_t inode;
    uint32_t mode; // the permission bits, 0 to 07777
    uint64_t uid, gid, size;
    tree_time accessed, written, changed, born;
    bool has_born;
};

// The status of the entry name inside dir itself, not what a link points
// to (name null: dir itself): tree_ok, tree_no_such or tree_failed.
[[nodiscard]] tree_result tree_stat(const tree_dir *dir, const char *name, tree_status *status,
                                    sys_error *error) noexcept;

// Sets the mtime of the entry name inside dir, a link's own (name null:
// dir's own), to the nanosecond where the file system keeps that; its
// access time stays. tree_ok or tree_refused.
[[nodiscard]] tree_result tree_set_mtime(const tree_dir *dir, const char *name, tree_time when,
                                         sys_error *error) noexcept;

// Whether tree_set_mtime can be given this moment here: within the
// system's time type (POSIX) or FILETIME's span from 1601 (Windows).
[[nodiscard]] bool tree_time_fits(tree_time when) noexcept;

void tree_close(tree_dir *dir) noexcept;

// Whether a byte may stand in one component of a path on this system:
// never NUL or '/'; on Windows also not '\' or ':'.
[[nodiscard]] bool tree_name_byte_allowed(unsigned char byte) noexcept;
