// The time lines of -L blocks as the image tools take them back: the
// forms -L writes for nearly every stored time, read straight from the
// bytes a reader holds, and one time line of a FAT or exFAT entry read
// against the table of the fields that entry stores.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "listing/listing_reader.h"
#include "listing/listing_scan.h"

// The READING that -L writes for a field's RAW (raw values within the
// field's limits), NUL-terminated in text: its length.
constexpr int listing_reading_size = 64;
using listing_reading = size_t (*)(const uint64_t *raw,
                                   char (&text)[listing_reading_size]) noexcept;

// Whether the bytes at reading, as many as the form's reading length, are
// what its reading makes of RAW (within the field's limits), without
// making the text, and without making a date again where RAW is the
// NUMBER known holds (mostly the entry line's of the block): for a form
// whose readings -r meets on nearly every line.
using listing_reading_match = bool (*)(const uint64_t *raw, const char *reading,
                                       const listing_number_date &known) noexcept;
constexpr listing_number_date listing_no_date = {listing_no_number, {}}; // none known

// RAW's first integer as the words of a stamp, for a matcher (the number's
// 32 bits, as stamp_from_number splits them).
inline file_stamp raw_stamp(uint64_t raw) noexcept
{
    return {static_cast<uint16_t>(raw), static_cast<uint16_t>(raw >> 16)};
}

// The date of RAW's stamp with extra_seconds added, as -l prints it: the
// one known where RAW is its NUMBER and no second is added.
inline listing_date raw_date(uint64_t raw, int extra_seconds,
                             const listing_number_date &known) noexcept
{
    return raw == known.number && extra_seconds == 0
               ? known.date
               : listing_date_of(raw_stamp(raw), extra_seconds);
}

// A field's time line as -L writes it: "<TAB>PLACE<TAB>FIELD<TAB>KIND<TAB>"
// (lead), a READING of reading_length bytes for a time in range (0: no
// length known, and no line read in this form), as reading makes it from
// RAW (and matches checks it, where not null), a tab, and RAW of parts
// decimal integers, each at most its most.
struct listing_time_form {
    const char *lead;
    size_t lead_length;
    const char *kind; // KIND alone, as the line's own reading matches it
    listing_reading reading;
    listing_reading_match matches;
    size_t reading_length;
    int parts;
    uint64_t most[listing_raw_most];
};

template <size_t size>
constexpr listing_time_form time_form(const char (&lead)[size], const char *kind,
                                      listing_reading reading, listing_reading_match matches,
                                      size_t reading_length, int parts, uint64_t most0,
                                      uint64_t most1 = 0, uint64_t most2 = 0)
{
    return {lead, size - 1, kind, reading, matches, reading_length, parts, {most0, most1, most2}};
}

// Whether a READING of length bytes agrees with RAW: '-' (not compared),
// or byte for byte what the form's reading makes of RAW.
[[nodiscard]] inline bool reading_agrees(const listing_time_form &form, const uint64_t *raw,
                                         const char *reading, size_t length,
                                         const listing_number_date &known) noexcept
{
    if (length == 1 && reading[0] == '-')
        return true;
    if (form.matches != nullptr && length == form.reading_length)
        return form.matches(raw, reading, known);
    char text[listing_reading_size];
    return form.reading(raw, text) == length && words_equal(text, reading, length);
}

// What a line read straight from the bytes is checked against besides
// its own RAW: a NUMBER and its date made before (its block's entry
// line's, mostly), and the lines of its block taken before it (the bit of
// each form taken), whose readings agreed with their RAW. A line of a form
// that makes the same readings as one of them, with the same RAW, agrees
// where its reading is the same bytes: -L repeats a time in each place
// that stores it.
template <int count> struct listing_lines_checked {
    const listing_number_date *known;
    unsigned taken;
    const char *reading[count];
    uint64_t raw[count][listing_raw_most];
};

// The other forms among count whose readings are those of forms[i], as
// bits.
template <const listing_time_form *forms, int count> constexpr unsigned same_readings(int i)
{
    static_assert(count <= 32, "one bit a form");
    unsigned bits = 0;
    for (int k = 0; k < count; k++)
        if (k != i && forms[k].reading == forms[i].reading &&
            forms[k].matches == forms[i].matches &&
            forms[k].reading_length == forms[i].reading_length)
            bits |= 1u << k;
    return bits;
}

// Whether any two of count forms make the same readings: only then are
// the lines taken before kept.
template <const listing_time_form *forms, int count> constexpr bool readings_shared()
{
    for (int i = 0; i < count; i++)
        if (same_readings<forms, count>(i) != 0)
            return true;
    return false;
}

// One line at p (before end) in forms[i], read with its lengths known
// when compiled: past its end, RAW in raw, where it is that form, RAW is
// within the form's limits and the reading agrees with it; null
// otherwise (left to the line's own reading, which refuses a reading
// that disagrees).
template <const listing_time_form *forms, int count, int i>
inline const char *time_line_of_form(const char *p, const char *end, uint64_t *raw,
                                     const listing_lines_checked<count> &checked) noexcept
{
    constexpr listing_time_form f = forms[i];
    static_assert(f.reading_length >= 8, "time_line_at reads a reading of 8 bytes or more");
    constexpr unsigned same = same_readings<forms, count>(i);
    const char *const reading = p + f.lead_length;
    p = time_line_at(p, end, f.lead, f.lead_length, f.reading_length, f.parts, f.matches != nullptr,
                     raw);
    if (p == nullptr)
        return nullptr;
    for (int k = 0; k < f.parts; k++)
        if (raw[k] > f.most[k])
            return nullptr;
    if constexpr (same != 0) {
        for (unsigned b = same & checked.taken; b != 0; b &= b - 1) {
            const int before = __builtin_ctz(b);
            bool repeated = true;
            for (int k = 0; k < f.parts; k++)
                repeated = repeated && raw[k] == checked.raw[before][k];
            if (repeated)
                return words_equal(reading, checked.reading[before], f.reading_length) ? p
                                                                                       : nullptr;
        }
    }
    return reading_agrees(f, raw, reading, f.reading_length, *checked.known) ? p : nullptr;
}

// The same for the form picked at run time.
template <const listing_time_form *forms, int count, int i = 0>
inline const char *time_line_in_form(int form, const char *p, const char *end, uint64_t *raw,
                                     const listing_lines_checked<count> &checked) noexcept
{
    if constexpr (i == count)
        return nullptr;
    else
        return form == i ? time_line_of_form<forms, count, i>(p, end, raw, checked)
                         : time_line_in_form<forms, count, i + 1>(form, p, end, raw, checked);
}

// A line at p of form, with RAW raw, taken: one the next are checked
// against.
template <const listing_time_form *forms, int count>
inline void line_taken(listing_lines_checked<count> *checked, int form, const char *p,
                       const uint64_t *raw) noexcept
{
    if constexpr (!readings_shared<forms, count>())
        return;
    checked->taken |= 1u << form;
    checked->reading[form] = p + forms[form].lead_length;
    for (int k = 0; k < forms[form].parts; k++)
        checked->raw[form][k] = raw[k];
}

// The lines from *p on that are in forms[i], forms[i + 1] and so on, as
// -L writes a block, each handed to take: how many forms were taken in
// that order (count for all), *p past the last line taken, and *declined
// where take declined the line after it.
template <const listing_time_form *forms, int count, int i = 0, typename Take>
inline int take_in_order(const char **p, const char *end, listing_lines_checked<count> *checked,
                         Take &take, bool *declined) noexcept
{
    if constexpr (i == count) {
        return count;
    } else {
        uint64_t raw[listing_raw_most];
        const char *next = time_line_of_form<forms, count, i>(*p, end, raw, *checked);
        if (next == nullptr)
            return i;
        if (!take(i, raw)) {
            *declined = true;
            return i;
        }
        line_taken<forms, count>(checked, i, *p, raw);
        *p = next;
        return take_in_order<forms, count, i + 1>(p, end, checked, take, declined);
    }
}

// The time lines from the reader's place on that are in one of count
// forms (each with a reading length of 8 bytes or more), taken straight
// from the bytes it holds: each line tried against the forms from the one
// after the last line's (as -L writes them in that order, which is tried
// first, form by form), and handed to take(form, raw), up to the first
// line of any other form or one take declines (false, with nothing
// changed), which is left for the line's own reading. The reader moves
// past the lines taken. Inline, as -r asks it of nearly every block.
template <const listing_time_form *forms, int count, typename Take>
inline void take_time_lines_at(listing_reader *reader, Take take) noexcept
{
    const char *start;
    const size_t held = buffered_listing(reader, &start);
    const char *const end = start + held;
    const char *p = start;
    bool declined = false;
    listing_lines_checked<count> checked;
    checked.known = &reader->known_date;
    checked.taken = 0;
    int form = take_in_order<forms, count>(&p, end, &checked, take, &declined);
    uint64_t lines = static_cast<uint64_t>(form);
    form = form == count ? 0 : form;
    while (!declined && p < end && *p == '\t') {
        uint64_t raw[listing_raw_most];
        const char *next = time_line_in_form<forms, count>(form, p, end, raw, checked);
        for (int tried = 1; next == nullptr && tried < count; tried++) {
            form = form + 1 == count ? 0 : form + 1;
            next = time_line_in_form<forms, count>(form, p, end, raw, checked);
        }
        if (next == nullptr || !take(form, raw))
            break;
        line_taken<forms, count>(&checked, form, p, raw);
        lines++;
        p = next;
        form = form + 1 == count ? 0 : form + 1;
    }
    skip_listing_lines(reader, static_cast<size_t>(p - start), lines);
}

// The fields an entry of a file system stores: every time line of its
// blocks names place and field, and one of the forms' kinds.
struct listing_time_fields {
    const char *place; // "entry"
    const char *field; // "dos", "exfat"
    const listing_time_form *forms;
    int count;
    bool short_forms; // some form has a reading length, to be read in that form first
};

// Whether count raw values are a form's RAW: its number of parts, each
// within its limit.
inline bool time_form_within(const listing_time_form &form, const uint64_t *raw, int count)
{
    if (count != form.parts)
        return false;
    for (int k = 0; k < count; k++)
        if (raw[k] > form.most[k])
            return false;
    return true;
}

// RAW's decimal parts from p to end, the line's NUL, joined by '/', at most
// parts of them and each of at most 19 digits; false for anything else.
inline bool read_short_time_raw(const char *p, const char *end, int parts, uint64_t *raw,
                                int *count)
{
    *count = 0;
    while (*count < parts) {
        uint64_t v;
        const size_t n = listing_digit_run(p, &v);
        if (n == 0 || n > listing_digits_most)
            return false;
        p += n;
        raw[(*count)++] = v;
        if (p == end)
            return true;
        if (*p++ != '/')
            return false;
    }
    return false;
}

// A time line in the form -L writes for a time in range, read without the
// general split, as nearly every line of a saved listing is: the form, or
// -1 for any other line, which parse_time_line reads.
inline int short_time_form(const listing_time_fields &fields, const char *line, size_t length,
                           uint64_t *raw, int *count)
{
    for (int i = 0; i < fields.count; i++) {
        const listing_time_form &f = fields.forms[i];
        if (f.reading_length == 0 || length < f.lead_length + f.reading_length + 2 ||
            !words_equal(line, f.lead, f.lead_length))
            continue;
        const char *reading = line + f.lead_length;
        if (reading[f.reading_length] != '\t' ||
            !no_tab_nul_or_line_feed(reading, f.reading_length))
            return -1;
        return read_short_time_raw(reading + f.reading_length + 1, line + length, f.parts, raw,
                                   count)
                   ? i
                   : -1;
    }
    return -1;
}

// One time line of the block of an entry whose fields taken so far are
// the bits of taken (bit i for forms[i]): the field it fills, with its RAW
// in raw; listing_time_foreign for a line of a PLACE, FIELD and KIND that
// no entry of the file system stores (another tool's, passed over); or -1
// with *refusal saying why the line is refused (a malformed line, a field
// listed twice, a value its field cannot hold, a READING that is not what
// RAW reads as). With short_forms, a line in a form with a reading length
// is read in that form first. raw[i] past the field's parts is not a
// value. Inline, so that a tool's table known when compiled is read as
// constants.
constexpr int listing_time_foreign = -2;
[[nodiscard]] inline int take_time_field(const listing_time_fields &fields, char *line,
                                         size_t length, unsigned taken,
                                         uint64_t raw[listing_raw_most],
                                         const char **refusal) noexcept
{
    listing_time t;
    t.raw[1] = t.raw[2] = 0; // what a RAW of fewer parts leaves
    int form = fields.short_forms ? short_time_form(fields, line, length, t.raw, &t.raw_count) : -1;
    if (form >= 0) {
        t.reading = line + fields.forms[form].lead_length;
        t.reading_length = fields.forms[form].reading_length;
    } else {
        const bool parsed = parse_time_line(line, length, &t);
        const bool ours = t.place != nullptr && strcmp(t.place, fields.place) == 0 &&
                          strcmp(t.field, fields.field) == 0;
        // Another tool's time (of a field this file system never has),
        // whose RAW may be no list of integers: passed over.
        if (!parsed && !ours && t.place != nullptr)
            return listing_time_foreign;
        if (!parsed) {
            *refusal = "a malformed time line";
            return -1;
        }
        for (int i = 0; ours && form < 0 && i < fields.count; i++)
            if (strcmp(t.kind, fields.forms[i].kind) == 0)
                form = i;
        if (form < 0)
            return listing_time_foreign;
    }
    if (taken & 1u << form) {
        *refusal = "a time listed twice for its entry";
        return -1;
    }
    if (!time_form_within(fields.forms[form], t.raw, t.raw_count)) {
        *refusal = "a time its field cannot hold";
        return -1;
    }
    if (!reading_agrees(fields.forms[form], t.raw, t.reading, t.reading_length, listing_no_date)) {
        *refusal = listing_reading_disagrees;
        return -1;
    }
    raw[0] = t.raw[0];
    raw[1] = t.raw[1];
    raw[2] = t.raw[2];
    return form;
}
