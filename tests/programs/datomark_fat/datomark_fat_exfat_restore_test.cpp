// datomark-fat -L and -r on exFAT: every stamp with its 10 ms and offset
// listed raw and read, put back to the byte after any set and clamp, names
// matched through the up-case table, and every refusal of a line leaving
// the volume as it was; on the builder's volumes and on one that
// mkfs.exfat made and exfat-fuse filled.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exfat_image_builder.h"
#include "fat_images.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

run_result fat_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_FAT_PATH, args, zone);
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The names a listing on standard input goes by; Windows has no /dev/stdin.
#ifdef DATOMARK_WINDOWS_PROGRAMS
const char *const listing_streams[] = {"-"};
#else
const char *const listing_streams[] = {"/dev/stdin", "-"};
#endif

class exfat_restore : public scratch_dir
{
  protected:
    // The builder's volume of stamps of every kind.
    std::string make_built_image(const std::string &name = "built.img")
    {
        const exfat_image_builder b = exfat_stamps_of_every_kind();
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(b.image.save(path));
        return path;
    }
};

// The column'th tab-separated word of a line, from 0.
std::string column(const std::string &line, int n)
{
    size_t start = 0;
    for (int i = 0; i < n; i++)
        start = line.find('\t', start) + 1;
    return line.substr(start, line.find('\t', start) - start);
}

// An empty volume, with no entry to name: each name is unknown, from
// standard input too, and nothing is written.
TEST_F(exfat_restore, an_empty_volume_knows_no_name)
{
    exfat_image_builder b;
    const std::string image = dir + "/empty.img";
    ASSERT_TRUE(b.image.save(image));
    const std::string before = contents_of(image);
    write_text(dir + "/listing", "5\t1980-00-00 00:00:10\t/none\n");
    const run_result r = fat_tool({"-r", dir + "/listing", image});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "datomark-fat: " + dir + "/listing:1: no such file or directory\n");
    EXPECT_EQ(fat_tool({"-r", dir + "/empty-listing", image}).status, 2); // no such listing
    write_text(dir + "/nothing", "");
    EXPECT_EQ(fat_tool({"-r", dir + "/nothing", image}).status, 0);
    EXPECT_TRUE(contents_of(image) == before);
}

// Line for line: the offsets read as +05:30, -05:00, +00:00 and -16:00,
// the moment in UTC where the offset is valid and the stamp in range,
// 10 ms bytes up to 199 and past it, an offset byte without its valid bit
// but not 0, words out of range; no label, and no "." or "..".
TEST_F(exfat_restore, long_listing_shows_every_stored_value)
{
    const std::string image = make_built_image();
    const run_result r = fat_tool({"-L", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected =
        "=\t471949312\t1994-01-01 12:00:00\t/README.TXT\n"
        "\tentry\texfat\tcreated\t1994-01-01 12:00:01.50+05:30\t471949312/150/150\t"
        "1994-01-01T06:30:01.50Z\n"
        "\tentry\texfat\twritten\t1994-01-01 12:00:00.07-05:00\t471949312/7/236\t"
        "1994-01-01T17:00:00.07Z\n"
        "\tentry\texfat\taccessed\t1994-01-01 00:00:00+00:00\t471924736/128\t"
        "1994-01-01T00:00:00.00Z\n"
        "!\t1519348769\t2025-04-15 13:33:02\t/odd\n"
        "\tentry\texfat\tcreated\t2107-15-31 31:63:64.50\t4294967295/250/22\tout-of-range\n"
        "\tentry\texfat\twritten\t2025-04-15 13:33:03.99\t1519348769/199/127\tout-of-range\n"
        "\tentry\texfat\taccessed\t1980-01-00 00:00:00-16:00\t2097152/192\tout-of-range\n"
        "=\t1344752640\t2020-01-07 09:32:00\t/Caf\xc3\xa9 \xce\xb1\xce\xb2/\n"
        "\tentry\texfat\tcreated\t2020-01-07 09:32:00.00\t1344752640/0/0\n"
        "\tentry\texfat\twritten\t2020-01-07 09:32:00.00+01:00\t1344752640/0/132\t"
        "2020-01-07T08:32:00.00Z\n"
        "\tentry\texfat\taccessed\t2020-01-07 00:00:00\t1344733184/0\n"
        "=\t1519348770\t2025-04-15 13:33:04\t/Caf\xc3\xa9 \xce\xb1\xce\xb2/file number b\n"
        "\tentry\texfat\tcreated\t1980-01-01 00:00:00.00\t2162688/0/0\n"
        "\tentry\texfat\twritten\t2025-04-15 13:33:04.00+00:15\t1519348770/0/129\t"
        "2025-04-15T13:18:04.00Z\n"
        "\tentry\texfat\taccessed\t1980-01-01 00:00:00\t2162688/0\n";
    const std::vector<std::string> got = lines_of(r.out), want = lines_of(expected);
    ASSERT_GT(got.size(), 20u);
    // The first three blocks, then the second file of the directory.
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(got[i], want[i]);
    for (size_t i = 12; i < 16; i++)
        EXPECT_EQ(got[i + 4], want[i]);
    // A block per entry: an entry line and three time lines.
    std::vector<std::string> names;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i][0] == '\t', i % 4 != 0) << got[i];
        if (i % 4 == 0)
            names.push_back(column(got[i], 3));
    }
    ASSERT_EQ(names.size(), 26u);
    std::string long_name;
    for (int i = 0; i < 255; i++)
        long_name += "\xd1\x8f"; // я
    EXPECT_EQ(names[22], "/Caf\xc3\xa9 \xce\xb1\xce\xb2/file number t");
    EXPECT_EQ(names[23], "/Caf\xc3\xa9 \xce\xb1\xce\xb2/" + long_name);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"/row/", "/row/tab\\there"}));
    // -l is -L's entry lines without the mark.
    std::string short_form;
    for (size_t i = 0; i < got.size(); i += 4)
        short_form += got[i].substr(2) + "\n";
    EXPECT_EQ(fat_tool({"-l", image}).out, short_form);
}

// The round trip: a saved -L put back after any mix of set and clamp
// gives the volume byte for byte, checksums included; a saved -l gives
// its -l again. (On a volume exfat-fuse filled: exfat_fuse_test.)
TEST_F(exfat_restore, a_saved_listing_puts_back_every_byte)
{
    const std::vector<std::string> images = {make_built_image()};
    for (const std::string &image : images) {
        SCOPED_TRACE(image);
        const std::string original = contents_of(image);
        const run_result saved = fat_tool({"-L", image});
        const run_result saved_l = fat_tool({"-l", image});
        ASSERT_EQ(saved.status, 0);
        write_text(dir + "/saved.L", saved.out);
        write_text(dir + "/saved.l", saved_l.out);
        const std::string first = lines_of(saved_l.out).at(0);
        const std::string path = first.substr(first.rfind('\t') + 1);
        const std::vector<std::vector<std::string>> changes = {
            {image, path, "1"},
            {"-c", "@946684801", image},
            {"-c", "2162688", image},
        };
        for (const auto &change : changes) {
            SCOPED_TRACE(change[1]);
            EXPECT_EQ(fat_tool(change, "Asia/Kolkata").status, 0);
            EXPECT_TRUE(contents_of(image) != original);
            const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
            EXPECT_EQ(put_back.status, 0) << put_back.err;
            EXPECT_EQ(put_back.err, "");
            EXPECT_TRUE(contents_of(image) == original);
        }
        ASSERT_EQ(fat_tool({"-c", "2162688", image}).status, 0);
        EXPECT_EQ(fat_tool({"-r", dir + "/saved.l", image}).status, 0);
        EXPECT_EQ(fat_tool({"-l", image}).out, saved_l.out);
    }
}

// Names as PATH takes them, through the up-case table: any case of
// non-ASCII letters too, the leading and a trailing '/' optional; lines
// ending in CR LF; the listing from a pipe or standard input; entries the
// listing leaves out keep their stamps; an -L block may give some times.
TEST_F(exfat_restore, lines_name_entries_through_the_up_case_table)
{
    const std::string image = make_built_image();
    struct name_case {
        const char *name;
        std::string listing;
        std::string listed; // the entry's -L lines afterwards, from its entry line on
    };
    const std::vector<name_case> cases = {
        {"other case, non-ASCII",
         "1519348769\t2025-04-15 13:33:02\tCAF\xc3\x89 \xce\x91\xce\x92/FILE NUMBER C\n",
         "=\t1519348769\t2025-04-15 13:33:02\t/Caf\xc3\xa9 \xce\xb1\xce\xb2/file number c\n"
         "\tentry\texfat\tcreated\t1980-01-01 00:00:00.00\t2162688/0/0\n"
         "\tentry\texfat\twritten\t2025-04-15 13:33:02.00+00:00\t1519348769/0/128\t"
         "2025-04-15T13:33:02.00Z\n"},
        {"a directory, trailing / left out, CR LF",
         "=\t5\t1980-00-00 00:00:10\t/ROW\r\n"
         "\tentry\texfat\twritten\t-\t2162689/101/150\tnote\r\n",
         "=\t2162689\t1980-01-01 00:00:02\t/row/\n"
         "\tentry\texfat\tcreated\t1980-01-01 00:00:00.00\t2162688/0/0\n"
         "\tentry\texfat\twritten\t1980-01-01 00:00:03.01+05:30\t2162689/101/150\t"
         "1979-12-31T18:30:03.01Z\n"},
        {"every time of a block",
         "!\t0\t1980-00-00 00:00:00\t/row/TAB\\tHERE\n"
         "\tentry\texfat\taccessed\t-\t0/127\n"
         "\tentry\texfat\tcreated\t-\t4294967295/255/255\n"
         "\tentry\texfat\twritten\t-\t0/0/0\n",
         "!\t0\t1980-00-00 00:00:00\t/row/tab\\there\n"
         "\tentry\texfat\tcreated\t2107-15-31 31:63:64.55-00:15\t4294967295/255/255\tout-of-range\n"
         "\tentry\texfat\twritten\t1980-00-00 00:00:00.00\t0/0/0\tout-of-range\n"
         "\tentry\texfat\taccessed\t1980-00-00 00:00:00\t0/127\tout-of-range\n"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = fat_tool({"-L", image}).out;
        write_text(dir + "/listing", c.listing);
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string after = fat_tool({"-L", image}).out;
        EXPECT_NE(after.find(c.listed), std::string::npos) << after;
        // Only the entry's lines changed.
        int changed = 0;
        const std::vector<std::string> a = lines_of(before), b = lines_of(after);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++)
            changed += a[i] != b[i];
        EXPECT_LE(changed, 4);
        EXPECT_GE(changed, 1);
    }
    // A pipe, and standard input as "-".
    for (const char *name : listing_streams) {
        EXPECT_EQ(shell("printf '2162690\\t1980-01-01 00:00:04\\t/odd\\n' | '" DATOMARK_FAT_PATH
                        "' -r " +
                        std::string(name) + " '" + image + "'"),
                  0);
        EXPECT_NE(fat_tool({"-l", image}).out.find("2162690\t1980-01-01 00:00:04\t/odd\n"),
                  std::string::npos);
        ASSERT_EQ(fat_tool({image, "odd", "0"}).status, 0);
    }
}

// Lines of another file system's listing that name what exFAT has not:
// '.' and '..' in any directory, with or without a trailing '/', the
// tree's top, a volume label. Each is passed over, its block with it, and
// nothing is written.
TEST_F(exfat_restore, lines_naming_what_exfat_has_not_are_passed_over)
{
    const std::string image = make_built_image();
    const std::string before = contents_of(image);
    std::vector<std::string> listings = {
        "=\t5\t1980-00-00 00:00:10\tDISK\tlabel\n\tentry\tdos\twritten\t-\t5\n"};
    for (const char *name :
         {"/.", "/..", "./", "../", "/row/.", "/row/..", "/row/./", "/row/../", "/"}) {
        const std::string line = std::string("5\t1980-00-00 00:00:10\t") + name + "\n";
        listings.push_back(line);
        listings.push_back("=\t" + line + "\tentry\texfat\twritten\t-\t5/0/0\n");
    }
    for (const std::string &listing : listings) {
        SCOPED_TRACE(listing);
        write_text(dir + "/listing", listing);
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contents_of(image) == before);
    }
}

// Each refusal names the line, and nothing is written, even where lines
// before it were sound.
TEST_F(exfat_restore, refusals_name_the_line_and_leave_the_volume_as_it_was)
{
    exfat_image_builder b;
    b.add(b.root(), {.name = u"odd", .written = 0x5A8F6C21});
    const uint64_t stale = b.add(b.root(), {.name = u"stale", .written = 0x5A8F6C21});
    b.image.put16(stale + 2, static_cast<uint16_t>(b.set_at(stale)[2] ^ 1));
    b.add(b.root(), {.name = u"\u00e9t\u00e9"});
    b.add(b.root(), {.name = u"\u00c9T\u00c9"}); // the same name, through the up-case table
    const auto sub = b.add_directory(b.root(), {.name = u"sub"});
    b.add(sub.cluster, {.name = u"x"});
    const std::string image = dir + "/refused.img";
    ASSERT_TRUE(b.image.save(image));
    const std::string good = "5\t1980-00-00 00:00:10\t/odd\n";
    const std::string block = "=\t5\t1980-00-00 00:00:10\t/odd\n";
    const std::string stale_block = "=\t5\t1980-00-00 00:00:10\t/stale\n";
    struct refusal {
        std::string listing;
        std::string message; // after "datomark-fat: LISTING:"
    };
    const std::vector<refusal> cases = {
        {good + "5\t1980-00-00 00:00:10\t/none\n", "2: no such file or directory"},
        {good + "5\t1980-00-00 00:00:10\tODD\n", "2: names the same entry as line 1"},
        {"5\t1980-00-00 00:00:10\t/\xc3\xa9t\xc3\xa9\n", "1: more than one entry has this name"},
        {good + "hello\n", "2: a malformed line"},
        {"5\t1980-00-00\t/odd\n", "1: a malformed line"},
        {"5\t1980-00-00 00:00:10\t/od\\qd\n",
         "1: a malformed line: an escape in the name that listings never write"},
        {"5\t1980-00-00 00:00:10\t/od\xff\n", "1: no such file or directory"},
        {"5\t1980-00-00 00:00:10\t/" + std::string(256, 'o') + "\n",
         "1: no such file or directory"},
        {"\tentry\texfat\twritten\t-\t5/0/0\n", "1: a time line outside an -L block"},
        {block + "\tentry\texfat\tcreated\t-\t5/256/0\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\tcreated\t-\t5/0/256\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\twritten\t-\t5/0\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\taccessed\t-\t5/0/0\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\taccessed\t-\t5/256\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\twritten\t-\t4294967296/0/0\n", "2: a time its field cannot hold"},
        {block + "\tentry\texfat\twritten\tx\n", "2: a malformed time line"},
        {block + "\tentry\texfat\twritten\t-\t5.0/0/0\n", "2: a malformed time line"},
        {block + "\tentry\texfat\twritten\t-\t5/0/0\n\tentry\texfat\twritten\t-\t6/0/0\n",
         "3: a time listed twice for its entry"},
        {"5\t1980-00-00 00:00:10\t/odd/x\n", "1: a file used as a directory"},
        {"5\t1980-00-00 00:00:10\t/sub/y\n", "1: no such file or directory"},
        {"5\t1980-00-00 00:00:10\t//\n", "1: the root directory has no entry of its own"},
        {good + stale_block + "\tentry\texfat\twritten\t-\t5/0/128\n",
         "2: its entry set's checksum does not match the set (run fsck.exfat); nothing written"},
    };
    const std::string before = contents_of(image);
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.listing);
        write_text(dir + "/listing", c.listing);
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-fat: " + dir + "/listing:" + c.message + "\n");
        EXPECT_TRUE(contents_of(image) == before);
    }
    // A stale set is refused only where it would be written: not where
    // its listed stamps are those it holds.
    write_text(dir + "/listing",
               "=\t0\t1980-00-00 00:00:00\t/stale\n\tentry\texfat\twritten\t-\t1519348769/0/0\n");
    const run_result kept = fat_tool({"-r", dir + "/listing", image});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(contents_of(image) == before);
    // A listing that cannot be read.
    const run_result missing = fat_tool({"-r", dir + "/none", image});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "datomark-fat: " + dir + "/none: No such file or directory\n");
    EXPECT_TRUE(contents_of(image) == before);
}

// The readings of times in range at a valid offset, as -L writes them:
// a byte of one changed anywhere is refused (README.TXT's created time,
// whose 10 ms carry a second, at +05:30; its written time at -05:00, its
// accessed date at +00:00, odd's at -16:00); the notes after RAW are
// passed over in each form a line may give them, and a NUL in them is
// refused.
TEST_F(exfat_restore, each_byte_of_a_reading_at_an_offset_is_checked)
{
    const std::string image = make_built_image();
    const std::vector<std::string> lines = lines_of(fat_tool({"-L", image}).out);
    ASSERT_GT(lines.size(), 8u);
    const std::vector<std::string> blocks(lines.begin(), lines.begin() + 8);
    const auto listing_of = [](const std::vector<std::string> &block) {
        std::string text;
        for (const std::string &line : block)
            text += line + "\n";
        return text;
    };
    const std::string before = contents_of(image);
    const std::string reading_refused =
        "its reading and its raw value disagree; edit one, or write - for the reading";
    // Each byte changed, and created's second as if its 10 ms carried none
    // (the second of the entry line's NUMBER).
    std::vector<std::pair<size_t, std::string>> changes;
    for (const size_t i : {1, 2, 3, 7}) {
        const size_t start = blocks[i].find('\t', 14) + 1;
        const size_t end = blocks[i].find('\t', start);
        ASSERT_EQ(end - start, i == 1 || i == 2 ? 28u : 25u) << blocks[i];
        for (size_t at = start; at < end; at++) {
            std::string line = blocks[i];
            char &c = line[at];
            c = c >= '0' && c <= '9' ? static_cast<char>('0' + (c - '0' + 1) % 10) : '0';
            changes.emplace_back(i, line);
        }
    }
    ASSERT_NE(blocks[1].find("12:00:01.50+05:30"), std::string::npos);
    std::string uncarried = blocks[1];
    changes.emplace_back(1, uncarried.replace(uncarried.find("12:00:01.50"), 11, "12:00:00.50"));
    for (const auto &[i, line] : changes) {
        std::vector<std::string> changed = blocks;
        changed[i] = line;
        SCOPED_TRACE(line);
        write_text(dir + "/listing", listing_of(changed));
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-fat: " + dir + "/listing:" + std::to_string(i + 1) + ": " +
                             reading_refused + "\n");
        EXPECT_TRUE(contents_of(image) == before);
    }
    // README.TXT's written line, RAW and what follows it in other forms,
    // put back onto a clamped copy.
    const std::string written = blocks[2].substr(0, blocks[2].rfind('\t'));
    const std::string raw = written.substr(written.rfind('\t'));
    const std::string lead = written.substr(0, written.rfind('\t'));
    struct form {
        std::string line;
        std::string refusal; // empty: taken
    };
    const std::vector<form> forms = {
        {written, ""},
        {written + "\t", ""},
        {written + "\tany\tnotes at all\r", ""},
        {written + "\r", ""},
        {lead + "\t000000000000" + raw.substr(1), ""},
        {written + std::string("\tno\0NUL", 7), "a malformed time line"},
        {written + "\r\tnote", "a malformed time line"},
        {written + "/0", "a malformed time line"},
        {lead + "\t471949312/7", "a time its field cannot hold"},
        {lead + "\t471949312/7/256\tnote", "a time its field cannot hold"},
    };
    const std::string copy = dir + "/copy.img";
    for (const form &f : forms) {
        SCOPED_TRACE(f.line);
        std::vector<std::string> block(blocks.begin(), blocks.begin() + 4);
        block[2] = f.line;
        write_text(copy, before);
        ASSERT_EQ(fat_tool({"-c", "2162688", copy}).status, 0);
        const std::string clamped = contents_of(copy);
        write_text(dir + "/listing", listing_of(block));
        const run_result r = fat_tool({"-r", dir + "/listing", copy});
        if (f.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> got = lines_of(fat_tool({"-L", copy}).out);
            ASSERT_GT(got.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
                      std::vector<std::string>(blocks.begin(), blocks.begin() + 4));
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "datomark-fat: " + dir + "/listing:3: " + f.refusal + "\n");
            EXPECT_TRUE(contents_of(copy) == clamped);
        }
    }
}

// A set with a critical secondary entry of a kind unknown here is listed,
// never changed: set refuses it, -c and -r pass over it and say so; a
// benign one of an unknown kind is changed as any set.
TEST_F(exfat_restore, a_set_with_an_unknown_critical_entry_is_listed_and_never_changed)
{
    exfat_image_builder b;
    b.add(b.root(), {.name = u"plain", .written = 0x5A8F6C21});
    b.add_secondary(b.add(b.root(), {.name = u"benign", .written = 0x5A8F6C21}), 0xE1);
    b.add_secondary(b.add(b.root(), {.name = u"odd", .written = 0x5A8F6C21}), 0xC2);
    const std::string image = dir + "/v.img";
    ASSERT_TRUE(b.image.save(image));
    const std::string original = contents_of(image);
    const run_result saved = fat_tool({"-L", image});
    EXPECT_EQ(saved.status, 0) << saved.err;
    write_text(dir + "/saved.L", saved.out);
    const run_result l = fat_tool({"-l", image});
    EXPECT_EQ(l.out, "1519348769\t2025-04-15 13:33:02\t/plain\n"
                     "1519348769\t2025-04-15 13:33:02\t/benign\n"
                     "1519348769\t2025-04-15 13:33:02\t/odd\n");
    const std::string never =
        "its entry set holds a critical entry of a kind unknown here; it is never changed\n";
    for (const char *value : {"2162688", "1519348769"}) {
        const run_result set = fat_tool({image, "/odd", value});
        EXPECT_EQ(set.status, 2);
        EXPECT_EQ(set.err, "datomark-fat: " + image + ": /odd: " + never);
        EXPECT_TRUE(contents_of(image) == original);
    }
    const run_result c = fat_tool({"-c", "2162688", image});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "datomark-fat: " + image + ": /odd: passed over: " + never);
    EXPECT_EQ(fat_tool({"-l", image}).out, "2162688\t1980-01-01 00:00:00\t/plain\n"
                                           "2162688\t1980-01-01 00:00:00\t/benign\n"
                                           "1519348769\t2025-04-15 13:33:02\t/odd\n");
    const run_result again = fat_tool({"-c", "2162688", image});
    EXPECT_EQ(again.err, c.err);
    // The saved listing gives the others back; its line naming odd, which
    // would change nothing, says nothing.
    const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
    EXPECT_EQ(put_back.status, 0);
    EXPECT_EQ(put_back.err, "");
    EXPECT_TRUE(contents_of(image) == original);
    write_text(dir + "/short", "2162688\t1980-01-01 00:00:00\t/plain\n"
                               "2162688\t1980-01-01 00:00:00\t/odd\n");
    const run_result r = fat_tool({"-r", dir + "/short", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "datomark-fat: " + dir + "/short:2: passed over: " + never);
    EXPECT_EQ(fat_tool({"-l", image}).out, "2162688\t1980-01-01 00:00:00\t/plain\n"
                                           "1519348769\t2025-04-15 13:33:02\t/benign\n"
                                           "1519348769\t2025-04-15 13:33:02\t/odd\n");
}

// Names that only an odd or damaged volume holds: halves of surrogate
// pairs, a unit 0, names that differ only in case or not at all, in files
// and in directories with entries of their own.
std::string make_tangled_image(const std::string &path)
{
    exfat_image_builder b;
    uint32_t n = 0; // a different stamp for each entry
    const auto file = [&](uint32_t directory, const std::u16string &name) {
        n++;
        b.add(directory, {.name = name,
                          .created = 0x5A8F6C21 + n,
                          .written = 0x5A8F6C21 + 2 * n,
                          .accessed = 0x5A8F0000,
                          .written_10ms = static_cast<uint8_t>(n),
                          .written_offset = 0x96});
    };
    file(b.root(), u"README");
    file(b.root(), u"a\xD800"
                   u"bc");
    file(b.root(), u"a\xDBFF"
                   u"bc");
    file(b.root(), u"\xDC00");
    file(b.root(), u"pair \xD83D\xDE00");
    file(b.root(), std::u16string(u"n\0", 2));
    file(b.root(), u"n\xFFFD");
    file(b.root(), u"Case");
    file(b.root(), u"CASE");
    file(b.root(), u"dup");
    file(b.root(), u"dup");
    for (const char16_t *name : {u"D", u"d", u"E", u"E"}) {
        const auto d = b.add_directory(b.root(), {.name = name, .written = 0x5A8F6C21 + ++n});
        file(d.cluster, u"f");
        const auto s = b.add_directory(d.cluster, {.name = u"s", .written = 0x5A8F6C21 + ++n});
        file(s.cluster, u"g");
        file(d.cluster, u"h");
    }
    EXPECT_TRUE(b.image.save(path));
    return path;
}

// Every entry of the tangled volume has a line of its own: halves of
// pairs as their WTF-8 bytes, escaped, a unit 0 as \000, and each entry
// that another of its directory answers to tagged entry=N; -L, a set and
// clamps, then -r of the saved -L, give the volume back byte for byte.
TEST_F(exfat_restore, odd_and_shared_names_come_back_from_a_long_listing)
{
    const std::string image = make_tangled_image(dir + "/tangled.img");
    const std::string original = contents_of(image);
    const run_result saved = fat_tool({"-L", image});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::vector<std::string> names;
    for (const std::string &line : lines_of(saved.out))
        if (line[0] != '\t')
            names.push_back(line.substr(line.find('\t', line.find('\t', 2) + 1) + 1));
    const std::vector<std::string> expected = {
        "/README",
        "/a\\355\\240\\200bc",
        "/a\\355\\257\\277bc",
        "/\\355\\260\\200",
        "/pair \xf0\x9f\x98\x80",
        "/n\\000",
        "/n\xef\xbf\xbd",
        "/Case\tentry=7",
        "/CASE\tentry=8",
        "/dup\tentry=9",
        "/dup\tentry=10",
        "/D/\tentry=11",
        "/D/f",
        "/D/s/",
        "/D/s/g",
        "/D/h",
        "/d/\tentry=12",
        "/d/f",
        "/d/s/",
        "/d/s/g",
        "/d/h",
        "/E/\tentry=13",
        "/E/f",
        "/E/s/",
        "/E/s/g",
        "/E/h",
        "/E/\tentry=14",
        "/E/f",
        "/E/s/",
        "/E/s/g",
        "/E/h",
    };
    EXPECT_EQ(names, expected);
    write_text(dir + "/saved.L", saved.out);
    std::vector<std::vector<std::string>> changes = {
        {"-c", "@946684801", image},
        {"-c", "2162688", image},
    };
#ifndef DATOMARK_WINDOWS_PROGRAMS
    // A Windows command line carries text only: these names' bytes are no
    // UTF-8, so they reach only the listings there.
    changes.push_back({image,
                       "/a\xed\xa0\x80"
                       "bc",
                       "1"});
    changes.push_back({image, "/\xed\xb0\x80", "1"});
#endif
    for (const auto &change : changes) {
        SCOPED_TRACE(change[1]);
        EXPECT_EQ(fat_tool(change, "Asia/Kolkata").status, 0);
        EXPECT_TRUE(contents_of(image) != original);
        const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
        EXPECT_EQ(put_back.status, 0) << put_back.err;
        EXPECT_EQ(put_back.err, "");
        EXPECT_TRUE(contents_of(image) == original);
    }
    // A set names one entry, or is refused; so is a line without its tag.
    const std::string shared =
        ": another entry of its directory answers to that name too (-L tells them apart by "
        "entry=N)\n";
    for (const char *path : {"/case", "/dup", "/D/f", "/e/s/g"}) {
        SCOPED_TRACE(path);
        const run_result set = fat_tool({image, path, "1"});
        EXPECT_EQ(set.status, 2);
        EXPECT_EQ(set.err, "datomark-fat: " + image + ": " + path + shared);
        write_text(dir + "/untagged", std::string("2162688\t1980-01-01 00:00:00\t") + path + "\n");
        const run_result r = fat_tool({"-r", dir + "/untagged", image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "datomark-fat: " + dir + "/untagged:1: more than one entry has this name\n");
    }
    // entry=N must name an entry of that name.
    write_text(dir + "/wrong", "=\t2162688\t1980-01-01 00:00:00\t/dup\tentry=8\n");
    const run_result wrong = fat_tool({"-r", dir + "/wrong", image});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "datomark-fat: " + dir + "/wrong:1: no such file or directory\n");
    EXPECT_TRUE(contents_of(image) == original);
}

// entry=N counts the entries of the name's own directory: names shared
// two levels down, below directories whose entries come after others
// have, come back from -L, and a place that holds another name is none.
TEST_F(exfat_restore, entry_n_counts_in_the_names_own_directory)
{
    exfat_image_builder b;
    uint32_t n = 0;
    const auto file = [&](uint32_t directory, const std::u16string &name) {
        b.add(directory, {.name = name, .written = 0x5A8F6C21 + ++n, .written_offset = 0x96});
    };
    file(b.root(), u"a");
    const auto other = b.add_directory(b.root(), {.name = u"other", .written = 0x5A8F6C21});
    file(other.cluster, u"x");
    file(other.cluster, u"y");
    const auto dir_entry = b.add_directory(b.root(), {.name = u"Dir", .written = 0x5A8F6C21});
    file(dir_entry.cluster, u"Name");
    file(dir_entry.cluster, u"NAME");
    const auto inner = b.add_directory(dir_entry.cluster, {.name = u"in", .written = 0x5A8F6C21});
    file(inner.cluster, u"k");
    file(inner.cluster, u"K");
    const std::string image = dir + "/placed.img";
    ASSERT_TRUE(b.image.save(image));
    const std::string original = contents_of(image);
    const run_result saved = fat_tool({"-L", image});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::vector<std::string> tagged;
    for (const std::string &line : lines_of(saved.out))
        if (line[0] != '\t' && line.find("entry=") != std::string::npos)
            tagged.push_back(line.substr(line.find('\t', line.find('\t', 2) + 1) + 1));
    const std::vector<std::string> expected = {"/Dir/Name\tentry=0", "/Dir/NAME\tentry=1",
                                               "/Dir/in/k\tentry=0", "/Dir/in/K\tentry=1"};
    EXPECT_EQ(tagged, expected);
    write_text(dir + "/saved.L", saved.out);
    ASSERT_EQ(fat_tool({"-c", "2162688", image}).status, 0);
    EXPECT_TRUE(contents_of(image) != original);
    const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
    EXPECT_EQ(put_back.status, 0) << put_back.err;
    EXPECT_EQ(put_back.err, "");
    EXPECT_TRUE(contents_of(image) == original);
    // Place 2 of Dir is "in", and no place of "in" is past 1.
    for (const char *line : {"/Dir/NAME\tentry=2", "/Dir/in/k\tentry=2"}) {
        SCOPED_TRACE(line);
        write_text(dir + "/wrong", std::string("=\t2162688\t1980-01-01 00:00:00\t") + line + "\n");
        const run_result wrong = fat_tool({"-r", dir + "/wrong", image});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.err, "datomark-fat: " + dir + "/wrong:1: no such file or directory\n");
    }
    EXPECT_TRUE(contents_of(image) == original);
}

} // namespace
