// LIMIT of -c as a date, for every tool that clamps: FAT and exFAT images,
// ZIP archives, cabinets and trees. A date limit clamps exactly as the NUMBER that
// datomark-number gives for that date and time; a date or time no calendar
// or clock holds, or a text of no LIMIT's form, is refused before anything
// is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cab_builder.h"
#include "exfat_image_builder.h"
#include "fat_image_builder.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "stamp/stamp_number.h"

namespace
{

namespace fs = std::filesystem;

// Local time matters: the limits are read in a zone with summer time.
const char *const zone = "Europe/Berlin";

// A stamp well past every limit below, and one before them all.
const file_stamp later = stamp_from_number(0x3C216000);   // 2010-01-01 12:00:00
const file_stamp earlier = stamp_from_number(0x14216000); // 1990-01-01 12:00:00

struct clamp_target {
    const char *name;
    const char *program;
    void (*make)(const std::string &path, const std::string &scratch);
    // What the clamp changed: the bytes of an image or an archive, a tree's
    // -L listing.
    std::string (*state)(const std::string &path);
};

std::string file_bytes(const std::string &path)
{
    return contents_of(path);
}

std::string tree_listing(const std::string &path)
{
    const run_result r = run_program(DATOMARK_TREE_PATH, {"-L", path}, zone);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

void make_fat(const std::string &path, const std::string &)
{
    fat_image_builder b({.bits = 12});
    b.add(b.root(), {.name = "LATER.TXT", .written = later, .created = later});
    b.add(b.root(), {.name = "EARLIER.TXT", .written = earlier, .created = earlier});
    ASSERT_TRUE(b.image.save(path));
}

void make_exfat(const std::string &path, const std::string &)
{
    exfat_image_builder b;
    const uint32_t l = number_from_stamp(later), e = number_from_stamp(earlier);
    b.add(b.root(), {.name = u"later.txt", .created = l, .written = l, .accessed = l});
    b.add(b.root(), {.name = u"earlier.txt", .created = e, .written = e, .accessed = e});
    ASSERT_TRUE(b.image.save(path));
}

// A file of 2030 and one of 1990, in a tree and in an archive of it.
void make_tree(const std::string &path, const std::string &)
{
    fs::create_directories(path + "/sub");
    std::ofstream(path + "/sub/later") << "later\n";
    std::ofstream(path + "/earlier") << "earlier\n";
    set_times(path + "/sub/later", 1893456000, 1893456000); // 2030-01-01 00:00:00 UTC
    set_times(path + "/earlier", 631152000, 631152000);     // 1990-01-01 00:00:00 UTC
}

void make_zip(const std::string &path, const std::string &scratch)
{
    const std::string tree = scratch + "/zip-tree";
    if (!fs::exists(tree))
        make_tree(tree, scratch);
    const std::string command =
        std::string("python3 ") + MAKE_ZIP_SCRIPT + " plain '" + path + "' '" + tree + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void make_cab(const std::string &path, const std::string &)
{
    cab_plan s;
    s.members = {{"later.txt", later.date_word, later.time_word},
                 {"earlier.txt", earlier.date_word, earlier.time_word}};
    std::ofstream(path, std::ios::binary) << build_cabinet(s).bytes;
}

const clamp_target targets[] = {
    {"FAT", DATOMARK_FAT_PATH, make_fat, file_bytes},
    {"exFAT", DATOMARK_FAT_PATH, make_exfat, file_bytes},
    {"ZIP", DATOMARK_ZIP_PATH, make_zip, file_bytes},
    {"cabinet", DATOMARK_CAB_PATH, make_cab, file_bytes},
    {"tree", DATOMARK_TREE_PATH, make_tree, tree_listing},
};

std::string program_name(const char *path)
{
    return fs::path(path).filename().string();
}

class clamp_limit : public scratch_dir
{
  protected:
    // A new target of that kind; its path.
    std::string fresh(const clamp_target &t, const std::string &name)
    {
        const std::string path = dir + "/" + t.name + "-" + name;
        t.make(path, dir);
        return path;
    }
};

TEST_F(clamp_limit, a_date_clamps_as_the_number_of_datomark_number)
{
    // DATE, and TIME where given: the limit as one argument, and the same
    // two for datomark-number. Odd seconds are kept in steps of two; 02:30
    // on 2020-03-29 is a time Berlin's clock skips.
    const std::vector<std::vector<std::string>> dates = {
        {"2000-01-01"},
        {"2000-06-15", "12:34"},
        {"2000-06-15", "12:34:57"},
        {"2000-03-26", "02:30:00"},
        {"1980-01-01"},
    };
    for (const clamp_target &t : targets) {
        for (const std::vector<std::string> &date : dates) {
            const std::string limit = date.size() == 1 ? date[0] : date[0] + " " + date[1];
            SCOPED_TRACE(std::string(t.name) + " -c '" + limit + "'");
            const run_result number = run_program(DATOMARK_NUMBER_PATH, date, zone);
            ASSERT_EQ(number.status, 0) << number.err;
            const std::string n = number.out.substr(0, number.out.size() - 1);

            const std::string by_date = fresh(t, "by-date"), by_number = fresh(t, "by-number");
            const std::string before = t.state(by_date);
            const run_result a = run_program(t.program, {"-c", limit, by_date}, zone);
            const run_result b = run_program(t.program, {"-c", n, by_number}, zone);
            EXPECT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(a.err, b.err);
            EXPECT_EQ(b.status, 0) << b.err;
            // Compared as a whole: the bytes of an image are no text to print.
            EXPECT_TRUE(t.state(by_date) != before) << "the later stamps were not clamped";
            EXPECT_TRUE(t.state(by_date) == t.state(by_number)) << "the two clamps differ";
            fs::remove_all(by_date);
            fs::remove_all(by_number);
        }
    }
}

TEST_F(clamp_limit, a_date_no_calendar_holds_is_refused_before_any_write)
{
    const std::string no_form = "not a LIMIT (NUMBER, @EPOCH, YYYY-MM-DD or "
                                "'YYYY-MM-DD HH:MM[:SS]'): ";
    const std::string no_date = "not a date from 1980-01-01 to 2107-12-31: ";
    const std::string no_time = "not a time of day (HH:MM or HH:MM:SS): ";
    const struct {
        const char *limit;
        int status;
        const std::string &what;
    } cases[] = {
        {"2020-02-30", 2, no_date},
        {"2021-02-29", 2, no_date},
        {"2020-13-01", 2, no_date},
        {"2020-00-10", 2, no_date},
        {"1979-12-31", 2, no_date},
        {"2108-01-01", 2, no_date},
        {"1979-12-31 23:59:59", 2, no_date},
        {"2020-01-01 24:00", 2, no_time},
        {"2020-01-01 12:60", 2, no_time},
        {"2020-01-01 12:00:60", 2, no_time},
        {"2020-1-1", 1, no_form},
        {"20-01-01", 1, no_form},
        {"2020/01/01", 1, no_form},
        {"2020-01-01T12:00", 1, no_form},
        {"2020-01-01  12:00", 1, no_form},
        {"2020-01-01 12", 1, no_form},
        {"2020-01-01 12:00:00 ", 1, no_form},
        {"2020-01-01 1:00", 1, no_form},
        {" 2020-01-01", 1, no_form},
        {"2020-01-01\n", 1, no_form},
        {"12x", 1, no_form},
        {"", 1, no_form},
    };
    for (const clamp_target &t : targets) {
        const std::string target = fresh(t, "kept");
        const std::string before = t.state(target);
        const std::string prefix = program_name(t.program) + ": ";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(t.name) + " -c '" + c.limit + "'");
            const run_result r = run_program(t.program, {"-c", c.limit, target}, zone);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, "");
            const std::string line = prefix + c.what + c.limit + "\n";
            if (c.status == 2)
                EXPECT_EQ(r.err, line);
            else
                EXPECT_EQ(r.err.substr(0, line.size() + 7), line + "Usage: ");
        }
        EXPECT_TRUE(t.state(target) == before) << "a refusal changed the " << t.name;
    }
}

} // namespace
