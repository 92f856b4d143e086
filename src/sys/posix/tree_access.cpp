// A directory tree through the POSIX *at calls: every name is looked up
// inside an open directory, with AT_SYMLINK_NOFOLLOW or O_NOFOLLOW.
#include "sys/tree_access.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The top's mount, which the walk stays on: its mount id where the system
// gives one (so that a bind mount of the same file system is told too),
// and its device.
struct tree_mount {
    dev_t device;
    uint64_t id;
    bool has_id;
};

struct tree_dir {
    int fd;
    DIR *stream; // made at the first read; it owns fd from then on
    tree_mount mount;
};

namespace
{

// O_PATH (Linux) opens a directory to look names up in, with search
// permission only; O_SEARCH is POSIX's form; elsewhere a read open.
#if defined(O_PATH)
constexpr int path_only = O_PATH;
#elif defined(O_SEARCH)
constexpr int path_only = O_SEARCH;
#else
constexpr int path_only = O_PATH;
#endif

// Reading a directory moves its access time unless it is opened with
// O_NOATIME, which only its owner (or root) may ask for: others get a
// plain open. An open for the path only reads nothing.
int open_dir_at(int at, const char *name, tree_open_for purpose, int flags)
{
    if (purpose == tree_for_path)
        return openat(at, name, path_only | flags);
    const int fd = openat(at, name, O_RDONLY | O_NOATIME | flags);
    return fd >= 0 || errno != EPERM ? fd : openat(at, name, O_RDONLY | flags);
}

// What the walk needs of an entry: its kind, mtime and mount.
struct entry_status {
    mode_t mode;
    tree_time mtime;
    tree_mount mount;
};

void status_from_stat(const struct stat &st, entry_status *status)
{
    status->mode = st.st_mode;
    status->mtime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
    status->mount = {st.st_dev, 0, false};
}

#if defined(SYS_statx)
// The kernel's struct statx, declared here since musl before 1.2.5 has no
// statx(); the layout is the kernel's, fixed since Linux 4.11.
struct kernel_statx {
    uint32_t mask, block_size;
    uint64_t attributes;
    uint32_t links, uid, gid;
    uint16_t mode, spare0;
    uint64_t inode, size, blocks, attributes_mask;
    struct {
        int64_t seconds;
        uint32_t nanoseconds;
        int32_t spare;
    } atime, btime, ctime, mtime;
    uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
    uint64_t mount_id;
    uint64_t spare[13];
};
static_assert(sizeof(kernel_statx) == 256);

constexpr unsigned statx_basic_stats = 0x7ff, statx_mount_id = 0x1000;

// The entry as statx sees it, with its mount id since Linux 5.8; where
// statx is missing (before 4.11), as fstatat sees it, by its device only.
int status_at(int at, const char *name, int flags, entry_status *status)
{
    kernel_statx sx;
    if (syscall(SYS_statx, at, name, flags | AT_NO_AUTOMOUNT, statx_basic_stats | statx_mount_id,
                &sx) == 0) {
        status->mode = sx.mode;
        status->mtime = {sx.mtime.seconds, static_cast<int32_t>(sx.mtime.nanoseconds)};
        status->mount = {makedev(sx.dev_major, sx.dev_minor), sx.mount_id,
                         (sx.mask & statx_mount_id) != 0};
        return 0;
    }
    if (errno != ENOSYS)
        return -1;
    struct stat st;
    if (fstatat(at, name, &st, flags) != 0)
        return -1;
    status_from_stat(st, status);
    return 0;
}

// The birth time, where the kernel and the file system keep one.
bool born_at(int at, const char *name, int flags, tree_time *born)
{
    constexpr unsigned statx_birth = 0x800;
    kernel_statx sx;
    if (syscall(SYS_statx, at, name, flags | AT_NO_AUTOMOUNT, statx_birth, &sx) != 0 ||
        (sx.mask & statx_birth) == 0)
        return false;
    *born = {sx.btime.seconds, static_cast<int32_t>(sx.btime.nanoseconds)};
    return true;
}
#else
int status_at(int at, const char *name, int flags, entry_status *status)
{
    struct stat st;
    if (fstatat(at, name, &st, flags) != 0)
        return -1;
    status_from_stat(st, status);
    return 0;
}

bool born_at(int, const char *, int, tree_time *)
{
    return false;
}
#endif

// Another mount than the top's: another device, or another mount id where
// both have one.
bool other_mount(const tree_mount &a, const tree_mount &b)
{
    return a.device != b.device || (a.has_id && b.has_id && a.id != b.id);
}

// A directory's own times through its descriptor: futimens for one open
// for reading; one open for the path only takes AT_EMPTY_PATH instead.
int set_own_mtime(int fd, const struct timespec times[2])
{
    if (futimens(fd, times) == 0)
        return 0;
    return errno == EBADF ? utimensat(fd, "", times, AT_EMPTY_PATH) : -1;
}

tree_result make_dir(int fd, tree_mount mount, tree_dir **dir, sys_error *error)
{
    *dir = static_cast<tree_dir *>(malloc(sizeof(tree_dir)));
    if (*dir == nullptr) {
        close(fd);
        error->code = ENOMEM;
        return tree_no_memory;
    }
    **dir = {fd, nullptr, mount};
    return tree_ok;
}

tree_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return tree_file;
    if (S_ISDIR(mode))
        return tree_directory;
    return S_ISLNK(mode) ? tree_link : tree_other;
}

void fill_entry(const tree_dir *dir, const entry_status &status, tree_entry *entry)
{
    entry->kind = kind_of(status.mode);
    entry->mtime = status.mtime;
    entry->mount_point = other_mount(status.mount, dir->mount);
}

} // namespace

tree_result tree_open_top(const char *path, tree_open_for purpose, tree_dir **dir,
                          sys_error *error) noexcept
{
    // The walk holds one directory open per level: the most the system
    // lets this process have, so that depth is not cut at the usual 1024.
    // Without the raise, deeper directories are named as unreadable.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files); // only a raise: failing, the old limit holds
    }
    // O_NOCTTY: a terminal named here never becomes ours; O_DIRECTORY
    // refuses anything else without reading it.
    const int fd = open_dir_at(AT_FDCWD, path, purpose, O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    entry_status status;
    if (fd < 0 || status_at(fd, "", AT_EMPTY_PATH, &status) != 0) {
        error->code = errno;
        if (fd >= 0)
            close(fd);
        return error->code == ENOTDIR ? tree_not_dir : tree_failed;
    }
    return make_dir(fd, status.mount, dir, error);
}

tree_result tree_open_child(const tree_dir *parent, const char *name, tree_open_for purpose,
                            tree_dir **dir, sys_error *error) noexcept
{
    // O_NOFOLLOW: a link in the last place fails (ELOOP), so the open
    // never leaves the tree through one.
    const int fd = open_dir_at(parent->fd, name, purpose, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error->code = errno;
        if (errno == ENOENT)
            return tree_no_such;
        return errno == ENOTDIR || errno == ELOOP ? tree_not_dir : tree_failed;
    }
    // A mount point opens as the root of the other mount: checked on the
    // open descriptor, so a mount made since the look-up is met too.
    entry_status status;
    if (status_at(fd, "", AT_EMPTY_PATH, &status) != 0) {
        error->code = errno;
        close(fd);
        return tree_failed;
    }
    if (other_mount(status.mount, parent->mount)) {
        close(fd);
        return tree_mount_point;
    }
    return make_dir(fd, parent->mount, dir, error);
}

tree_result tree_read(tree_dir *dir, tree_entry *entry, sys_error *error) noexcept
{
    if (dir->stream == nullptr && (dir->stream = fdopendir(dir->fd)) == nullptr) {
        error->code = errno;
        return tree_failed;
    }
    for (;;) {
        errno = 0;
        const struct dirent *d = readdir(dir->stream);
        if (d == nullptr) {
            error->code = errno;
            return errno == 0 ? tree_end : tree_failed;
        }
        if (d->d_name[0] == '.' &&
            (d->d_name[1] == '\0' || (d->d_name[1] == '.' && d->d_name[2] == '\0')))
            continue;
        entry_status status;
        if (status_at(dir->fd, d->d_name, AT_SYMLINK_NOFOLLOW, &status) != 0) {
            if (errno == ENOENT)
                continue; // removed since the directory was read
            error->code = errno;
            return tree_failed;
        }
        entry->name = d->d_name;
        entry->name_length = strlen(d->d_name);
        fill_entry(dir, status, entry);
        return tree_ok;
    }
}

tree_result tree_look_up(const tree_dir *dir, const char *name, tree_entry *entry,
                         sys_error *error) noexcept
{
    entry_status status;
    if (status_at(dir->fd, name != nullptr ? name : "",
                  name != nullptr ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH, &status) != 0) {
        error->code = errno;
        return errno == ENOENT ? tree_no_such : tree_failed;
    }
    entry->name = name != nullptr ? name : "";
    entry->name_length = strlen(entry->name);
    fill_entry(dir, status, entry);
    return tree_ok;
}

tree_result tree_stat(const tree_dir *dir, const char *name, tree_status *status,
                      sys_error *error) noexcept
{
    const char *at = name != nullptr ? name : "";
    const int flags = name != nullptr ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    struct stat st;
    if (fstatat(dir->fd, at, &st, flags) != 0) {
        error->code = errno;
        return errno == ENOENT ? tree_no_such : tree_failed;
    }
    *status = {static_cast<uint64_t>(st.st_ino),
               static_cast<uint32_t>(st.st_mode & 07777),
               st.st_uid,
               st.st_gid,
               static_cast<uint64_t>(st.st_size),
               {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)},
               {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)},
               {st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)},
               {0, 0},
               false};
    status->has_born = born_at(dir->fd, at, flags, &status->born);
    return tree_ok;
}

tree_result tree_set_mtime(const tree_dir *dir, const char *name, tree_time when,
                           sys_error *error) noexcept
{
    // [0] is the access time, left alone; [1] is the modification time.
    // Explicit times need the owner, not write permission, so the owner of
    // a chmod a-w file may set them.
    const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                      {.tv_sec = when.seconds, .tv_nsec = when.nanoseconds}};
    if (name != nullptr ? utimensat(dir->fd, name, times, AT_SYMLINK_NOFOLLOW) == 0
                        : set_own_mtime(dir->fd, times) == 0)
        return tree_ok;
    error->code = errno;
    return tree_refused;
}

bool tree_time_fits(tree_time when) noexcept
{
    // A 32-bit time_t (i386 before time64) holds 1901 to 2038 only.
    return static_cast<int64_t>(static_cast<time_t>(when.seconds)) == when.seconds;
}

void tree_close(tree_dir *dir) noexcept
{
    // Only read from: a failed close loses nothing.
    if (dir->stream != nullptr)
        closedir(dir->stream);
    else
        close(dir->fd);
    free(dir);
}

bool tree_name_byte_allowed(unsigned char byte) noexcept
{
    return byte != '\0' && byte != '/';
}
