// Windows' error codes, as the C runtime's texts for the nearest errno:
// the one place where Windows' codes are mapped.
#include "sys/sys_error.h"

#include <errno.h>
#include <string.h>
#include <windows.h>

const char *sys_error_text(sys_error error) noexcept
{
    switch (static_cast<DWORD>(error.code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return strerror(EACCES);
    case ERROR_NOT_SUPPORTED: // a device or pipe, which has no file information
        return strerror(ENODEV);
    case ERROR_DIRECTORY: // a directory where a file was asked for
        return strerror(EISDIR);
    case ERROR_NOT_A_REPARSE_POINT: // a link's own time, which the system will not set
        return strerror(EPERM);
    default:
        return strerror(EIO);
    }
}
