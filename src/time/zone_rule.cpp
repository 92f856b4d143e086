// glibc 2.36's reading of a POSIX TZ rule (time/tzset.c) up to its dates,
// and its use of posixrules for a rule without dates (time/tzfile.c).
#include "time/zone_rule.h"

#include <ctype.h>
#include <limits.h>

namespace
{

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Three letters or more, or three or more of letters, digits and signs in <>.
bool read_name(const char **text)
{
    const char *p = *text;
    while (is_alpha(*p))
        p++;
    if (p - *text < 3) {
        p = *text;
        if (*p++ != '<')
            return false;
        const char *start = p;
        while (is_alpha(*p) || isdigit(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-')
            p++;
        if (*p++ != '>' || p - 1 - start < 3)
            return false;
    }
    *text = p;
    return true;
}

// One %hu of scanf: blanks, a sign, digits; the value cut to 16 bits.
bool scan_short(const char **text, unsigned *value)
{
    const char *p = *text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned long n = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        n = n > (ULONG_MAX - 9) / 10 ? ULONG_MAX : n * 10 + (*p - '0');
    *value = static_cast<unsigned short>(negative ? 0 - n : n);
    *text = p;
    return true;
}

// hh[:mm[:ss]] as glibc reads an offset: each field capped, the text
// consumed up to the last field read. False when no hour is there.
bool read_clock(const char **text, long *seconds)
{
    unsigned h, m = 0, s = 0;
    const char *p = *text;
    if (!scan_short(&p, &h))
        return false;
    *text = p;
    if (*p == ':' && (p++, scan_short(&p, &m))) {
        *text = p;
        if (*p == ':' && (p++, scan_short(&p, &s)))
            *text = p;
    }
    *seconds = (s > 59 ? 59 : s) + (m > 59 ? 59 : m) * 60L + (h > 24 ? 24 : h) * 3600L;
    return true;
}

// The offset after a name, seconds east (the text counts west). A daylight
// time without one is an hour ahead of standard time.
bool read_offset(const char **text, bool daylight, zone_rule *rule)
{
    const char *p = *text;
    if (!daylight && *p != '+' && *p != '-' && !isdigit(static_cast<unsigned char>(*p)))
        return false;
    long sign = -1;
    if (*p == '-' || *p == '+')
        sign = *p++ == '-' ? 1 : -1;
    *text = p;
    long seconds;
    if (!read_clock(text, &seconds)) {
        if (!daylight)
            return false;
        rule->daylight = rule->standard + 3600;
        return true;
    }
    (daylight ? rule->daylight : rule->standard) = sign * seconds;
    return true;
}

// Text written into a bounded buffer; the count runs on past its end, so
// one check at the end tells whether it all fits.
struct text_out {
    char *text;
    size_t size, length;
};

void put(text_out &out, const char *s)
{
    for (; *s != '\0'; s++, out.length++)
        if (out.length < out.size)
            out.text[out.length] = *s;
}

// A number not below 0 in decimal, zeros before it up to width digits.
void put_number(text_out &out, long n, int width)
{
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    do
        *--p = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (digits + sizeof digits - 1 - p < width)
        *--p = '0';
    put(out, p);
}

// A POSIX offset for an offset east: the sign counts west.
void put_clock(text_out &out, long east)
{
    const long west = -east;
    const long a = west < 0 ? -west : west;
    put(out, west < 0 ? "-" : "+");
    put_number(out, a / 3600, 1);
    put(out, ":");
    put_number(out, a / 60 % 60, 2);
    put(out, ":");
    put_number(out, a % 60, 2);
}

// A transition moved by shift seconds, held at the ends of time: a file
// under TZDIR may put one there.
int64_t moved(int64_t at, int64_t shift)
{
    if (shift > 0 && at > INT64_MAX - shift)
        return INT64_MAX;
    if (shift < 0 && at < INT64_MIN - shift)
        return INT64_MIN;
    return at + shift;
}

} // namespace

zone_rule zone_rule_read(const char *text) noexcept
{
    zone_rule rule = {zone_rule_none, 0, 0};
    if (!read_name(&text) || !read_offset(&text, false, &rule)) {
        rule.standard = 0;
        return rule;
    }
    rule.daylight = rule.standard;
    if (*text == '\0') {
        rule.kind = zone_rule_fixed;
        return rule;
    }
    rule.kind = zone_rule_dated;
    if (!read_name(&text))
        return rule;
    read_offset(&text, true, &rule); // a daylight time always has one
    if (*text == '\0' || (text[0] == ',' && text[1] == '\0'))
        rule.kind = zone_rule_dateless;
    return rule;
}

bool zone_rule_text(const zone_rule &rule, char *text, size_t size) noexcept
{
    if (rule.kind == zone_rule_dated || size == 0)
        return false;
    text_out out = {text, size, 0};
    if (rule.kind == zone_rule_none) {
        put(out, "UTC0");
    } else {
        put(out, "STD");
        put_clock(out, rule.standard);
        if (rule.kind == zone_rule_dateless) {
            put(out, "DST");
            put_clock(out, rule.daylight);
            put(out, ",M3.2.0/2,M11.1.0/2");
        }
    }
    if (out.length >= size)
        return false;
    text[out.length] = '\0';
    return true;
}

bool zone_table_build(const tz_file &rules, const zone_rule &rule, zone_change *changes,
                      zone_table *table) noexcept
{
    if (rules.type_count < 2)
        return false;
    // glibc moves the times by the file's last standard offset, and by the
    // daylight offset it kept from the last such load: none yet in a
    // process, so 0 (time/tzfile.c, __tzfile_read and __tzfile_default).
    long file_standard = rules.transition_count == 0 ? tz_file_type_at(rules, 0).offset : 0;
    for (size_t i = rules.transition_count; i-- > 0;) {
        const tz_file_type type = tz_file_type_at(rules, rules.type_of[i]);
        if (!type.is_dst) {
            file_standard = type.offset;
            break;
        }
    }
    const long file_daylight = 0;
    bool was_dst = false;
    for (size_t i = 0; i < rules.transition_count; i++) {
        const tz_file_type type = tz_file_type_at(rules, rules.type_of[i]);
        int64_t at = tz_file_transition(rules, i);
        if (!type.is_ut) // a time in UTC stays; a local one moves with the offset it was in
            at = moved(at, was_dst && !type.is_std ? int64_t{rule.daylight} - file_daylight
                                                   : int64_t{rule.standard} - file_standard);
        was_dst = type.is_dst;
        changes[i] = {at, type.is_dst ? rule.daylight : rule.standard};
    }
    *table = {changes, rules.transition_count, rule.standard, rules.footer != nullptr};
    return true;
}

zone_reading zone_table_offset(const zone_table &table, int64_t when, long *offset) noexcept
{
    // Before the first transition, or with none: standard time.
    if (table.count == 0 || when < table.changes[0].at) {
        *offset = table.standard;
        return zone_read_offset;
    }
    if (when >= table.changes[table.count - 1].at) {
        if (table.footer_after_last)
            return zone_read_by_footer;
        *offset = table.changes[table.count - 1].offset;
        return zone_read_offset;
    }
    // The last transition at or before when.
    size_t lo = 0, hi = table.count - 1;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (when < table.changes[mid].at ? hi : lo) = mid;
    }
    *offset = table.changes[lo].offset;
    return zone_read_offset;
}
