// The time lines of -L blocks as the image tools take them back; see
// time_lines.h.
#include "listing/time_lines.h"

#include <string.h>

#include "base/word_bytes.h"
#include "listing/listing_scan.h"

namespace
{

// Whether count raw values are a form's RAW: its number of parts, each
// within its limit.
bool within(const listing_time_form &form, const uint64_t *raw, int count)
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
bool read_short_raw(const char *p, const char *end, int parts, uint64_t *raw, int *count)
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
int short_form(const listing_time_fields &fields, const char *line, size_t length, uint64_t *raw,
               int *count)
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
        return read_short_raw(reading + f.reading_length + 1, line + length, f.parts, raw, count)
                   ? i
                   : -1;
    }
    return -1;
}

} // namespace

int take_time_field(const listing_time_fields &fields, char *line, size_t length, unsigned taken,
                    uint64_t raw[listing_raw_most], const char **refusal) noexcept
{
    listing_time t;
    t.raw[1] = t.raw[2] = 0; // what a RAW of fewer parts leaves
    int form = fields.short_forms ? short_form(fields, line, length, t.raw, &t.raw_count) : -1;
    if (form < 0) {
        const bool parsed = parse_time_line(line, length, &t);
        const bool ours = t.place != nullptr && strcmp(t.place, fields.place) == 0 &&
                          strcmp(t.field, fields.field) == 0;
        if (!parsed && !ours && t.place != nullptr) {
            *refusal = fields.unstored;
            return -1;
        }
        if (!parsed) {
            *refusal = "a malformed time line";
            return -1;
        }
        for (int i = 0; ours && form < 0 && i < fields.count; i++)
            if (strcmp(t.kind, fields.forms[i].kind) == 0)
                form = i;
        if (form < 0) {
            *refusal = fields.unstored;
            return -1;
        }
    }
    if (taken & 1u << form) {
        *refusal = "a time listed twice for its entry";
        return -1;
    }
    if (!within(fields.forms[form], t.raw, t.raw_count)) {
        *refusal = "a time its field cannot hold";
        return -1;
    }
    raw[0] = t.raw[0];
    raw[1] = t.raw[1];
    raw[2] = t.raw[2];
    return form;
}
