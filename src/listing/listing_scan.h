// The readings of a listing's bytes that the room's own modules share
// (the reader and the time lines), inline as -r asks them of nearly every
// line: not for the programs, which take lines through listing_reader.h,
// restore_loop.h and time_lines.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/word_bytes.h"

// The run of ASCII digits at p, which ends at a byte that is no digit (a
// line's NUL, at the latest): its length, and *value its value while the
// length is at most listing_digits_most.
constexpr size_t listing_digits_most = 19; // each fits 64 bits
[[nodiscard]] size_t listing_digit_run(const char *p, uint64_t *value) noexcept;

// Likewise for the run at p before end, eight digits at a time where
// eight bytes are there; a length past listing_digits_most says only that
// the run is longer.
inline size_t listing_digits_before(const char *p, const char *end, uint64_t *value) noexcept
{
    uint64_t v = 0;
    size_t n = 0;
    while (n <= listing_digits_most && end - (p + n) >= 8) {
        uint64_t part;
        static constexpr uint64_t scale[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};
        const int count = word_digits(word_load(p + n), &part);
        v = v * scale[count] + part;
        n += static_cast<size_t>(count);
        if (count < 8) {
            *value = v;
            return n;
        }
    }
    for (; n <= listing_digits_most && p + n < end && p[n] >= '0' && p[n] <= '9'; n++)
        v = v * 10 + static_cast<unsigned>(p[n] - '0');
    *value = v;
    return n;
}

// Whether none of n bytes (at least 8) is a tab, a NUL or a line feed,
// eight at a time: a line handed out holds no line feed, the bytes the
// reader holds after it may.
inline bool no_tab_nul_or_line_feed(const char *p, size_t n) noexcept
{
    uint64_t found = 0;
    for (size_t at = 0;; at = at + 8 < n - 8 ? at + 8 : n - 8) {
        const uint64_t w = word_load(p + at);
        found |= word_bytes_of(w, 0) | word_bytes_of(w, '\t') | word_bytes_of(w, '\n');
        if (at == n - 8)
            return found == 0;
    }
}

// One time line at p, before end (bytes the reader holds), as -L writes
// nearly every one: lead (its tab and first three words, each with the
// tab after it), a reading of reading_length bytes (at least 8) with no
// tab in it, a tab, and RAW of parts decimal parts of at most 19 digits,
// ended by LF or CR LF: past its end, with RAW in raw; null for any other
// line, which parse_time_line then reads. Where the caller compares the
// reading byte for byte with a text that holds no tab, NUL or line feed
// (compared), its bytes are not scanned for them here.
inline const char *time_line_at(const char *p, const char *end, const char *lead,
                                size_t lead_length, size_t reading_length, int parts, bool compared,
                                uint64_t *raw) noexcept
{
    if (static_cast<size_t>(end - p) < lead_length + reading_length + 3 ||
        !words_equal(p, lead, lead_length))
        return nullptr;
    const char *reading = p + lead_length;
    if (!compared && !no_tab_nul_or_line_feed(reading, reading_length))
        return nullptr;
    p = reading + reading_length;
    if (*p++ != '\t')
        return nullptr;
    for (int k = 0; k < parts; k++) {
        if (k > 0 && (p == end || *p++ != '/'))
            return nullptr;
        uint64_t v;
        const size_t n = listing_digits_before(p, end, &v);
        if (n == 0 || n > listing_digits_most)
            return nullptr;
        p += n;
        raw[k] = v;
    }
    if (p < end && *p == '\r')
        p++;
    return p < end && *p == '\n' ? p + 1 : nullptr;
}
