// FILE@@OFFSET split and its offset read, as mtools writes them; see
// image_name.h. No system calls.
#include "formats/image_name.h"

#include <string.h>

namespace
{

// Turns an image name into the length of its file part and a byte offset. split_image_name finds
// the separator and passes the text after it to read_offset, which gathers digits through
// digit_value and scales the number by unit_shift.
int digit_value(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The shift a unit letter stands for; -1 for none.
int unit_shift(char c)
{
    switch (c) {
    case 's':
    case 'S':
        return 9;
    case 'k':
    case 'K':
        return 10;
    case 'm':
    case 'M':
        return 20;
    case 'g':
    case 'G':
        return 30;
    default:
        return -1;
    }
}

bool read_offset(const char *text, uint64_t *offset)
{
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    uint64_t value = 0;
    const char *p = text;
    for (int d; (d = digit_value(*p, base)) >= 0; p++) {
        // Tested before the multiplication, since a wrapped value could no longer be told from a
        // valid one.
        if (value > (UINT64_MAX - static_cast<unsigned>(d)) / base)
            return false;
        value = value * base + static_cast<unsigned>(d);
    }
    if (p == text)
        return false; // no digits
    if (*p != '\0') {
        const int shift = unit_shift(*p);
        // The unit must end the text, and the shift may lose no high bits: "0x10k" gives 16 << 10
        // = 16384.
        if (shift < 0 || p[1] != '\0' || value > UINT64_MAX >> shift)
            return false;
        value <<= shift;
    }
    *offset = value;
    return true;
}

} // namespace

bool split_image_name(const char *name, size_t *length, uint64_t *offset) noexcept
{
    const char *at = nullptr;
    // Runs on to the end so that the last pair wins, overlapping ones included: "a@@@5" gives
    // length 2 and offset 5.
    for (const char *p = name; p[0] != '\0'; p++)
        if (p[0] == '@' && p[1] == '@')
            at = p;
    *length = at != nullptr ? static_cast<size_t>(at - name) : strlen(name);
    *offset = 0;
    return at == nullptr || read_offset(at + 2, offset);
}
