// A directory tree through the Windows find and file services, names in
// UTF-16 under a \\?\ full path so that depth has no MAX_PATH limit.
#include "sys/tree_access.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "filetime.h"

struct tree_dir {
    wchar_t *path; // the directory's full path with its '\'
    size_t length; // in characters, without the NUL
    HANDLE find;   // INVALID_HANDLE_VALUE until the first read
    bool finished;
    WIN32_FIND_DATAW data;
    char name[MAX_PATH * 3 + 1]; // the current entry's name, as UTF-8
};

namespace
{

// path + name (UTF-8) + tail, NUL-terminated, from the heap; null when the
// name is not UTF-8 or there is no memory.
wchar_t *join(const wchar_t *path, size_t length, const char *name, const wchar_t *tail)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    const size_t tail_length = wcslen(tail);
    auto *joined = static_cast<wchar_t *>(malloc((length + n + tail_length) * sizeof(wchar_t)));
    if (joined == nullptr)
        return nullptr;
    memcpy(joined, path, length * sizeof(wchar_t));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, joined + length, n);
    memcpy(joined + length + n - 1, tail, (tail_length + 1) * sizeof(wchar_t));
    return joined;
}

tree_result make_dir(wchar_t *path, tree_dir **dir, sys_error *error)
{
    *dir = static_cast<tree_dir *>(malloc(sizeof(tree_dir)));
    if (*dir == nullptr) {
        free(path);
        error->code = ERROR_NOT_ENOUGH_MEMORY;
        return tree_no_memory;
    }
    (*dir)->path = path;
    (*dir)->length = wcslen(path);
    (*dir)->find = INVALID_HANDLE_VALUE;
    (*dir)->finished = false;
    return tree_ok;
}

// A reparse point (a symbolic link, a junction, a mount point) is a link:
// never entered.
tree_kind kind_of(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return tree_link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return tree_directory;
    return attributes & FILE_ATTRIBUTE_DEVICE ? tree_other : tree_file;
}

tree_time time_of(FILETIME ft)
{
    const long long ticks = static_cast<long long>(
        static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
    return {ticks / ticks_per_second - seconds_1601_to_1970,
            static_cast<int32_t>(ticks % ticks_per_second * 100)};
}

// The path of name inside dir, or (name null) of dir itself without its
// last '\', which only a drive's root keeps.
wchar_t *entry_path(const tree_dir *dir, const char *name)
{
    if (name != nullptr)
        return join(dir->path, dir->length, name, L"");
    const size_t length = dir->path[dir->length - 2] == L':' ? dir->length : dir->length - 1;
    auto *path = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (path != nullptr) {
        memcpy(path, dir->path, length * sizeof(wchar_t));
        path[length] = L'\0';
    }
    return path;
}

// The top's own times are those of the directory it names, through a
// link too, as the walk reads that directory.
bool read_own_times(const wchar_t *path, WIN32_FILE_ATTRIBUTE_DATA *data)
{
    const HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(h, &info) != 0;
    if (read) {
        data->dwFileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
        data->ftLastWriteTime = info.ftLastWriteTime;
    }
    CloseHandle(h); // only read from
    return read;
}

bool is_missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

} // namespace

// Nothing is opened on the way: a directory is its full path, whatever
// it is opened for.
tree_result tree_open_top(const char *path, tree_open_for, tree_dir **dir,
                          sys_error *error) noexcept
{
    wchar_t *given = join(L"", 0, path, L"");
    const DWORD full_length = given != nullptr ? GetFullPathNameW(given, 0, nullptr, nullptr) : 0;
    if (full_length == 0) {
        free(given);
        error->code = ERROR_INVALID_NAME;
        return tree_failed;
    }
    // \\?\C:\dir\ or \\?\UNC\server\share\dir\: no length limit below.
    auto *full = static_cast<wchar_t *>(malloc((full_length + 10) * sizeof(wchar_t)));
    if (full == nullptr) {
        free(given);
        error->code = ERROR_NOT_ENOUGH_MEMORY;
        return tree_no_memory;
    }
    wcscpy(full, L"\\\\?\\");
    wchar_t *rest = full + 4;
    GetFullPathNameW(given, full_length, rest, nullptr);
    free(given);
    if (rest[0] == L'\\' && rest[1] == L'\\') {
        memmove(full + 8, rest + 2, (wcslen(rest + 2) + 1) * sizeof(wchar_t));
        memcpy(full + 4, L"UNC\\", 4 * sizeof(wchar_t));
    } else if (rest[0] == L'\\') {
        memmove(full, rest, (wcslen(rest) + 1) * sizeof(wchar_t)); // \\?\ or \\.\ already
    }
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error->code = attributes == INVALID_FILE_ATTRIBUTES ? static_cast<int>(GetLastError()) : 0;
        free(full);
        return attributes == INVALID_FILE_ATTRIBUTES ? tree_failed : tree_not_dir;
    }
    const size_t n = wcslen(full);
    if (full[n - 1] != L'\\')
        wcscpy(full + n, L"\\");
    return make_dir(full, dir, error);
}

tree_result tree_open_child(const tree_dir *parent, const char *name, tree_open_for, tree_dir **dir,
                            sys_error *error) noexcept
{
    wchar_t *path = join(parent->path, parent->length, name, L"");
    if (path == nullptr) {
        error->code = ERROR_INVALID_NAME;
        return tree_failed;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error->code = static_cast<int>(GetLastError());
        free(path);
        return is_missing(static_cast<DWORD>(error->code)) ? tree_no_such : tree_failed;
    }
    free(path);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error->code = ERROR_DIRECTORY;
        return tree_not_dir;
    }
    wchar_t *with_slash = join(parent->path, parent->length, name, L"\\");
    if (with_slash == nullptr) {
        error->code = ERROR_NOT_ENOUGH_MEMORY;
        return tree_no_memory;
    }
    return make_dir(with_slash, dir, error);
}

tree_result tree_read(tree_dir *dir, tree_entry *entry, sys_error *error) noexcept
{
    for (;;) {
        if (dir->finished)
            return tree_end;
        bool found;
        if (dir->find == INVALID_HANDLE_VALUE) {
            wchar_t *pattern = static_cast<wchar_t *>(malloc((dir->length + 2) * sizeof(wchar_t)));
            if (pattern == nullptr) {
                error->code = ERROR_NOT_ENOUGH_MEMORY;
                return tree_failed;
            }
            memcpy(pattern, dir->path, dir->length * sizeof(wchar_t));
            wcscpy(pattern + dir->length, L"*");
            dir->find = FindFirstFileExW(pattern, FindExInfoBasic, &dir->data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
            free(pattern);
            found = dir->find != INVALID_HANDLE_VALUE;
        } else {
            found = FindNextFileW(dir->find, &dir->data) != 0;
        }
        if (!found) {
            const DWORD code = GetLastError();
            dir->finished = true;
            if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND)
                return tree_end;
            error->code = static_cast<int>(code);
            return tree_failed;
        }
        const wchar_t *w = dir->data.cFileName;
        if (w[0] == L'.' && (w[1] == L'\0' || (w[1] == L'.' && w[2] == L'\0')))
            continue;
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, w, -1, dir->name, sizeof dir->name, nullptr, nullptr);
        if (n <= 0)
            continue; // no UTF-8 for it: no path could name it again
        entry->name = dir->name;
        entry->name_length = static_cast<size_t>(n - 1);
        entry->kind = kind_of(dir->data.dwFileAttributes);
        entry->mtime = time_of(dir->data.ftLastWriteTime);
        entry->mount_point = false; // a mount point is a reparse point: never entered
        return tree_ok;
    }
}

tree_result tree_look_up(const tree_dir *dir, const char *name, tree_entry *entry,
                         sys_error *error) noexcept
{
    wchar_t *path = entry_path(dir, name);
    if (path == nullptr) {
        error->code = ERROR_INVALID_NAME;
        return tree_failed;
    }
    // The attributes of a link itself, not of what it points to.
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool found = name != nullptr
                           ? GetFileAttributesExW(path, GetFileExInfoStandard, &data) != 0
                           : read_own_times(path, &data);
    error->code = found ? 0 : static_cast<int>(GetLastError());
    free(path);
    if (!found)
        return is_missing(static_cast<DWORD>(error->code)) ? tree_no_such : tree_failed;
    entry->name = name != nullptr ? name : "";
    entry->name_length = strlen(entry->name);
    entry->kind = kind_of(data.dwFileAttributes);
    entry->mtime = time_of(data.ftLastWriteTime);
    entry->mount_point = false;
    return tree_ok;
}

tree_result tree_stat(const tree_dir *dir, const char *name, tree_status *status,
                      sys_error *error) noexcept
{
    wchar_t *path = entry_path(dir, name);
    if (path == nullptr) {
        error->code = ERROR_INVALID_NAME;
        return tree_failed;
    }
    // A link's own information, not its target's; the top's through a link.
    const DWORD own = name != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    const HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | own, nullptr);
    free(path);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    const bool read = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0 &&
                      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
    error->code = read ? 0 : static_cast<int>(GetLastError());
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h); // only read from
    if (!read)
        return is_missing(static_cast<DWORD>(error->code)) ? tree_no_such : tree_failed;
    FILETIME changed;
    changed.dwLowDateTime = basic.ChangeTime.LowPart;
    changed.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
    // Windows keeps no Unix mode: read-only takes the write bits away.
    const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    *status = {static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
               read_only ? 0555u : 0777u,
               0,
               0,
               static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
               time_of(info.ftLastAccessTime),
               time_of(info.ftLastWriteTime),
               time_of(changed),
               time_of(info.ftCreationTime),
               true};
    return tree_ok;
}

tree_result tree_set_mtime(const tree_dir *dir, const char *name, tree_time when,
                           sys_error *error) noexcept
{
    if (when.seconds < -seconds_1601_to_1970) {
        error->code = ERROR_INVALID_PARAMETER; // no FILETIME before 1601
        return tree_refused;
    }
    wchar_t *path = entry_path(dir, name);
    if (path == nullptr) {
        error->code = ERROR_INVALID_NAME;
        return tree_refused;
    }
    // FILE_WRITE_ATTRIBUTES is enough for times, also on a read-only file;
    // OPEN_REPARSE_POINT sets a link's own time (the top's is the
    // directory it names); BACKUP_SEMANTICS opens a directory.
    const DWORD named = name != nullptr ? GetFileAttributesW(path) : FILE_ATTRIBUTE_DIRECTORY;
    const HANDLE h = CreateFileW(
        path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (name != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    free(path);
    if (named == INVALID_FILE_ATTRIBUTES || h == INVALID_HANDLE_VALUE) {
        error->code = static_cast<int>(GetLastError());
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return tree_refused;
    }
    // Wine opens what a directory link points to, whatever the flag says:
    // a link whose handle is no reparse point is refused, never its target set.
    BY_HANDLE_FILE_INFORMATION opened;
    if ((named & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (!GetFileInformationByHandle(h, &opened) ||
         !(opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        error->code = ERROR_NOT_A_REPARSE_POINT;
        return tree_refused;
    }
    const unsigned long long ticks =
        static_cast<unsigned long long>(when.seconds + seconds_1601_to_1970) * ticks_per_second +
        static_cast<unsigned long long>(when.nanoseconds / 100);
    // Creation and access times are left exactly as they are.
    const FILETIME last_write = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(h, nullptr, nullptr, &last_write) != 0;
    error->code = set ? 0 : static_cast<int>(GetLastError());
    CloseHandle(h);
    return set ? tree_ok : tree_refused;
}

void tree_close(tree_dir *dir) noexcept
{
    if (dir->find != INVALID_HANDLE_VALUE)
        FindClose(dir->find);
    free(dir->path);
    free(dir);
}

bool tree_time_fits(tree_time when) noexcept
{
    // FILETIME counts 100 ns ticks from 1601 in 63 bits.
    return when.seconds >= -seconds_1601_to_1970 &&
           when.seconds <= INT64_MAX / ticks_per_second - seconds_1601_to_1970;
}

bool tree_name_byte_allowed(unsigned char byte) noexcept
{
    return byte != '\0' && byte != '/' && byte != '\\' && byte != ':';
}
