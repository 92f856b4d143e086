// Disk images through the Windows file services, names in UTF-16. Only
// image files: devices and \\.\ names are refused, and an image that
// another program has open for writing is not edited under it.
#include "sys/image_access.h"

#include <windows.h>

namespace
{

// The first length bytes of name in UTF-16, up to the longest Windows
// takes; false when longer or not UTF-8. One buffer: a run opens one image.
bool widen(const char *name, size_t length, const wchar_t **wide)
{
    static wchar_t buffer[32768];
    const int most = static_cast<int>(sizeof buffer / sizeof buffer[0]) - 1;
    if (length == 0 || length > static_cast<size_t>(most))
        return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                                      buffer, most);
    if (n <= 0)
        return false;
    buffer[n] = L'\0';
    *wide = buffer;
    return true;
}

bool separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// \\.\X:, \\.\PhysicalDrive0, \\?\Volume{...} and \\?\GLOBALROOT\... are
// volumes, disks and devices, never image files, whichever slashes they
// are written with; \\?\ before a drive or a UNC path names a file.
bool device_name(const wchar_t *name)
{
    if (!separator(name[0]) || !separator(name[1]) || !separator(name[3]))
        return false;
    if (name[2] == L'.')
        return true;
    if (name[2] != L'?')
        return false;
    const wchar_t *rest = name + 4;
    const bool drive = letter(rest[0]) && rest[1] == L':';
    const bool unc = (rest[0] | 0x20) == L'u' && (rest[1] | 0x20) == L'n' &&
                     (rest[2] | 0x20) == L'c' && separator(rest[3]);
    return !drive && !unc;
}

image_result refuse(sys_error *error, DWORD code)
{
    error->code = static_cast<int>(code);
    return image_cannot_open;
}

// ReadFile and WriteFile alike: the whole length at offset, in pieces a
// DWORD can count. The offset is set by a seek, not passed in an
// OVERLAPPED: for a call with one, wine asks its server to queue a
// completion (two round trips to another process per call), which made a
// walk of a deep tree cost 80 times as much as on Linux.
template <typename Byte, typename Call>
image_result transfer_all(const image_file &image, uint64_t offset, Byte *p, size_t length,
                          Call call)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (length > 0 && !SetFilePointerEx(image.handle, at, nullptr, FILE_BEGIN))
        return image_failed;
    while (length > 0) {
        const DWORD want = length < 0x40000000 ? static_cast<DWORD>(length) : 0x40000000;
        DWORD done = 0;
        if (!call(image.handle, p, want, &done, nullptr) || done == 0)
            return image_failed;
        p += done;
        length -= done;
    }
    return image_ok;
}

} // namespace

image_result open_image(const char *name, size_t length, bool writable, image_file *image,
                        sys_error *error) noexcept
{
    const wchar_t *wide;
    if (!widen(name, length, &wide))
        return refuse(error, ERROR_INVALID_NAME);
    if (device_name(wide))
        return refuse(error, ERROR_NOT_SUPPORTED);
    // The read-only attribute is the rule, even where the system (wine as
    // root) would let a write open through.
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return refuse(error, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse(error, ERROR_DIRECTORY);
    if (writable && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return image_read_only;
    // Writing shares only reading: an emulator with the image open for
    // writing keeps it, and none can start writing while we do.
    const DWORD share =
        writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE h = CreateFileW(wide, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                 share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? image_in_use
                                                         : refuse(error, GetLastError());
    // Devices (NUL, COM1) and pipes open, but have no file information.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return refuse(error, ERROR_NOT_SUPPORTED);
    }
    image->handle = h;
    image->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    image->write_limit = writable ? UINT64_MAX : 0; // Windows limits no file's size
    return image_ok;
}

image_result read_image(const image_file &image, uint64_t offset, void *buffer,
                        size_t length) noexcept
{
    return transfer_all(image, offset, static_cast<unsigned char *>(buffer), length, ReadFile);
}

image_result write_image(const image_file &image, uint64_t offset, const void *data,
                         size_t length) noexcept
{
    if (length > image.write_limit || offset > image.write_limit - length)
        return image_failed;
    return transfer_all(image, offset, static_cast<const unsigned char *>(data), length, WriteFile);
}

image_result sync_image(const image_file &image) noexcept
{
    return FlushFileBuffers(image.handle) ? image_ok : image_failed;
}

void close_image(const image_file &image) noexcept
{
    CloseHandle(image.handle);
}
