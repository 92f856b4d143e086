// File date and time through the Windows file services, names in UTF-16.
#include "sys/file_stamp_access.h"

#include "filetime.h"
#include "time/local_time.h"

namespace
{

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

} // namespace

file_result open_for_stamp(const char *name, stamp_file *file) noexcept
{
    const wchar_t *wide = widen(name);
    if (wide == nullptr)
        return file_cannot_open;
    // Never create; share everything, so no other program is disturbed.
    const HANDLE h =
        CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return file_cannot_open;
    // The read-only attribute is the rule, even where the system (wine as
    // root) would let the write open through.
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_information(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        CloseHandle(h);
        return file_cannot_open;
    }
    file->handle = h;
    return file_ok;
}

file_result apply_file_stamp(stamp_file file, file_stamp stamp) noexcept
{
    const time_t when = stamp_to_time(stamp);
    if (when == static_cast<time_t>(-1))
        return file_refused;
    // Creation and access times are left exactly as they are.
    const FILETIME last_write = filetime_from_time(when);
    return SetFileTime(file.handle, nullptr, nullptr, &last_write) ? file_ok : file_refused;
}

file_result close_stamp_file(stamp_file file) noexcept
{
    return CloseHandle(file.handle) ? file_ok : file_failed;
}

file_result read_file_stamp(const char *name, file_stamp *stamp, sys_error *error) noexcept
{
    const wchar_t *wide = widen(name);
    if (wide == nullptr) {
        error->code = ERROR_INVALID_NAME;
        return file_cannot_read;
    }
    // Only reads: attributes are enough, and directories open as stat has them.
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error->code = static_cast<int>(GetLastError());
        return file_cannot_read;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool is_file = file_information(h, &info);
    CloseHandle(h);
    if (!is_file) {
        error->code = ERROR_NOT_SUPPORTED;
        return file_cannot_read;
    }
    return stamp_from_time(time_from_filetime(info.ftLastWriteTime), stamp) ? file_ok
                                                                            : file_out_of_range;
}
