// Reading IMAGE or FILE@@OFFSET; see image_name.h.
#include "formats/image_name.h"

#include <string.h>

bool split_image_name(const char *image_name, size_t *length, uint64_t *start) noexcept
{
    const char *at = nullptr;
    for (const char *p = image_name; p[0] != '\0'; p++)
        if (p[0] == '@' && p[1] == '@')
            at = p;
    *length = at != nullptr ? static_cast<size_t>(at - image_name) : strlen(image_name);
    *start = 0;
    if (at == nullptr)
        return true;
    const char *digits = at + 2;
    if (*digits == '\0')
        return false;
    for (; *digits != '\0'; digits++) {
        if (*digits < '0' || *digits > '9' || *start > (UINT64_MAX - 9) / 10)
            return false;
        *start = *start * 10 + static_cast<uint64_t>(*digits - '0');
    }
    return true;
}
