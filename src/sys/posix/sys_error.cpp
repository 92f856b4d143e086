// Errors as POSIX systems report them: errno, and the C library's text.
#include "sys/sys_error.h"

#include <string.h>

const char *sys_error_text(sys_error error) noexcept
{
    return strerror(error.code);
}
