// File date and time through the Windows file services, names in UTF-16.
#include "sys/file_stamp_access.h"

#include <errno.h>

#include "filetime.h"
#include "time/local_time.h"

namespace
{

// Windows handles carry 32 significant bits, even in 64-bit processes, so
// they travel safely as an int and sign-extend back.
int int_from_handle(HANDLE h)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

HANDLE handle_from_int(int handle)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

// The name in UTF-16, up to the longest Windows takes; null when it is
// longer or not UTF-8. One buffer: a run converts one name.
const wchar_t *widen(const char *name)
{
    static wchar_t wide[32768];
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide,
                                      static_cast<int>(sizeof wide / sizeof wide[0]));
    return n > 0 ? wide : nullptr;
}

// Devices (NUL, CON, COM1) and pipes open, but have no file information.
// GetFileType would tell as well, but under wine it reads the file and
// moves its access time.
bool file_information(HANDLE h, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileInformationByHandle(h, info) != 0;
}

void set_errno_from_last_error()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    default:
        errno = EIO;
    }
}

} // namespace

int open_for_stamp(const char *name) noexcept
{
    const wchar_t *wide = widen(name);
    if (wide == nullptr)
        return -1;
    // Never create; share everything, so no other program is disturbed.
    const HANDLE h =
        CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // The read-only attribute is the rule, even where the system (wine as
    // root) would let the write open through.
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_information(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        CloseHandle(h);
        return -1;
    }
    return int_from_handle(h);
}

int apply_file_stamp(int handle, file_stamp stamp) noexcept
{
    const time_t when = stamp_to_time(stamp);
    if (when == static_cast<time_t>(-1))
        return -1;
    // Creation and access times are left exactly as they are.
    const FILETIME last_write = filetime_from_time(when);
    return SetFileTime(handle_from_int(handle), nullptr, nullptr, &last_write) ? 0 : -1;
}

int close_stamp_file(int handle) noexcept
{
    return CloseHandle(handle_from_int(handle)) ? 0 : -1;
}

int stamp_of_file(const char *name, file_stamp *stamp) noexcept
{
    const wchar_t *wide = widen(name);
    if (wide == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // Only reads: attributes are enough, and directories open as stat has them.
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool is_file = file_information(h, &info);
    CloseHandle(h);
    if (!is_file) {
        errno = ENODEV;
        return -1;
    }
    return stamp_from_time(time_from_filetime(info.ftLastWriteTime), stamp) == 0 ? 0 : -2;
}
