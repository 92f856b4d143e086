// datomark-fat -L and -r: every stored time listed and put back to the
// byte, on images made by mtools and by the test image builder, and every
// refusal of a listing's line leaving the image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_image_builder.h"
#include "fat_images.h"
#include "packed_stamp.h"
#include "run_program.h"

namespace
{

run_result fat_tool(const std::vector<std::string> &args)
{
    return run_program(DATOMARK_FAT_PATH, args);
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The column'th tab-separated word of a line, from 0.
std::string column(const std::string &line, int n)
{
    size_t start = 0;
    for (int i = 0; i < n; i++)
        start = line.find('\t', start) + 1;
    return line.substr(start, line.find('\t', start) - start);
}

// The created, accessed and written lines of an -L block with the raw
// values given, each in -L's form with the readings of 5/0, 1 and 5,
// ended by end.
std::string lines_as_written(const std::string &created, const std::string &accessed,
                             const std::string &written, const std::string &end = "\n")
{
    return "\tentry\tdos\tcreated\t1980-00-00 00:00:10.00\t" + created + end +
           "\tentry\tdos\taccessed\t1980-00-01\t" + accessed + end +
           "\tentry\tdos\twritten\t1980-00-00 00:00:10\t" + written + end;
}

class fat_restore : public fat_images
{
  protected:
    // A FAT16 image with what mtools never writes: a label beside a file
    // of the same name, stamps out of range in every field, "." and ".."
    // with their own stamps, a long name over an 8.3 one.
    std::string make_built_image()
    {
        fat_image_builder fat({16});
        const uint32_t root = fat.root();
        const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
        fat.add(root, {"DISK", 0x08, 0, day, day, 0, day.date_word});
        fat.add(root, {"DISK", 0x20, 0, day, day, 7, day.date_word});
        // Month 13, hour 25, minute 61, seconds/2 of 31; day 0; a 10 ms
        // byte of 250; an access date of 0.
        const file_stamp odd = {static_cast<uint16_t>(25 << 11 | 61 << 5 | 31),
                                static_cast<uint16_t>(44 << 9 | 13 << 5 | 1)};
        const file_stamp day_0 = {0, static_cast<uint16_t>(44 << 9 | 2 << 5 | 0)};
        fat.add(root, {"ODD.TXT", 0x20, 0, odd, day_0, 250, 0});
        const file_stamp later = pack(2030, 6, 7, 8, 9, 10);
        const auto sub = fat.add_directory(
            root, {"SUBDIR~1", 0x10, 0, later, later, 199, later.date_word}, u"Sub dir");
        fat.add(sub.cluster, {"ALONGN~1.TXT", 0x20, 0, later, later, 1, later.date_word},
                u"a long name.txt");
        const std::string path = dir + "/built.img";
        EXPECT_TRUE(fat.image.save(path));
        return path;
    }

    // Every image the FAT tests make, by name.
    std::vector<std::pair<std::string, std::string>> all_images()
    {
        std::vector<std::pair<std::string, std::string>> images;
        for (const image_kind &kind : image_kinds) {
            std::string image_arg;
            make_image(kind, &image_arg);
            images.emplace_back(kind.name, image_arg);
        }
        images.emplace_back("built", make_built_image());
        return images;
    }

    static std::string file_of(const std::string &image_arg)
    {
        return image_arg.substr(0, image_arg.find("@@"));
    }
};

// The long listing of the built image, line for line: the label named by
// its bytes and tagged, "." and ".." inside their directory's path, every
// stored value shown as it is, and marked where out of range.
TEST_F(fat_restore, long_listing_shows_every_stored_value)
{
    const std::string image = make_built_image();
    const run_result r = fat_tool({"-L", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected =
        "=\t709042339\t2001-02-03 04:05:06\t/DISK\tlabel\n"
        "\tentry\tdos\tcreated\t2001-02-03 04:05:06.00\t709042339/0\n"
        "\tentry\tdos\taccessed\t2001-02-03\t10819\n"
        "\tentry\tdos\twritten\t2001-02-03 04:05:06\t709042339\n"
        "=\t709042339\t2001-02-03 04:05:06\t/DISK\n"
        "\tentry\tdos\tcreated\t2001-02-03 04:05:06.07\t709042339/7\n"
        "\tentry\tdos\taccessed\t2001-02-03\t10819\n"
        "\tentry\tdos\twritten\t2001-02-03 04:05:06\t709042339\n"
        "!\t1503776703\t2024-13-01 25:61:62\t/ODD.TXT\n"
        "\tentry\tdos\tcreated\t2024-02-00 00:00:02.50\t1480589312/250\tout-of-range\n"
        "\tentry\tdos\taccessed\t1980-00-00\t0\tout-of-range\n"
        "\tentry\tdos\twritten\t2024-13-01 25:61:62\t1503776703\tout-of-range\n"
        "=\t1690779941\t2030-06-07 08:09:10\t/Sub dir/\n"
        "\tentry\tdos\tcreated\t2030-06-07 08:09:11.99\t1690779941/199\n"
        "\tentry\tdos\taccessed\t2030-06-07\t25799\n"
        "\tentry\tdos\twritten\t2030-06-07 08:09:10\t1690779941\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    // Then "." and ".." of /Sub dir, and the file in it.
    std::vector<std::string> names;
    for (const std::string &line : lines_of(r.out.substr(expected.size())))
        if (line[0] != '\t')
            names.push_back(column(line, 3));
    EXPECT_EQ(names,
              (std::vector<std::string>{"/Sub dir/.", "/Sub dir/..", "/Sub dir/a long name.txt"}));
}

// The round trip: a saved -L put back after any mix of set and clamp
// gives the image byte for byte; a saved -l gives its -l again.
TEST_F(fat_restore, a_saved_listing_puts_back_every_byte)
{
    for (const auto &[name, image_arg] : all_images()) {
        SCOPED_TRACE(name);
        const std::string file = file_of(image_arg);
        const std::string original = contents_of(file);
        const run_result saved = fat_tool({"-L", image_arg});
        const run_result saved_l = fat_tool({"-l", image_arg});
        ASSERT_EQ(saved.status, 0);
        write_text(dir + "/saved.L", saved.out);
        write_text(dir + "/saved.l", saved_l.out);
        // A set of the first listed entry, then clamps that lower some
        // stamps and then all.
        const std::string first = saved_l.out.substr(0, saved_l.out.find('\n'));
        const std::string path = first.substr(first.rfind('\t') + 1);
        const std::vector<std::vector<std::string>> changes = {
            {image_arg, path, "1"}, {"-c", "@946684800", image_arg}, {"-c", "1", image_arg}};
        for (const auto &change : changes) {
            EXPECT_EQ(fat_tool(change).status, 0);
            EXPECT_TRUE(contents_of(file) != original);
            const run_result put_back = fat_tool({"-r", dir + "/saved.L", image_arg});
            EXPECT_EQ(put_back.status, 0) << put_back.err;
            EXPECT_EQ(put_back.err, "");
            EXPECT_TRUE(contents_of(file) == original);
        }
        ASSERT_EQ(fat_tool({"-c", "1", image_arg}).status, 0);
        EXPECT_EQ(fat_tool({"-r", dir + "/saved.l", image_arg}).status, 0);
        EXPECT_EQ(fat_tool({"-l", image_arg}).out, saved_l.out);
        // The blocks in the reverse of the walk's order put back the same.
        std::vector<std::string> blocks;
        for (const std::string &line : lines_of(saved.out)) {
            if (line[0] != '\t')
                blocks.emplace_back();
            blocks.back() += line + "\n";
        }
        std::string reversed;
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
            reversed += *b;
        write_text(dir + "/reversed.L", reversed);
        ASSERT_EQ(fat_tool({"-c", "1", image_arg}).status, 0);
        const run_result put_back = fat_tool({"-r", dir + "/reversed.L", image_arg});
        EXPECT_EQ(put_back.status, 0) << put_back.err;
        EXPECT_TRUE(contents_of(file) == original);
        // And with every line ended by CR LF, as the Windows programs end them.
        std::string crlf;
        for (const std::string &line : lines_of(saved.out))
            crlf += line + "\r\n";
        write_text(dir + "/crlf.L", crlf);
        ASSERT_EQ(fat_tool({"-c", "1", image_arg}).status, 0);
        EXPECT_EQ(fat_tool({"-r", dir + "/crlf.L", image_arg}).status, 0);
        EXPECT_TRUE(contents_of(file) == original);
    }
}

// A listing many times the reader's buffer, whose blocks fall across the
// buffer's end wherever they may, and whose values are all different: put
// back to the byte, whether from the file or from a pipe.
TEST_F(fat_restore, a_long_listing_puts_back_every_byte_across_the_readers_buffer)
{
    fat_image_builder fat({.bits = 16, .sectors_per_cluster = 4});
    const uint32_t root = fat.root();
    const auto sub = fat.add_directory(root, {"MANY"});
    for (int i = 0; i < 3000; i++) {
        const file_stamp t = pack(1990 + i % 100, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
        const std::string number = std::to_string(i);
        const std::u16string long_name = u"file with a long name " + std::u16string(i % 40, u'x') +
                                         std::u16string(number.begin(), number.end());
        fat.add(sub.cluster,
                {numbered_name("F", i, ".TXT"), 0x20, 0, t, t, static_cast<uint8_t>(i % 200),
                 static_cast<uint16_t>(t.date_word - i % 3)},
                long_name);
    }
    const std::string image = dir + "/many.img";
    ASSERT_TRUE(fat.image.save(image));
    const std::string original = contents_of(image);
    const run_result saved = fat_tool({"-L", image});
    ASSERT_EQ(saved.status, 0);
    ASSERT_GT(saved.out.size(), 8u * 65536);
    write_text(dir + "/saved.L", saved.out);
    ASSERT_EQ(fat_tool({"-c", "1", image}).status, 0);
    ASSERT_TRUE(contents_of(image) != original);
    const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
    EXPECT_EQ(put_back.status, 0) << put_back.err;
    EXPECT_TRUE(contents_of(image) == original);
    ASSERT_EQ(fat_tool({"-c", "1", image}).status, 0);
    const run_result piped = run_program("/bin/sh", {"-c", "cat \"$1\" | \"$0\" -r - \"$2\"",
                                                     DATOMARK_FAT_PATH, dir + "/saved.L", image});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(contents_of(image) == original);
}

// Names as PATH takes them: long or 8.3, any ASCII case, the leading and
// a trailing '/' optional; lines ending in CR LF; the listing from a pipe
// or /dev/fd; entries the listing leaves out keep their stamps.
TEST_F(fat_restore, lines_name_entries_as_paths_do)
{
    const std::string image = make_built_image();
    const std::string day = "709042339\t2001-02-03 04:05:06\t";
    struct name_case {
        const char *name;
        std::string line;
        std::string listed; // the -l line of the entry afterwards
    };
    const std::vector<name_case> cases = {
        {"8.3 name, other case", "5\t1980-00-00 00:00:10\tsubdir~1/ALONGN~1.txt\n",
         "5\t1980-00-00 00:00:10\t/Sub dir/a long name.txt"},
        {"long name, no leading /", "6\t1980-00-00 00:00:12\tSUB DIR/\n",
         "6\t1980-00-00 00:00:12\t/Sub dir/"},
        {"CR LF", "7\t1980-00-00 00:00:14\t/odd.txt\r\n", "7\t1980-00-00 00:00:14\t/ODD.TXT"},
        {"-L block, label apart from the file",
         "=\t8\t1980-00-00 00:00:16\t/DISK\tlabel\tsome-later-tag\n"
         "\tentry\tdos\twritten\t-\t9\n",
         day + "/DISK"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = fat_tool({"-l", image}).out;
        write_text(dir + "/listing", c.line);
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string after = fat_tool({"-l", image}).out;
        EXPECT_NE(after.find(c.listed + "\n"), std::string::npos) << after;
        // Every other line is as it was.
        int changed = 0;
        const std::vector<std::string> a = lines_of(before), b = lines_of(after);
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            changed += a[i] != b[i];
        EXPECT_LE(changed, 1);
    }
    // The label's written time, which no -l line names.
    EXPECT_NE(fat_tool({"-L", image}).out.find("\t9\t1980-00-00 00:00:18\t/DISK\tlabel\n"),
              std::string::npos);
    // A pipe, and standard input as "-".
    EXPECT_EQ(shell("printf '11\\t1980-00-00 00:00:22\\t/ODD.TXT\\n' | '" DATOMARK_FAT_PATH
                    "' -r /dev/stdin '" +
                    image + "'"),
              0);
    EXPECT_EQ(shell("printf '12\\t1980-00-00 00:00:24\\t/ODD.TXT\\n' | '" DATOMARK_FAT_PATH
                    "' -r - '" +
                    image + "'"),
              0);
    EXPECT_NE(fat_tool({"-l", image}).out.find("12\t1980-00-00 00:00:24\t/ODD.TXT\n"),
              std::string::npos);
}

// Each refusal names the line, and nothing is written, even where lines
// before it were sound.
TEST_F(fat_restore, refusals_name_the_line_and_leave_the_image_as_it_was)
{
    const std::string image = make_built_image();
    const std::string good = "5\t1980-00-00 00:00:10\t/ODD.TXT\n";
    const std::string block = "=\t5\t1980-00-00 00:00:10\t/ODD.TXT\n";
    struct refusal {
        std::string listing;
        std::string message; // after "datomark-fat: LISTING:"
    };
    const std::vector<refusal> cases = {
        {good + "5\t1980-00-00 00:00:10\t/NONE.TXT\n", "2: no such file or directory"},
        {good + "5\t1980-00-00 00:00:10\todd.txt\n", "2: names the same entry as line 1"},
        {"5\t1980-00-00 00:00:10\t/Sub dir/\n5\t1980-00-00 00:00:10\t/SUBDIR~1\n",
         "2: names the same entry as line 1"},
        {good + "hello\n", "2: a malformed line"},
        {good + "\n", "2: a malformed line"},
        {"5\t1980-00-00\t/ODD.TXT\n", "1: a malformed line"},
        {"5x\t1980-00-00 00:00:10\t/ODD.TXT\n", "1: a malformed line"},
        {"@5\t1980-00-00 00:00:10\t/ODD.TXT\n", "1: a malformed line"},
        {"5\t1980-00-00 00:00:10\t/ODD\\q.TXT\n",
         "1: a malformed line: an escape in the name that listings never write"},
        {"\tentry\tdos\twritten\t-\t5\n", "1: a time line outside an -L block"},
        {good + "\tentry\tdos\twritten\t-\t5\n", "2: a time line outside an -L block"},
        {block + "\tentry\tdos\tcreated\t-\t5/256\n", "2: a time its field cannot hold"},
        {block + "\tentry\tdos\tcreated\t-\t5\n", "2: a time its field cannot hold"},
        {block + "\tentry\tdos\twritten\t-\t4294967296\n", "2: a time its field cannot hold"},
        {block + "\tentry\tdos\taccessed\t-\t65536\n", "2: a time its field cannot hold"},
        {block + "\tentry\tdos\twritten\t-\t-1\n", "2: a malformed time line"},
        {block + "\tentry\tdos\twritten\tx\n", "2: a malformed time line"},
        {block + "\tentry\tdos\twritten\t-\t5.0\n", "2: a malformed time line"},
        {block + "\tentry\tdos\twritten\t-\t5\n\tentry\tdos\twritten\t-\t6\n",
         "3: a time listed twice for its entry"},
        {"5\t1980-00-00 00:00:10\t/ODD.TXT/x\n", "1: a file used as a directory"},
        {"5\t1980-00-00 00:00:10\t//\n", "1: the root directory has no entry of its own"},
        {"=\t5\t1980-00-00 00:00:10\t/DISK\n\tentry\tdos\twritten\t-\t5\n"
         "=\t5\t1980-00-00 00:00:10\t/DISK\tlabel\n=\t5\t1980-00-00 00:00:10\t/disk\n",
         "4: names the same entry as line 1"},
        // The three time lines in the very form -L writes them, one of
        // them refused: its own line is named.
        {block + lines_as_written("5/256", "1", "5"), "2: a time its field cannot hold"},
        {block + lines_as_written("14869708800000000000/0", "1", "5"),
         "2: a time its field cannot hold"},
        {block + lines_as_written("5/0", "65536", "5"), "3: a time its field cannot hold"},
        {block + lines_as_written("5/0", "1", "4294967296"), "4: a time its field cannot hold"},
        {block + lines_as_written("5/0", "1", "5/1"), "4: a time its field cannot hold"},
        {block + lines_as_written("5/0", "1", "5") + "\tentry\tdos\twritten\t-\t6\n",
         "5: a time listed twice for its entry"},
        {block + lines_as_written("5/0", "1", "5", "\r\n") + "hello\r\n", "5: a malformed line"},
        {block + lines_as_written("5/0", "1", "5\r", "\r\n"), "4: a malformed time line"},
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
    // A listing that cannot be read, and an image that is no FAT.
    const run_result missing = fat_tool({"-r", dir + "/none", image});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "datomark-fat: " + dir + "/none: No such file or directory\n");
#ifndef DATOMARK_WINDOWS_PROGRAMS
    // A listing whose read fails (Linux gives EIO at /proc/self/mem's
    // start): the listing named, with the system's reason (its C library's
    // text), no line.
    const run_result unreadable = fat_tool({"-r", "/proc/self/mem", image});
    const std::string named = "datomark-fat: /proc/self/mem: ";
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err.rfind(named, 0), 0u) << unreadable.err;
    EXPECT_GT(unreadable.err.size(), named.size() + 1);
    EXPECT_EQ(unreadable.err.find('\n'), unreadable.err.size() - 1);
    EXPECT_EQ(unreadable.err.find("line"), std::string::npos);
#endif
    write_text(dir + "/listing", good);
    write_text(dir + "/not.img", std::string(4096, 'x'));
    EXPECT_EQ(fat_tool({"-r", dir + "/listing", dir + "/not.img"}).status, 2);
    EXPECT_TRUE(contents_of(image) == before);
}

// A name two entries answer to (which only a damaged directory holds) is
// refused, whether it is both 8.3 names or one's long name and the
// other's 8.3 name; the entries' other names still find them.
TEST_F(fat_restore, a_name_two_entries_answer_to_is_refused)
{
    fat_image_builder fat({16});
    const uint32_t root = fat.root();
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    fat.add(root, {"TWICE.TXT", 0x20, 0, day, day, 0, day.date_word});
    fat.add(root, {"TWICE.TXT", 0x20, 0, day, day, 0, day.date_word});
    fat.add(root, {"OTHER~1.TXT", 0x20, 0, day, day, 0, day.date_word}, u"both.txt");
    fat.add(root, {"BOTH.TXT", 0x20, 0, day, day, 0, day.date_word});
    const std::string image = dir + "/twice.img";
    ASSERT_TRUE(fat.image.save(image));
    const std::string before = contents_of(image);
    for (const char *name : {"/twice.txt", "/BOTH.TXT"}) {
        SCOPED_TRACE(name);
        write_text(dir + "/listing", std::string("5\t1980-00-00 00:00:10\t") + name + "\n");
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "datomark-fat: " + dir + "/listing:1: more than one entry has this name\n");
        EXPECT_TRUE(contents_of(image) == before);
    }
    // The refused lines are named in line order, wherever the entries
    // they name lie, though the shared name is found after the walk.
    write_text(dir + "/listing", "5\t1980-00-00 00:00:10\t/twice.txt\nhello\n");
    EXPECT_EQ(fat_tool({"-r", dir + "/listing", image}).err,
              "datomark-fat: " + dir + "/listing:1: more than one entry has this name\n" +
                  "datomark-fat: " + dir + "/listing:2: a malformed line\n");
    write_text(dir + "/listing", "5\t1980-00-00 00:00:10\t/other~1.txt\n");
    EXPECT_EQ(fat_tool({"-r", dir + "/listing", image}).status, 0);
    EXPECT_TRUE(contents_of(image) != before);
}

// Long names with halves of surrogate pairs, which showed alike as U+FFFD:
// each shows as its WTF-8 bytes, escaped, is found by them, and comes
// back from -L byte for byte.
TEST_F(fat_restore, halves_of_surrogate_pairs_in_long_names_show_as_their_own_bytes)
{
    fat_image_builder fat({16});
    const uint32_t root = fat.root();
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    fat.add(root, {"A~1", 0x20, 0, day, day, 0, day.date_word},
            u"a\xD800"
            u"bc");
    fat.add(root, {"A~2", 0x20, 0, day, day, 0, day.date_word},
            u"a\xDBFF"
            u"bc");
    fat.add(root, {"A~3", 0x20, 0, day, day, 0, day.date_word}, u"a\xDC00\xD83D\xDE00");
    const std::string image = dir + "/halves.img";
    ASSERT_TRUE(fat.image.save(image));
    const std::string original = contents_of(image);
    const run_result l = fat_tool({"-l", image});
    EXPECT_EQ(l.out, "709042339\t2001-02-03 04:05:06\t/a\\355\\240\\200bc\n"
                     "709042339\t2001-02-03 04:05:06\t/a\\355\\257\\277bc\n"
                     "709042339\t2001-02-03 04:05:06\t/a\\355\\260\\200\xf0\x9f\x98\x80\n");
    const run_result saved = fat_tool({"-L", image});
    ASSERT_EQ(saved.status, 0);
    write_text(dir + "/saved.L", saved.out);
#ifndef DATOMARK_WINDOWS_PROGRAMS
    // A Windows command line carries text only: this name's bytes are no
    // UTF-8, so it reaches only the listings there.
    ASSERT_EQ(fat_tool({image,
                        "/A\xed\xaf\xbf"
                        "BC",
                        "1"})
                  .status,
              0);
    EXPECT_EQ(lines_of(fat_tool({"-l", image}).out).at(1),
              "1\t1980-00-00 00:00:02\t/a\\355\\257\\277bc");
#endif
    ASSERT_EQ(fat_tool({"-c", "1", image}).status, 0);
    const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
    EXPECT_EQ(put_back.status, 0) << put_back.err;
    EXPECT_TRUE(contents_of(image) == original);
}

// A directory that shares its name makes every path through it
// ambiguous, even where the file at its end is named once in each; so
// does a name that a NUL byte in another 8.3 name cuts to the same (as
// it is shown), for a directory and for the file in it.
TEST_F(fat_restore, a_path_through_a_shared_directory_name_is_refused)
{
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    struct shared_case {
        std::string first, second; // the two directories' 8.3 names
        const char *listing;
        int refused; // lines, each refused for the shared name
    };
    const std::vector<shared_case> cases = {
        {"D", "D", "5\t1980-00-00 00:00:10\t/D/F.TXT\n", 1},
        {"D", "D", "5\t1980-00-00 00:00:10\t/D/\n5\t1980-00-00 00:00:10\t/D/F.TXT\n", 2},
        {std::string("AB\0CD", 5), "AB", "5\t1980-00-00 00:00:10\t/AB/F.TXT\n", 1},
        {std::string("AB\0CD", 5), "AB", "5\t1980-00-00 00:00:10\t/AB\n", 1},
    };
    for (const shared_case &c : cases) {
        SCOPED_TRACE(c.listing);
        fat_image_builder fat({16});
        const uint32_t root = fat.root();
        for (const std::string &name : {c.first, c.second}) {
            const auto d = fat.add_directory(root, {name, 0x10, 0, day, day, 0, day.date_word});
            fat.add(d.cluster, {"F.TXT", 0x20, 0, day, day, 0, day.date_word});
        }
        const std::string image = dir + "/dirs.img";
        ASSERT_TRUE(fat.image.save(image));
        const std::string before = contents_of(image);
        write_text(dir + "/listing", c.listing);
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 2);
        std::string refusals;
        for (int line = 1; line <= c.refused; line++)
            refusals += "datomark-fat: " + dir + "/listing:" + std::to_string(line) +
                        ": more than one entry has this name\n";
        EXPECT_EQ(r.err, refusals);
        EXPECT_TRUE(contents_of(image) == before);
    }
}

// Entries of one directory that show alike (the same 8.3 name, long name
// or label, names equal but for ASCII case, a long name that is another
// entry's 8.3 name), on each FAT: -L tags each with entry=N, and -r of
// the saved -L after a clamp gives the volume back byte for byte, the
// entries below two directories of one name found through their lines; a
// set of such a name, or of a path through it, is refused.
TEST_F(fat_restore, entries_that_show_alike_come_back_from_a_long_listing)
{
    // Each entry's stamps its own, so that a line put on the other entry
    // of its name shows.
    uint16_t seconds = 0;
    const auto fields = [&seconds](const char *name, uint8_t attributes) {
        const file_stamp own = pack(2001, 2, 3, 4, 5, seconds += 2);
        return fat_entry_fields{name, attributes, 0, own, own, 7, own.date_word};
    };
    for (const int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        seconds = 0;
        fat_image_builder fat({bits});
        const uint32_t root = fat.root();
        fat.add(root, fields("README", 0x20));
        fat.add(root, fields("DISK", 0x08));
        fat.add(root, fields("DISK", 0x08));
        fat.add(root, fields("TWICE.TXT", 0x20));
        fat.add(root, fields("TWICE.TXT", 0x20));
        fat.add(root, fields("OTHER~1.TXT", 0x20), u"both.txt");
        fat.add(root, fields("BOTH.TXT", 0x20));
        fat.add(root, fields("SAMENA~1", 0x20), u"Same name");
        fat.add(root, fields("SAMENA~2", 0x20), u"Same name");
        fat.add(root, fields("ABC~2.TXT", 0x20), u"abc~1.txt");
        fat.add(root, fields("ABC~1.TXT", 0x20), u"abc def.txt");
        for (int i = 0; i < 2; i++) {
            const auto d = fat.add_directory(root, fields("D", 0x10));
            fat.add(d.cluster, fields("F.TXT", 0x20));
            const auto s = fat.add_directory(d.cluster, fields("S", 0x10));
            fat.add(s.cluster, fields("G.TXT", 0x20));
            fat.add(d.cluster, fields("H.TXT", 0x20));
        }
        const std::string image = dir + "/alike.img";
        ASSERT_TRUE(fat.image.save(image));
        const std::string original = contents_of(image);
        const run_result saved = fat_tool({"-L", image});
        ASSERT_EQ(saved.status, 0) << saved.err;
        std::vector<std::string> names;
        for (const std::string &line : lines_of(saved.out))
            if (line[0] != '\t' && line.find("/.") == std::string::npos)
                names.push_back(line.substr(line.find('\t', line.find('\t', 2) + 1) + 1));
        const std::vector<std::string> below = {"F.TXT", "S/", "S/G.TXT", "H.TXT"};
        std::vector<std::string> expected = {
            "/README",
            "/DISK\tlabel\tentry=1",
            "/DISK\tlabel\tentry=2",
            "/TWICE.TXT\tentry=3",
            "/TWICE.TXT\tentry=4",
            "/both.txt\tentry=5",
            "/BOTH.TXT\tentry=6",
            "/Same name\tentry=7",
            "/Same name\tentry=8",
            "/abc~1.txt\tentry=9",
            "/abc def.txt",
        };
        for (const char *d : {"/D/\tentry=11", "/D/\tentry=12"}) {
            expected.push_back(d);
            for (const std::string &name : below)
                expected.push_back("/D/" + name);
        }
        EXPECT_EQ(names, expected);
        write_text(dir + "/saved.L", saved.out);
        ASSERT_EQ(fat_tool({"-c", "1", image}).status, 0);
        ASSERT_TRUE(contents_of(image) != original);
        const run_result put_back = fat_tool({"-r", dir + "/saved.L", image});
        EXPECT_EQ(put_back.status, 0) << put_back.err;
        EXPECT_EQ(put_back.err, "");
        EXPECT_TRUE(contents_of(image) == original);
        const std::string shared = ": another entry of its directory answers to that name too "
                                   "(-L tells them apart by entry=N)\n";
        for (const char *path :
             {"/twice.txt", "/BOTH.TXT", "/same name", "/abc~1.txt", "/D/F.TXT", "/d/s/g.txt"}) {
            SCOPED_TRACE(path);
            const run_result set = fat_tool({image, path, "1"});
            EXPECT_EQ(set.status, 2);
            EXPECT_EQ(set.err, "datomark-fat: " + image + ": " + path + shared);
            EXPECT_TRUE(contents_of(image) == original);
        }
        // entry=N must name an entry of that name.
        write_text(dir + "/wrong", "=\t2162688\t1980-01-01 00:00:00\t/twice.txt\tentry=5\n");
        const run_result wrong = fat_tool({"-r", dir + "/wrong", image});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.err, "datomark-fat: " + dir + "/wrong:1: no such file or directory\n");
        EXPECT_TRUE(contents_of(image) == original);
        // In any order, each line names the entry at its position.
        write_text(dir + "/swapped", "=\t2162688\t1980-01-01 00:00:00\t/twice.txt\tentry=4\n"
                                     "=\t2162689\t1980-01-01 00:00:02\t/twice.txt\tentry=3\n");
        const run_result swapped = fat_tool({"-r", dir + "/swapped", image});
        EXPECT_EQ(swapped.status, 0) << swapped.err;
        const std::vector<std::string> listed = lines_of(fat_tool({"-l", image}).out);
        ASSERT_GE(listed.size(), 3u);
        EXPECT_EQ(listed[1], "2162689\t1980-01-01 00:00:02\t/TWICE.TXT");
        EXPECT_EQ(listed[2], "2162688\t1980-01-01 00:00:00\t/TWICE.TXT");
    }
}

// Each way two entries come to show alike, alone on its volume (in the
// root, and again in a directory below it), so that nothing else sends
// -L to the table of names: both lines are tagged, the entry before them
// is not, and neither is any entry of a volume whose names only look
// close.
TEST_F(fat_restore, each_way_of_showing_alike_is_told_apart_on_its_own)
{
    struct named {
        std::string short_name;
        uint8_t case_flags = 0;
        std::u16string long_name = u"";
        uint8_t attributes = 0x20;
    };
    struct alike_case {
        const char *what;
        named a, b;
        std::string shown_a, shown_b;
        bool alike = true;
    };
    const std::string cafe = "caf\xC3\xA9"; // \xC3\xA9 is é, 0x82 in code page 437
    const alike_case cases[] = {
        {"one 8.3 name", {"TWICE.TXT"}, {"TWICE.TXT"}, "TWICE.TXT", "TWICE.TXT"},
        {"one label", {"DISK", 0, u"", 0x08}, {"DISK", 0, u"", 0x08}, "DISK\tlabel", "DISK\tlabel"},
        {"8.3 names shown in either case",
         {"LOW.TXT", fat_case_lower_name | fat_case_lower_extension},
         {"LOW.TXT"},
         "low.txt",
         "LOW.TXT"},
        {"a long name that is an 8.3 name",
         {"OTHER~1.TXT", 0, u"Both.Txt"},
         {"BOTH.TXT"},
         "Both.Txt",
         "BOTH.TXT"},
        {"long names but for case",
         {"SAMENA~1", 0, u"Same name"},
         {"SAMENA~2", 0, u"sAME NAME"},
         "Same name",
         "sAME NAME"},
        {"long names past ASCII but for case",
         {"LONGNA~1", 0, u"A longer name, caf\u00e9"},
         {"LONGNA~2", 0, u"a LONGER name, caf\u00e9"},
         "A longer name, " + cafe,
         "a LONGER name, " + cafe},
        {"a long name that is an 8.3 name past ASCII",
         {"CAF\x82.TXT"},
         {"CAFE~1.TXT", 0, u"caf\u00e9.TXT"},
         "CAF\xC3\xA9.TXT",
         cafe + ".TXT"},
        {"an 8.3 name that a NUL byte cuts", {std::string("AB\0CD", 5)}, {"AB"}, "AB", "AB"},
        {"long names filling two entries",
         {"FILLED~1", 0, u"twenty-six units, two full"},
         {"FILLED~2", 0, u"TWENTY-SIX UNITS, TWO FULL"},
         "twenty-six units, two full",
         "TWENTY-SIX UNITS, TWO FULL"},
        {"names that only look close",
         {"CLOSE~1", 0, u"close name a"},
         {"CLOSE.A"},
         "close name a",
         "CLOSE.A",
         false},
    };
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    for (const alike_case &c : cases) {
        for (const bool below : {false, true}) {
            if (below && c.a.attributes == 0x08)
                continue; // a label is the root's
            SCOPED_TRACE(std::string(c.what) + (below ? " in a directory" : " in the root"));
            fat_image_builder fat({16});
            uint32_t directory = fat.root();
            std::string path = "/";
            int position = 1;
            if (below) {
                directory =
                    fat.add_directory(directory, {"SUB", 0x10, 0, day, day, 0, day.date_word})
                        .cluster;
                path = "/SUB/";
                position = 3; // after ".", ".." and the entry before
            }
            fat.add(directory, {"BEFORE.TXT", 0x20, 0, day, day, 0, day.date_word});
            for (const named *n : {&c.a, &c.b})
                fat.add(directory,
                        {n->short_name, n->attributes, n->case_flags, day, day, 0, day.date_word},
                        n->long_name);
            const std::string image = dir + "/alike.img";
            ASSERT_TRUE(fat.image.save(image));
            const run_result listed = fat_tool({"-L", image});
            ASSERT_EQ(listed.status, 0) << listed.err;
            std::vector<std::string> names;
            for (const std::string &line : lines_of(listed.out))
                if (line[0] != '\t' && line.find("/.") == std::string::npos)
                    names.push_back(line.substr(line.find('\t', line.find('\t', 2) + 1) + 1));
            std::vector<std::string> expected;
            if (below)
                expected.push_back("/SUB/");
            expected.push_back(path + "BEFORE.TXT");
            expected.push_back(path + c.shown_a);
            expected.push_back(path + c.shown_b);
            if (c.alike) {
                expected.end()[-2] += "\tentry=" + std::to_string(position);
                expected.end()[-1] += "\tentry=" + std::to_string(position + 1);
            }
            EXPECT_EQ(names, expected);
        }
    }
}

} // namespace

// Long names that hold a byte a listing escapes ('\' or '/'), which only
// an image made by hand has, short and long enough for either compare:
// a line is matched by the name as -L escapes it, never by the raw bytes.
TEST_F(fat_restore, a_name_is_matched_as_escaped_never_by_its_raw_bytes)
{
    fat_image_builder fat({16});
    const uint32_t root = fat.root();
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    fat.add(root, {"BACKSL~1.TXT", 0x20, 0, day, day, 0, day.date_word},
            u"back\\slash-named-file.txt");
    fat.add(root, {"SLASH~1.TXT", 0x20, 0, day, day, 0, day.date_word},
            u"a/b-in-one-long-name.txt");
    fat.add(root, {"SHORT~1.TXT", 0x20, 0, day, day, 0, day.date_word}, u"s\\t.txt");
    const std::string image = dir + "/escaped.img";
    ASSERT_TRUE(fat.image.save(image));
    const std::string before = contents_of(image);
    struct raw_case {
        const char *name;
        const char *reason;
    };
    const std::vector<raw_case> cases = {
        {"/back\\slash-named-file.txt",
         "a malformed line: an escape in the name that listings never write"},
        {"/a/b-in-one-long-name.txt", "no such file or directory"},
        {"/s\\t.txt", "no such file or directory"},
    };
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir + "/listing", std::string("5\t1980-00-00 00:00:10\t") + c.name + "\n");
        const run_result r = fat_tool({"-r", dir + "/listing", image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-fat: " + dir + "/listing:1: " + c.reason + "\n");
        EXPECT_TRUE(contents_of(image) == before);
    }
    // As -L writes them, every one is put back.
    const std::string saved = fat_tool({"-L", image}).out;
    ASSERT_NE(saved.find("/back\\\\slash-named-file.txt\n"), std::string::npos) << saved;
    ASSERT_NE(saved.find("/a\\057b-in-one-long-name.txt\n"), std::string::npos) << saved;
    write_text(dir + "/saved.L", saved);
    ASSERT_EQ(fat_tool({"-c", "471949312", image}).status, 0);
    EXPECT_TRUE(contents_of(image) != before);
    const run_result r = fat_tool({"-r", dir + "/saved.L", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contents_of(image) == before);
}
