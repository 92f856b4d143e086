// The refusals of -r, alike in every tool: at most 20 refused lines
// named, in line order, then a count of the rest; the time lines of a
// refused entry line passed over; a listing that cannot be read named
// alone. Every refusal leaves the target as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cab_builder.h"
#include "exfat_image_builder.h"
#include "fat_image_builder.h"
#include "packed_stamp.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

struct tool_case {
    const char *program;
    const char *path;
    const char *unknown; // the refusal of a name no entry has
    const char *twice;   // of a field's time listed twice
    const char *same;    // of a line naming the entry line 1 named
};

const tool_case tools[] = {
    {"datomark-fat (FAT)", DATOMARK_FAT_PATH, "no such file or directory",
     "a time listed twice for its entry", "names the same entry as line 1"},
    {"datomark-fat (exFAT)", DATOMARK_FAT_PATH, "no such file or directory",
     "a time listed twice for its entry", "names the same entry as line 1"},
    // -L tags index=, and a ZIP entry may store a time more than once.
    {"datomark-zip", DATOMARK_ZIP_PATH, "no entry of this name at this index",
     "a time that this entry does not store (or not so often)", "names the same entry as line 1"},
    {"datomark-tree", DATOMARK_TREE_PATH, "/none.txt: no such file or directory under DIR",
     "a time listed twice for its entry", "names the same entry as line 1"},
    // -L tags index= here too, and a member stores one time.
    {"datomark-cab", DATOMARK_CAB_PATH, "no member of this name at this index",
     "a time that this member does not store (or not so often)", "names the same member as line 1"},
};
constexpr int tool_count = sizeof tools / sizeof *tools;

// The refusals of a line whose date, or whose reading, disagrees.
const char *const date_refusal =
    "its date and its number disagree; edit one, or write - for the number";
const char *const reading_refusal =
    "its reading and its raw value disagree; edit one, or write - for the reading";

class restore_refusals : public scratch_dir
{
  protected:
    // The tool's target, holding the one file f.txt; its path.
    std::string make_target(int tool)
    {
        const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
        const std::string path = dir + "/target";
        if (tool == 0) {
            fat_image_builder fat({16});
            fat.add(fat.root(), {"F.TXT", 0x20, 0, day, day, 0, day.date_word});
            EXPECT_TRUE(fat.image.save(path));
        } else if (tool == 1) {
            exfat_image_builder b;
            b.add(b.root(), {.name = u"f.txt", .written = 0x2A436082});
            EXPECT_TRUE(b.image.save(path));
        } else if (tool == 2) {
            EXPECT_EQ(
                run_program("/usr/bin/python3",
                            {"-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    z.writestr(zipfile.ZipInfo('f.txt', (2001, 2, 3, 4, 5, 6)), 'x')",
                             path})
                    .status,
                0);
        } else if (tool == 4) {
            cab_plan s;
            s.members = {{"f.txt", day.date_word, day.time_word}};
            std::ofstream(path, std::ios::binary) << build_cabinet(s).bytes;
        } else {
            std::filesystem::create_directory(path);
            std::ofstream(path + "/f.txt") << "x";
            set_times(path + "/f.txt", 981173106, 981173106);
        }
        return path;
    }

    run_result restore(int tool, const std::string &listing, const std::string &target)
    {
        return run_program(tools[tool].path, {"-r", listing, target});
    }

    // The refusal of a line, as every tool writes it.
    std::string named(int tool, int line, const std::string &what)
    {
        return prefix(tool) + dir + "/listing:" + std::to_string(line) + ": " + what + "\n";
    }

    std::string prefix(int tool)
    {
        const std::string program = tools[tool].program;
        return program.substr(0, program.find(' ')) + ": ";
    }

    void write_listing(const std::string &text)
    {
        std::ofstream(dir + "/listing", std::ios::binary) << text;
    }
};

TEST_F(restore_refusals, every_tool_names_its_refused_lines_alike)
{
    for (int tool = 0; tool < tool_count; tool++) {
        SCOPED_TRACE(tools[tool].program);
        const std::string target = make_target(tool);
        const run_result listed = run_program(tools[tool].path, {"-L", target});
        ASSERT_EQ(listed.status, 0) << listed.err;
        // The entry line of f.txt and its time lines, as -L wrote them.
        const std::vector<std::string> lines = lines_of(listed.out);
        std::string block;
        for (const std::string &line : lines)
            if (line.find("f.txt") != std::string::npos ||
                line.find("F.TXT") != std::string::npos || (line[0] == '\t' && !block.empty()))
                block += line + "\n";
        ASSERT_FALSE(block.empty()) << listed.out;
        std::string time_lines = block.substr(block.find('\n') + 1);
        const std::string good = block.substr(0, block.find('\n') + 1);
        std::string unknown = good;
        const size_t name_at = unknown.find(tool == 0 ? "F.TXT" : "f.txt");
        unknown.replace(name_at, 5, "none.txt");
        const std::string entry_line = "709034355\t2001-02-03 00:11:38\tf.txt\n";

        struct refusal_case {
            const char *what;
            std::string listing;
            std::string err;
        };
        std::string many, many_named, one_over, one_over_named;
        for (int i = 1; i <= 25; i++) {
            many += "hello\n";
            if (i <= 20)
                many_named += named(tool, i, "a malformed line");
        }
        for (int i = 1; i <= 21; i++) {
            one_over += "hello\n\tstray\n";
            if (i <= 20)
                one_over_named += named(tool, 2 * i - 1, "a malformed line");
        }
        const int block_lines = static_cast<int>(lines_of(good + time_lines).size());
        const std::vector<refusal_case> cases = {
            {"a time line in -L's own form repeated",
             good + time_lines + time_lines.substr(0, time_lines.find('\n') + 1),
             named(tool, block_lines + 1, tools[tool].twice)},
            {"25 refused lines: 20 named, then the count", many + good + time_lines,
             many_named + prefix(tool) + dir + "/listing: 5 more lines refused\n"},
            {"21 refused lines, the time lines after a malformed one passed over",
             one_over + good + time_lines,
             one_over_named + prefix(tool) + dir + "/listing: 1 more line refused\n"},
            {"a refused entry line's time lines passed over, a later good line still taken",
             unknown + time_lines + entry_line + "\tentry\tdos\twritten\t-\t1\n",
             named(tool, 1, tools[tool].unknown) +
                 named(tool, static_cast<int>(lines_of(unknown + time_lines).size()) + 2,
                       "a time line outside an -L block")},
            {"refusals in line order, whichever the tool finds first",
             good + time_lines + "hello\n" + good,
             named(tool, static_cast<int>(lines_of(good + time_lines).size()) + 1,
                   "a malformed line") +
                 named(tool, static_cast<int>(lines_of(good + time_lines).size()) + 2,
                       tools[tool].same)},
        };
        const std::string before = tool == 3 ? "" : contents_of(target);
        for (const refusal_case &c : cases) {
            SCOPED_TRACE(c.what);
            write_listing(c.listing);
            const run_result r = restore(tool, dir + "/listing", target);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            if (tool != 3)
                EXPECT_TRUE(contents_of(target) == before);
            else
                EXPECT_EQ(stat_of(target + "/f.txt").st_mtime, 981173106);
        }
        // The lines that were not refused are taken on their own.
        for (const std::string &listing : {good + time_lines, entry_line}) {
            write_listing(listing);
            const run_result taken = restore(tool, dir + "/listing", target);
            EXPECT_EQ(taken.status, 0) << taken.err;
        }
        // A listing that cannot be read (a directory) is named alone.
        std::filesystem::create_directory(dir + "/unreadable");
        const run_result r = restore(tool, dir + "/unreadable", target);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, prefix(tool) + dir + "/unreadable: Is a directory\n");
        std::filesystem::remove_all(target);
        std::filesystem::remove(dir + "/unreadable");
    }
}

} // namespace

namespace
{

// The tree checks each part as it is split and each path as it is named,
// refusing what it refused when it checked the whole line first: a
// malformed escape after a bad part, a file named again as a directory.
TEST_F(restore_refusals, the_tree_checks_each_line_as_it_comes)
{
    const std::string target = make_target(3);
    const std::string line = "709034355\t2001-02-03 00:11:38\t";
    const std::string malformed =
        "a malformed line: an escape in the name that listings never write";
    struct tree_case {
        std::string listing, err;
    };
    const std::vector<tree_case> cases = {
        {line + "//f.txt\n", named(3, 1, "an empty path component")},
        {line + "//a/..\\q\n", named(3, 1, malformed)},
        {line + "/../" + std::string(200000, '/') + "\\q\n", named(3, 1, malformed)},
        {line + "f.txt\n" + line + "f.txt/\n", named(3, 2, "/f.txt: not a directory")},
        {line + "f.txt\n" + line + "/f.txt\n" + line + "f.txt\n",
         named(3, 2, "names the same entry as line 1") +
             named(3, 3, "names the same entry as line 1")},
        // Out of order (DIR itself after f.txt): the repeat is still found.
        {line + "f.txt\n" + line + "/\n" + line + "f.txt\n",
         named(3, 3, "names the same entry as line 1")},
    };
    for (const tree_case &c : cases) {
        SCOPED_TRACE(c.listing.substr(0, 80));
        write_listing(c.listing);
        const run_result r = restore(3, dir + "/listing", target);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(stat_of(target + "/f.txt").st_mtime, 981173106);
    }
}

} // namespace

// A line's date (or a time line's reading) must be what -l and -L print
// for its NUMBER (or RAW): a hand edit of one alone is refused, naming the
// line; '-' for NUMBER packs the date, '-' for READING is not compared.
TEST_F(restore_refusals, a_date_and_a_number_that_disagree_are_refused_in_every_tool)
{
    for (int tool = 0; tool < 4; tool++) {
        SCOPED_TRACE(tools[tool].program);
        std::filesystem::remove(dir + "/target"); // the last tool's
        const std::string target = make_target(tool);
        const std::string short_line = lines_of(run_program(tools[tool].path, {"-l", target}).out)
                                           .back(); // f.txt's, after the tree's directories
        const std::vector<std::string> block =
            lines_of(run_program(tools[tool].path, {"-L", target}).out);
        std::string entry_line, time_line;
        for (size_t i = 0; i + 1 < block.size(); i++)
            if (block[i][0] != '\t' && (block[i].find("f.txt") != std::string::npos ||
                                        block[i].find("F.TXT") != std::string::npos)) {
                entry_line = block[i];
                time_line = block[i + 1];
            }
        ASSERT_FALSE(time_line.empty());
        const auto edited = [](std::string line, size_t date_at, const std::string &with) {
            return line.replace(date_at, with.size(), with);
        };
        const size_t short_date = short_line.find('\t') + 1;
        const size_t entry_date = entry_line.find('\t', 2) + 1;
        size_t reading = 0;
        for (int i = 0; i < 4; i++)
            reading = time_line.find('\t', reading) + 1;
        const std::string number_dash = "-" + short_line.substr(short_date - 1);
        struct date_case {
            const char *what;
            std::string listing;
            std::string err; // empty: taken
        };
        const std::vector<date_case> cases = {
            {"the year of an -l line", edited(short_line, short_date, "2002"),
             named(tool, 1, date_refusal)},
            {"the second of an -l line", edited(short_line, short_date + 17, "08"),
             named(tool, 1, date_refusal)},
            {"the date of an -L entry line",
             edited(entry_line, entry_date, "2002") + "\n" + time_line,
             named(tool, 1, date_refusal)},
            {"the reading of a time line", entry_line + "\n" + edited(time_line, reading, "2002"),
             named(tool, 2, reading_refusal)},
            {"- for the number, from a date that is none",
             "-\t2001-02-30 04:05:06" + short_line.substr(short_date + 19),
             named(tool, 1, "a date with - for its number that is no date from 1980 to 2107")},
            {"- for a reading",
             entry_line + "\n" + time_line.substr(0, reading) + "-" +
                 time_line.substr(time_line.find('\t', reading)),
             ""},
            {"- for the number of an -L entry line", "=\t" + edited(number_dash, 2, "2002"), ""},
            {"- for the number, the date edited", edited(number_dash, 2, "2002"), ""},
        };
        for (const date_case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string before = tool == 3 ? "" : contents_of(target);
            write_listing(c.listing + "\n");
            const run_result r = restore(tool, dir + "/listing", target);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.err.empty() ? 0 : 2);
            if (!c.err.empty() && tool != 3) {
                EXPECT_TRUE(contents_of(target) == before);
            }
        }
        // The date that '-' packed is the one -l shows now, with its number.
        const std::string now = edited(short_line, short_date, "2002");
        int y, mo, d, h, mi, sec;
        ASSERT_EQ(sscanf(now.c_str() + short_date, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec),
                  6);
        const file_stamp packed = pack(y, mo, d, h, mi, sec);
        EXPECT_EQ(lines_of(run_program(tools[tool].path, {"-l", target}).out).back(),
                  std::to_string(packed.date_word << 16 | packed.time_word) +
                      now.substr(short_date - 1));
    }
}

// -k passes over the lines that name nothing in the target, in one line,
// and restores the rest; every other refusal still stops the run.
TEST_F(restore_refusals, k_passes_over_lines_that_name_nothing_in_every_tool)
{
    for (int tool = 0; tool < 4; tool++) {
        SCOPED_TRACE(tools[tool].program);
        std::filesystem::remove(dir + "/target"); // the last tool's
        const std::string target = make_target(tool);
        const std::string moved = "-\t2002-02-03 04:05:06\tf.txt\n";
        const std::string missing = "-\t2002-02-03 04:05:06\tnone.txt\n";
        write_listing(missing + moved + missing);
        const run_result kept =
            run_program(tools[tool].path, {"-k", "-r", dir + "/listing", target});
        EXPECT_EQ(kept.status, 0);
        EXPECT_EQ(kept.err, prefix(tool) + dir + "/listing: 2 lines name nothing in " + target +
                                "; passed over\n");
        EXPECT_NE(run_program(tools[tool].path, {"-l", target}).out.find("\t2002-02-03 04:05:06\t"),
                  std::string::npos);
        // An -L block of a name the target lacks, its time lines with it.
        std::string block;
        for (const std::string &line : lines_of(run_program(tools[tool].path, {"-L", target}).out))
            if (line.find("f.txt") != std::string::npos ||
                line.find("F.TXT") != std::string::npos || (line[0] == '\t' && !block.empty()))
                block += line + "\n";
        block.replace(block.find(tool == 0 ? "F.TXT" : "f.txt"), 5, "none.txt");
        write_listing(block + moved);
        const run_result blocked =
            run_program(tools[tool].path, {"-k", "-r", dir + "/listing", target});
        EXPECT_EQ(blocked.status, 0);
        EXPECT_EQ(blocked.err, prefix(tool) + dir + "/listing: 1 line names nothing in " + target +
                                   "; passed over\n");
        const std::string before = tool == 3 ? "" : contents_of(target);
        write_listing(missing + "hello\n" + moved);
        const run_result refused =
            run_program(tools[tool].path, {"-k", "-r", dir + "/listing", target});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, named(tool, 2, "a malformed line") + prefix(tool) + dir +
                                   "/listing: 1 line names nothing in " + target +
                                   "; passed over\n");
        if (tool != 3) {
            EXPECT_TRUE(contents_of(target) == before);
        }
    }
}

namespace
{

// The byte at a line's position at changed to a near miss: a digit one up
// (an hour one later, an odd second), a separator another one.
std::string one_byte_off(std::string line, size_t at)
{
    const char c = line[at];
    const std::string from = "- :.TZ+", to = "/T.: z-";
    line[at] =
        c >= '0' && c <= '9' ? static_cast<char>('0' + (c - '0' + 1) % 10) : to[from.find(c)];
    return line;
}

// Where the READING of a time line starts, and its length.
size_t reading_at(const std::string &line)
{
    size_t at = 0;
    for (int i = 0; i < 4; i++)
        at = line.find('\t', at) + 1;
    return at;
}
size_t reading_length(const std::string &line)
{
    return line.find('\t', reading_at(line)) - reading_at(line);
}

// The entry line of f.txt in an -L listing and the time lines after it.
std::vector<std::string> block_of(const std::string &listed)
{
    std::vector<std::string> block;
    for (const std::string &line : lines_of(listed))
        if (line.find("f.txt") != std::string::npos || line.find("F.TXT") != std::string::npos ||
            (line[0] == '\t' && !block.empty()))
            block.push_back(line);
    return block;
}

} // namespace

// The dates and readings that -r checks word by word are still compared
// byte for byte: a change of any one byte is refused, in the entry lines
// and the time lines of every tool (FAT's three fields, ZIP's DOS words
// and extended timestamp, each listed twice, a cabinet's DOS words; and
// exFAT's and the tree's, checked in full), whether
// RAW is the entry line's NUMBER or not ('-' for the NUMBER); and so are
// a RAW one up under the reading of the one before, and the near misses
// of another length or another reading.
TEST_F(restore_refusals, every_byte_of_a_date_or_a_reading_is_compared)
{
    const auto refused = [&](int tool, const std::string &target, const std::string &listing,
                             const std::string &err) {
        const std::string before = tool == 3 ? "" : contents_of(target);
        write_listing(listing);
        const run_result r = restore(tool, dir + "/listing", target);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, err.empty() ? 0 : 2);
        if (!err.empty() && tool != 3) {
            EXPECT_TRUE(contents_of(target) == before);
        }
    };
    for (int tool = 0; tool < tool_count; tool++) {
        SCOPED_TRACE(tools[tool].program);
        std::filesystem::remove_all(dir + "/target"); // the last tool's
        std::string target = make_target(tool);
        if (tool == 2) {
            // An extended timestamp too, in the local and the central header.
            std::filesystem::remove(target);
            ASSERT_EQ(run_program("/usr/bin/python3",
                                  {"-c",
                                   "import struct, sys, zipfile\n"
                                   "i = zipfile.ZipInfo('f.txt', (2001, 2, 3, 4, 5, 6))\n"
                                   "i.extra = struct.pack('<HHBI', 0x5455, 5, 1, 981173106)\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr(i, 'x')",
                                   target})
                          .status,
                      0);
        }
        const std::string short_line =
            lines_of(run_program(tools[tool].path, {"-l", target}).out).back();
        const std::vector<std::string> block =
            block_of(run_program(tools[tool].path, {"-L", target}).out);
        ASSERT_FALSE(block.empty());
        // Each byte of the date of an -l line, and of an -L entry line,
        // one line each: a separator changed leaves no date's shape.
        for (const std::string &line : {short_line, block[0]}) {
            const size_t date = line.find('\t', line[0] == '=' || line[0] == '!' ? 2 : 0) + 1;
            std::string listing, err;
            for (size_t at = 0; at < 19; at++) {
                listing += one_byte_off(line, date + at) + "\n";
                const char c = line[date + at];
                err += named(tool, static_cast<int>(at) + 1,
                             c >= '0' && c <= '9' ? date_refusal : "a malformed line");
            }
            refused(tool, target, listing, err);
        }
        ASSERT_EQ(block.size(), tool == 0 || tool == 1 ? 4u : tool == 2 ? 5u : 2u) << block[0];
        // Each byte of each reading, one line at a time, after the entry
        // line as -L wrote it and after one with '-' for its NUMBER.
        std::string dash_entry = block[0];
        dash_entry.replace(2, dash_entry.find('\t', 2) - 2, "-");
        for (const std::string &entry : {block[0], dash_entry})
            for (size_t i = 1; i < block.size(); i++)
                for (size_t at = 0; at < reading_length(block[i]); at++) {
                    SCOPED_TRACE(block[i] + " at " + std::to_string(at));
                    std::string listing = entry + "\n";
                    for (size_t k = 1; k < block.size(); k++)
                        listing += (k == i ? one_byte_off(block[k], reading_at(block[k]) + at)
                                           : block[k]) +
                                   "\n";
                    refused(tool, target, listing,
                            named(tool, static_cast<int>(i) + 1, reading_refusal));
                }
        // Each RAW one up, its reading left as it was (the entry line's date,
        // or that of the line before with the same reading): refused.
        for (const std::string &entry : {block[0], dash_entry})
            for (size_t i = 1; i < block.size(); i++) {
                SCOPED_TRACE(block[i] + " one up");
                std::string listing = entry + "\n";
                for (size_t k = 1; k < block.size(); k++) {
                    std::string line = block[k];
                    if (k == i) {
                        const size_t raw = line.find('\t', reading_at(line)) + 1;
                        const size_t digits = line.find_first_not_of("0123456789", raw);
                        const std::string number = line.substr(raw, digits - raw);
                        line.replace(raw, number.size(), std::to_string(std::stoull(number) + 1));
                    }
                    listing += line + "\n";
                }
                refused(tool, target, listing,
                        named(tool, static_cast<int>(i) + 1, reading_refusal));
            }
        // Near misses of other lengths and other readings, each in place of
        // the reading of the block's line line.
        struct near_miss {
            const char *what;
            size_t line;
            std::string reading;
        };
        const std::vector<near_miss> misses =
            tool == 0 ? std::vector<near_miss>{
                            {"a leading zero dropped", 3, "2001-2-03 04:05:06"},
                            {"a byte after it", 3, "2001-02-03 04:05:06 "},
                            {"the day's date a byte short", 2, "2001-02-0"},
                            {"a time with the date of last access", 2, "2001-02-03 04:05:06"},
                            {"the extended timestamp's form", 3, "2001-02-03T04:05:06Z"},
                            {"no hundredths", 1, "2001-02-03 04:05:06"},
                        }
            : tool == 4 ? std::vector<near_miss>{
                              {"a leading zero dropped", 1, "2001-2-03 04:05:06"},
                              {"a byte after it", 1, "2001-02-03 04:05:06 "},
                              {"the extended timestamp's form", 1, "2001-02-03T04:05:06Z"},
                          }
            : tool != 2 ? std::vector<near_miss>{}
                      : std::vector<near_miss>{
                            {"a leading zero dropped", 1, "2001-2-03 04:05:06"},
                            {"another zone's reading", 3, "2001-02-03T05:05:06+01:00"},
                            {"the DOS words' form", 4, "2001-02-03 04:05:06"},
                            {"the extended form in the DOS words", 2, "2001-02-03T04:05:06Z"},
                            {"a byte after it", 3, "2001-02-03T04:05:06Z "},
                        };
        for (const near_miss &m : misses) {
            SCOPED_TRACE(m.what);
            std::string listing;
            for (size_t k = 0; k < block.size(); k++) {
                std::string line = block[k];
                if (k == m.line)
                    line.replace(reading_at(line), reading_length(line), m.reading);
                listing += line + "\n";
            }
            refused(tool, target, listing,
                    named(tool, static_cast<int>(m.line) + 1, reading_refusal));
        }
    }
}

// Fields out of range are read as they are, in the date and in FAT's
// readings, and the 10 ms byte's whole seconds are added: those texts
// exactly are taken, their near misses refused.
TEST_F(restore_refusals, dates_out_of_range_and_added_seconds_are_matched_exactly)
{
    const std::string target = make_target(0);
    // 2001, month 13, day 3, 24:61:62; and 2001-02-03 04:05:06 with 150 in
    // its 10 ms byte.
    const std::string odd =
        std::to_string((21u << 9 | 13u << 5 | 3u) << 16 | 24u << 11 | 61u << 5 | 31u);
    const std::string day = std::to_string(pack(2001, 2, 3, 4, 5, 6).date_word << 16 |
                                           pack(2001, 2, 3, 4, 5, 6).time_word);
    const std::string entry = "=\t" + odd + "\t2001-13-03 24:61:62\t/F.TXT\n";
    const std::string written = "\tentry\tdos\twritten\t2001-13-03 24:61:62\t" + odd + "\n";
    // The entry line's NUMBER the time's, as -L writes a block.
    const std::string day_entry = "=\t" + day + "\t2001-02-03 04:05:06\t/F.TXT\n";
    struct exact_case {
        const char *what;
        std::string listing, err; // empty: taken
    };
    const std::vector<exact_case> cases = {
        {"out of range", entry + written, ""},
        {"out of range, noted", entry + written.substr(0, written.size() - 1) + "\tout-of-range\n",
         ""},
        {"out of range, its date carried over", "=\t" + odd + "\t2002-01-04 01:02:02\t/F.TXT\n",
         named(0, 1, date_refusal)},
        {"out of range, its reading carried over",
         entry + "\tentry\tdos\twritten\t2002-01-04 01:02:02\t" + odd + "\n",
         named(0, 2, reading_refusal)},
        {"the whole second of the 10 ms byte added",
         entry + "\tentry\tdos\tcreated\t2001-02-03 04:05:07.50\t" + day + "/150\n", ""},
        {"the whole second left out",
         entry + "\tentry\tdos\tcreated\t2001-02-03 04:05:06.50\t" + day + "/150\n",
         named(0, 2, reading_refusal)},
        {"the whole second added, after the entry line of its number",
         day_entry + "\tentry\tdos\tcreated\t2001-02-03 04:05:07.50\t" + day + "/150\n", ""},
        {"the whole second left out, after the entry line of its number",
         day_entry + "\tentry\tdos\tcreated\t2001-02-03 04:05:06.50\t" + day + "/150\n",
         named(0, 2, reading_refusal)},
        {"two whole seconds, out of range",
         entry + "\tentry\tdos\tcreated\t2001-13-03 24:61:64.55\t" + odd + "/255\n", ""},
        {"the hundredths a digit short",
         entry + "\tentry\tdos\tcreated\t2001-02-03 04:05:07.5\t" + day + "/150\n",
         named(0, 2, reading_refusal)},
    };
    for (const exact_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = contents_of(target);
        write_listing(c.listing);
        const run_result r = restore(0, dir + "/listing", target);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2);
        if (c.err.empty()) {
            // The time line taken is the one -L now writes (with its note).
            const size_t line = c.listing.find('\n') + 1;
            const std::string time = c.listing.substr(line, c.listing.size() - line - 1);
            EXPECT_NE(run_program(DATOMARK_FAT_PATH, {"-L", target}).out.find(time),
                      std::string::npos)
                << time;
        } else {
            EXPECT_TRUE(contents_of(target) == before);
        }
    }
}
