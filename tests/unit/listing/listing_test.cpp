// The escaping of names in listings: every byte at every place of a name,
// eight bytes at a time or one, against the rule written out byte by
// byte, and read back by the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "time/stamp_text.h"

namespace
{

std::string escaped_by_rule(const std::string &name, bool escape_slash)
{
    std::string out;
    int surrogate_bytes = 0; // of an unpaired surrogate's three (ED A0-BF xx) yet to come
    for (size_t i = 0; i < name.size(); i++) {
        const char ch = name[i];
        const auto c = static_cast<unsigned char>(ch);
        if (surrogate_bytes == 0 && c == 0xED && i + 2 < name.size() &&
            (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0xA0)
            surrogate_bytes = 3;
        if (surrogate_bytes > 0) {
            surrogate_bytes--;
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + (c >> 3 & 7));
            out += static_cast<char>('0' + (c & 7));
        } else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F || (c == '/' && escape_slash)) {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + (c >> 3 & 7));
            out += static_cast<char>('0' + (c & 7));
        } else
            out += ch;
    }
    return out;
}

// Through buffers of exactly the name's size and the room it is given, so
// that a sanitizer build sees a read or a write past either.
std::string escaped(const std::string &name, bool escape_slash)
{
    const std::unique_ptr<char[]> in(new char[name.size()]);
    const std::unique_ptr<char[]> out(new char[escaped_room(name.size())]);
    memcpy(in.get(), name.data(), name.size());
    return {out.get(), escape_name(in.get(), name.size(), escape_slash, out.get())};
}

TEST(listing, every_byte_at_every_place_is_escaped_by_the_rule)
{
    for (const bool escape_slash : {false, true})
        for (int c = 0; c < 256; c++)
            for (const size_t length : {1u, 7u, 8u, 9u, 17u, 24u})
                for (size_t at = 0; at < length; at++) {
                    std::string name(length, 'a');
                    name[at] = static_cast<char>(c);
                    // Another byte that needs an escape later in the word.
                    if (at + 2 < length)
                        name[at + 2] = '\\';
                    SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at << " of "
                                                    << length << ", slash " << escape_slash);
                    const std::string out = escaped(name, escape_slash);
                    ASSERT_EQ(out, escaped_by_rule(name, escape_slash));
                    std::string back(out.size(), '?');
                    const ptrdiff_t n = unescape_name(out.data(), out.size(), back.data());
                    ASSERT_GE(n, 0);
                    EXPECT_EQ(back.substr(0, static_cast<size_t>(n)), name);
                }
}

// The three bytes of an unpaired surrogate, as FAT and exFAT names show
// one, at every place of a name: each as \ooo, in escape_name and in
// add_escaped, whose pieces of 256 bytes never cut them; a UTF-8
// character that starts with ED (U+D7FF) stays.
TEST(listing, an_unpaired_surrogate_is_escaped_byte_by_byte)
{
    struct row {
        std::string bytes, shown;
    };
    const row rows[] = {{"\xed\xa0\x80", "\\355\\240\\200"}, // U+D800
                        {"\xed\xbf\xbf", "\\355\\277\\277"}, // U+DFFF
                        {"\xed\x9f\xbf", "\xed\x9f\xbf"}};   // U+D7FF, a character
    for (const row &r : rows)
        for (const size_t length : {3u, 8u, 11u, 300u, 600u})
            for (size_t at = 0; at + 3 <= length; at += at < 20 || at > 240 ? 1 : 37) {
                std::string name(length, 'a');
                name.replace(at, 3, r.bytes);
                SCOPED_TRACE(testing::Message() << at << " of " << length);
                const std::string expected = name.substr(0, at) + r.shown + name.substr(at + 3);
                ASSERT_EQ(escaped(name, true), expected);
                ASSERT_EQ(escaped_by_rule(name, true), expected);
                listing out;
                begin_listing(&out);
                add_escaped(&out, name.data(), name.size(), true);
                ASSERT_EQ(std::string(out.text, out.used), expected);
            }
}

// A name of nothing but bytes to escape fills the room it is given.
TEST(listing, a_name_of_control_bytes_fills_its_room)
{
    const std::string name(40, '\x01');
    EXPECT_EQ(escaped(name, true).size(), escaped_room(name.size()));
    EXPECT_EQ(escaped(name, true), escaped_by_rule(name, true));
}

} // namespace

// The date -r checks every line against is the one format_stamp_fields
// gives: every date word with times whose fields reach their ends, and
// the seconds a 10 ms byte adds.
TEST(format_listing_date, is_what_format_stamp_fields_makes_of_every_date_word)
{
    for (uint32_t date = 0; date <= 0xFFFF; date++)
        for (const uint16_t time : {0x0000, 0x0001, 0x07FF, 0xBF7D, 0xFFFF})
            for (int extra = 0; extra <= 2; extra++) {
                const file_stamp stamp = {time, static_cast<uint16_t>(date)};
                stamp_fields fields = fields_from_stamp(stamp);
                fields.second += extra;
                char wanted[stamp_text_size];
                format_stamp_fields(fields, wanted);
                char got[20] = {};
                format_listing_date(stamp, extra, got);
                ASSERT_EQ(std::string(got, 19), std::string(wanted)) << date << " " << time;
            }
}
