// The listing reader on its own: lines from a file however long and
// however they end, and the parts of -l lines, -L entry lines and time
// lines, malformed ones refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/listing_reader.h"
#include "scratch_dir.h"

namespace
{

// Tests the reader at two levels: whole files go through the fixture's open, next and close calls,
// and single lines go straight to the parsing functions. The fixture writes its text to a scratch
// file and collects lines until the reader reports something other than success. The parser tests
// walk tables that pair a line with the expected verdict and parts, and compare the parts only
// when the line was accepted. Lines are handed over as writable local strings, so the tables stay
// unchanged.
class listing_reader_file : public scratch_dir
{
  protected:
    // Every line of text, read back through the reader from a file.
    std::vector<std::string> lines_read(const std::string &text)
    {
        const std::string path = dir + "/listing";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it. Binary mode keeps CR LF and lone LF exactly as the
        // case gives them.
        std::ofstream(path, std::ios::binary) << text;
        listing_reader r;
        sys_error error = {};
        EXPECT_EQ(open_listing(path.c_str(), &r, &error), listing_ok);
        std::vector<std::string> lines;
        char *line;
        size_t length;
        listing_result got;
        while ((got = next_listing_line(&r, &line, &length, &error)) == listing_ok) {
            // The length leaves out the line end, and a NUL stands right after the last byte, so a
            // line can also be used as a C string.
            EXPECT_EQ(line[length], '\0');
            // Copied at once, so the comparison does not depend on how long the reader keeps the
            // bytes in place.
            lines.emplace_back(line, length);
            // The reader's line number counts from 1: after the first line is returned, both sides
            // are 1.
            EXPECT_EQ(r.line, lines.size());
        }
        // The loop also stops on a read error; this tells a finished file from a broken one.
        EXPECT_EQ(got, listing_at_end);
        close_listing(&r);
        return lines;
    }
};

TEST_F(listing_reader_file, lines_end_in_lf_cr_lf_or_the_end)
{
    const std::string long_line(300000, 'x'); // past the first buffer, several times
    struct line_case {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    };
    // A line end closes a line and does not begin another: "\n\n" is two empty lines, not three,
    // and an empty file has none. A CR is dropped only right before an LF.
    const std::vector<line_case> cases = {
        {"empty", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"no line end at the end", "a\nb", {"a", "b"}},
        {"empty lines", "\n\n", {"", ""}},
        {"a CR inside stays", "a\rb\n", {"a\rb"}},
        {"a line longer than the buffer", "a\n" + long_line + "\r\nb", {"a", long_line, "b"}},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_read(c.text), c.lines);
    }
}

TEST_F(listing_reader_file, a_missing_listing_cannot_be_opened)
{
    listing_reader r;
    sys_error error = {};
    // A listing that failed to open is not closed, and the same reader can be used for the next
    // attempt.
    EXPECT_EQ(open_listing((dir + "/none").c_str(), &r, &error), listing_cannot_open);
    EXPECT_EQ(open_listing(dir.c_str(), &r, &error), listing_cannot_open); // a directory
}

TEST(listing_reader, line_kinds_by_their_first_byte)
{
    // Only the kind is decided here, not whether the line is well formed: "+5" counts as a short
    // line although it has no tab, date or name.
    EXPECT_EQ(listing_line_kind_of("5\t", 2), listing_short_line);
    EXPECT_EQ(listing_line_kind_of("+5", 2), listing_short_line);
    EXPECT_EQ(listing_line_kind_of("-5", 2), listing_short_line);
    EXPECT_EQ(listing_line_kind_of("=\t", 2), listing_entry_line);
    EXPECT_EQ(listing_line_kind_of("!\t", 2), listing_entry_line);
    EXPECT_EQ(listing_line_kind_of("\tx", 2), listing_time_line);
    EXPECT_EQ(listing_line_kind_of("x", 1), listing_other_line);
    // With a length of 0 there is no first byte to look at.
    EXPECT_EQ(listing_line_kind_of("", 0), listing_other_line);
}

TEST(listing_reader, short_and_entry_lines)
{
    // The flag entry_line picks the parser. For refused lines the number, name and tags are
    // placeholders that are not compared.
    struct entry_case {
        std::string line;
        bool entry_line;
        bool ok;
        uint32_t number = 0;
        std::string name;
        std::string tags;
    };
    // NUMBER is kept modulo 2^32: 18446744073709551621 is 2^64 + 5 and gives 5, and -1 gives
    // 4294967295. The date is checked for its shape, not against NUMBER, so 5 is accepted with
    // 00:00:00 as well as 00:00:10, while the one-digit second in 00:00:1 is refused. The explicit
    // string lengths keep the embedded NULs, at which a plain literal would end.
    const std::vector<entry_case> cases = {
        {"471949312\t1994-01-01 12:00:00\t/A/B", false, true, 471949312, "/A/B", ""},
        {"-1\t2107-15-31 31:63:62\tx", false, true, 4294967295u, "x", ""},
        {"4294967296\t1980-00-00 00:00:00\tx", false, true, 0, "x", ""}, // wraps, as NUMBER does
        {"4294967301\t1980-00-00 00:00:00\tx", false, true, 5, "x", ""},
        {"0000000000000000005\t1980-00-00 00:00:00\tx", false, true, 5, "x", ""},
        {"18446744073709551621\t1980-00-00 00:00:00\tx", false, true, 5, "x", ""}, // past 64 bits
        {"+5\t1980-00-00 00:00:00\tx", false, true, 5, "x", ""},
        {"5\t1980-00-00 00:00:10\t", false, true, 5, "", ""},
        {"5x\t1980-00-00 00:00:10\tx", false, false, 0, "", ""},
        {"+\t1980-00-00 00:00:10\tx", false, false, 0, "", ""},
        {"5\t1980-00-00 00:00:1\tx", false, false, 0, "", ""},
        {"5\t1980-00-00T00:00:10\tx", false, false, 0, "", ""},
        {"5 1980-00-00 00:00:10 x", false, false, 0, "", ""},
        {std::string("5\t1980-00-00 00:00:10\ta\0b", 24), false, false, 0, "", ""},
        {std::string("5\t1980-00-00 00:00:10\tabcdefghijklmnopq\0r", 40), false, false, 0, "", ""},
        {"=\t5\t1980-00-00 00:00:10\tabcdefghijklmnopqrstuvwxyz\tlabel", true, true, 5,
         "abcdefghijklmnopqrstuvwxyz", "label"},
        {"=\t5\t1980-00-00 00:00:10\tt/a.txt\tindex=3", true, true, 5, "t/a.txt", "index=3"},
        {"!\t5\t1980-00-00 00:00:10\t/DISK\tlabel\tlater", true, true, 5, "/DISK", "label\tlater"},
        {"=5\t1980-00-00 00:00:10\tx", true, false, 0, "", ""},
        {"#\t5\t1980-00-00 00:00:10\tx", true, false, 0, "", ""},
    };
    for (const entry_case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        listing_entry e;
        const bool ok = c.entry_line ? parse_entry_line(line.data(), line.size(), &e)
                                     : parse_short_line(line.data(), line.size(), &e);
        EXPECT_EQ(ok, c.ok);
        // A refused line has no parts to compare, and a wrong verdict has already been reported
        // above.
        if (!ok || !c.ok)
            continue;
        // The number is not compared directly: the entry holds it as a stamp, which is turned back
        // into a number.
        EXPECT_EQ(number_from_stamp(e.stamp), c.number);
        EXPECT_EQ(std::string(e.name, e.name_length), c.name);
        // Tags are everything after the name's tab, with the tabs between them kept, as in
        // "label\tlater".
        EXPECT_EQ(std::string(e.tags, e.tags_length), c.tags);
    }
    std::string line = "=\t5\t1980-00-00 00:00:10\tx\tlabel\tindex=12\tindex=x";
    listing_entry e;
    ASSERT_TRUE(parse_entry_line(line.data(), line.size(), &e));
    EXPECT_TRUE(listing_has_tag(e, "label"));
    // A tag matches only as a whole, so a prefix of one does not count.
    EXPECT_FALSE(listing_has_tag(e, "lab"));
    uint64_t index = 0;
    // The first index= tag gives 12, and the later index=x, which is no number, does not undo
    // that.
    EXPECT_TRUE(listing_tag_value(e, "index=", &index));
    EXPECT_EQ(index, 12u);
}

TEST(listing_reader, time_lines)
{
    struct time_case {
        std::string line;
        bool ok;
        std::vector<uint64_t> raw;
    };
    // RAW is one to three unsigned numbers separated by '/', with no sign and no empty part.
    // Unlike NUMBER it does not wrap: 18446744073709551615 is the largest 64-bit value and is
    // accepted, one more is refused. A tab ends RAW, and what follows is a note. One literal is
    // split before "12" because "\012" would be read as a single octal escape, a line feed,
    // instead of a NUL and two digits.
    const std::vector<time_case> cases = {
        {"\tentry\tdos\tcreated\t2001-02-03 04:05:06.07\t709042339/7", true, {709042339, 7}},
        {"\tlocal\tntfs\twritten\t-\t18446744073709551615\tnote\tmore",
         true,
         {18446744073709551615ull}},
        {"\tlocal\tntfs\twritten\t-\t18446744073709551616", false, {}},
        // Digits read eight at a time: runs ending at, before and past
        // eight and sixteen, at the line's end and before a '/', a tab or
        // a byte that is no digit; leading zeros past twenty digits.
        {"\tentry\tdos\tcreated\tx\t12345678/1234567/123456789",
         true,
         {12345678, 1234567, 123456789}},
        {"\tentry\tdos\tcreated\tx\t1234567812345678/1\tnote", true, {1234567812345678, 1}},
        {"\tentry\tdos\tcreated\tx\t9999999999999999999/18446744073709551615",
         true,
         {9999999999999999999ull, 18446744073709551615ull}},
        {"\tentry\tdos\tcreated\tx\t18446744073709551616/1", false, {}},
        {"\tentry\tdos\tcreated\tx\t0000000000000000000000000001", true, {1}},
        {"\tentry\tdos\tcreated\tx\t12345678x", false, {}},
        {"\tentry\tdos\tcreated\tx\t1234x678/1", false, {}},
        {"\tentry\tdos\tcreated\tx\t1/2/3", true, {1, 2, 3}},
        {"\tentry\tdos\tcreated\tx\t1/2/3/4", false, {}},
        {"\tentry\tdos\tcreated\tx\t1//2", false, {}},
        {"\tentry\tdos\tcreated\tx\t1/", false, {}},
        {"\tentry\tdos\tcreated\tx\t+1", false, {}},
        {"\tentry\tdos\tcreated\tx\t", false, {}},
        {"\tentry\tdos\tcreated\tx", false, {}},
        {"\tentry\t\tcreated\tx\t1", false, {}},
        {"entry\tdos\tcreated\tx\t1", false, {}},
        // A NUL, which no listing holds, early or late in a long word and
        // in a note; and a long reading that holds none.
        {std::string("\tentry\tdos\tcreated\t2001-02\0-03 04:05:06.07\t1", 44), false, {}},
        {std::string("\tentry\tdos\tcreated\t2001-02-03 04:05:06.0\0\t1", 43), false, {}},
        {std::string("\tentry\tdos\tcreated\tx\t1\tout-of-range\0", 36), false, {}},
        {std::string("\tentry\tdos\tcreated\t2001-02-03 04:05:06.07\0"
                     "12",
                     44),
         false,
         {}},
        {"\tentry\tdos\tcreated\t2001-02-03 04:05:06.07 and more text\t1\tnote", true, {1}},
    };
    for (const time_case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        listing_time t;
        const bool ok = parse_time_line(line.data(), line.size(), &t);
        EXPECT_EQ(ok, c.ok);
        if (!ok || !c.ok)
            continue;
        // Comparing whole vectors checks the count as well as the values.
        EXPECT_EQ(std::vector<uint64_t>(t.raw, t.raw + t.raw_count), c.raw);
    }
    std::string line = "\tcentral\textended\taccessed\tx\t5";
    listing_time t;
    ASSERT_TRUE(parse_time_line(line.data(), line.size(), &t));
    // These comparisons need each word to end in a NUL, though a tab followed it in the line; the
    // lengths below must agree with that.
    EXPECT_STREQ(t.place, "central");
    EXPECT_STREQ(t.field, "extended");
    EXPECT_STREQ(t.kind, "accessed");
    EXPECT_EQ(t.place_length, 7u);
    EXPECT_EQ(t.field_length, 8u);
    EXPECT_EQ(t.kind_length, 8u);

    // The words alone, RAW as text: the tree's RAW is no list of integers.
    std::string tree_line = "\tfile\tmtime\twritten\t1969-12-31T23:59:58.250000000Z\t-1.750000000";
    // The reading and RAW name one moment: -1.75 seconds from the epoch is 23:59:58.25 on the day
    // before. The split does not check this, it only hands out the words.
    listing_time_words w;
    ASSERT_TRUE(split_time_line(tree_line.data(), tree_line.size(), &w));
    EXPECT_STREQ(w.place, "file");
    EXPECT_STREQ(w.field, "mtime");
    EXPECT_STREQ(w.kind, "written");
    EXPECT_STREQ(w.raw, "-1.750000000");
    std::string no_raw = "\tfile\tmtime\twritten\tx";
    // Four words without a RAW are refused here too.
    EXPECT_FALSE(split_time_line(no_raw.data(), no_raw.size(), &w));
}

TEST(listing_reader, names_unescaped)
{
    const std::vector<std::pair<std::string, std::string>> good = {
        {"a\\\\b\\nc\\td", "a\\b\nc\td"},
        {"\\057x\\000\\377", std::string("/x\0\xFF", 4)},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"", ""},
    };
    for (const auto &[escaped, name] : good) {
        SCOPED_TRACE(escaped);
        // Unescaping never lengthens a name, so the escaped size is room enough.
        std::string out(escaped.size(), '?');
        const ptrdiff_t n = unescape_name(escaped.data(), escaped.size(), out.data());
        // A negative result means refusal; going on with it would turn into a huge length in the
        // cast below.
        ASSERT_GE(n, 0);
        EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), name);
    }
    // In order: a backslash with nothing after it, an unknown escape letter, an octal value above
    // \377, a digit that is not octal, an octal escape of two digits, and a tab and a DEL that
    // stand unescaped.
    for (const std::string bad : {"\\", "\\q", "\\400", "\\08", "\\01", "a\tb", "a\x7F"}) {
        SCOPED_TRACE(bad);
        std::string out(bad.size(), '?');
        EXPECT_LT(unescape_name(bad.data(), bad.size(), out.data()), 0);
    }
    // Names long enough to be read a word at a time: a byte that a
    // listing always escapes is refused at every place, and an escape at
    // any place is read, in a separate buffer and in place.
    for (size_t length = 1; length <= 24; length++)
        for (size_t at = 0; at < length; at++) {
            // The trace gives the length and the place, which is needed to find the failing one of
            // 300 combinations.
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at));
            for (const char raw : {'\0', '\x01', '\t', '\x1F', '\x7F'}) {
                std::string bad(length, 'a');
                bad[at] = raw;
                std::string out(length, '?');
                EXPECT_LT(unescape_name(bad.data(), length, out.data()), 0);
            }
            std::string escaped(length, 'b');
            // One byte becomes two, so the escaped text is length + 1 bytes and must come back as
            // length: for length 3 and place 1, the four bytes b, backslash, n, b give three.
            escaped.replace(at, 1, "\\n");
            std::string name(length, 'b');
            name[at] = '\n';
            std::string out(escaped.size(), '?');
            ASSERT_EQ(unescape_name(escaped.data(), escaped.size(), out.data()),
                      static_cast<ptrdiff_t>(length));
            EXPECT_EQ(out.substr(0, length), name);
            // Input and output are the same buffer here, which works only while writing never
            // overtakes reading. The buffer keeps its old size, so only the first length bytes are
            // the name.
            ASSERT_EQ(unescape_name(escaped.data(), escaped.size(), escaped.data()),
                      static_cast<ptrdiff_t>(length));
            EXPECT_EQ(escaped.substr(0, length), name);
        }
}

} // namespace
