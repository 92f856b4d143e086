// datomark-fat on exFAT: the words, 10 ms and offset that set and clamp
// write in each zone, clamp comparing moments, refusals that leave every
// byte, a write cut short and completed, on the builder's volumes; and on
// volumes that mkfs.exfat made and exfat-fuse filled, read back through a
// fresh exfat-fuse mount and the Sleuth Kit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "exfat_image_builder.h"
#include "fat_images.h"
#include "formats/exfat/exfat_volume.h"
#include "run_program.h"

namespace
{

namespace fs = std::filesystem;

run_result fat_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_FAT_PATH, args, zone);
}

// The stored stamps of the entry a path names, read by the module.
struct stored_entry {
    exfat_stamps s = {};
    bool checksum_sound = false;
};

stored_entry read_back(const std::string &image, const std::string &path)
{
    stored_entry r;
    exfat_volume v;
    sys_error error;
    if (open_exfat_volume(image.c_str(), false, &v, &error) != exfat_ok) {
        ADD_FAILURE() << "cannot open " << image;
        return r;
    }
    exfat_entry e;
    if (find_exfat_entry(v, path.c_str(), &e) == exfat_ok) {
        r.s = read_exfat_stamps(e);
        r.checksum_sound = exfat_set_checksum(e.set, e.set_bytes) == (e.set[2] | e.set[3] << 8);
    } else {
        ADD_FAILURE() << "no " << path << " in " << image;
    }
    close_exfat_volume(v);
    return r;
}

uint32_t number(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
                                 minute << 5 | second / 2);
}

bool fsck_clean(const std::string &image)
{
    return shell("fsck.exfat -n '" + image + "'") == 0;
}

class exfat_tool_test : public scratch_dir
{
  protected:
    // The builder's volume saved: README.TXT with stamps of every kind,
    // and a directory holding a few more.
    std::string save(exfat_image_builder &b, const std::string &name = "v.img")
    {
        const std::string file = dir + "/" + name;
        EXPECT_TRUE(b.image.save(file));
        return file;
    }
};

// In each zone, with created and accessed kept; -r of an -l line writes
// the same bytes.
TEST_F(exfat_tool_test, set_writes_the_words_10ms_0_and_the_offset_the_clock_rule_reads_them_with)
{
    struct row {
        const char *zone;
        uint32_t words;
        uint8_t offset;
    };
    const row rows[] = {
        {"UTC", number(2020, 2, 3, 4, 5, 6), 0x80},
        {"Asia/Kolkata", number(2020, 2, 3, 4, 5, 6), 0x96},       // +05:30
        {"Asia/Kathmandu", number(2020, 2, 3, 4, 5, 6), 0x97},     // +05:45
        {"America/New_York", number(2021, 1, 15, 12, 0, 0), 0xEC}, // -05:00
        {"America/St_Johns", number(2021, 1, 15, 12, 0, 0), 0xF2}, // -03:30
        {"Europe/Berlin", number(2021, 7, 1, 12, 0, 0), 0x88},     // +02:00
        {"Europe/Berlin", number(2021, 3, 28, 2, 30, 0), 0x84},    // skipped: read at +01:00
        {"Europe/Berlin", number(2020, 13, 1, 12, 0, 0), 0x84},    // carried into January
        {"Europe/Berlin", number(2021, 6, 31, 25, 0, 0), 0x88},    // carried into July
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.words));
        exfat_image_builder b;
        b.add(b.root(), {.name = u"README.TXT",
                         .created = 0x1C216000,
                         .written = 0x1C216000,
                         .accessed = 0x1C210000,
                         .created_10ms = 150,
                         .written_10ms = 150,
                         .created_offset = 0x96,
                         .written_offset = 0x00,
                         .accessed_offset = 0xEC});
        const std::string image = save(b), restored = save(b, "restored.img");
        const run_result set = fat_tool({image, "/readme.txt", std::to_string(r.words)}, r.zone);
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out + set.err, "");
        const stored_entry e = read_back(image, "/README.TXT");
        EXPECT_EQ(number_from_stamp(e.s.written), r.words);
        EXPECT_EQ(e.s.written_10ms, 0);
        EXPECT_EQ(e.s.written_offset, r.offset);
        // Created and accessed stay as they were.
        EXPECT_EQ(number_from_stamp(e.s.created), 0x1C216000u);
        EXPECT_EQ(e.s.created_10ms, 150);
        EXPECT_EQ(e.s.created_offset, 0x96);
        EXPECT_EQ(number_from_stamp(e.s.accessed), 0x1C210000u);
        EXPECT_EQ(e.s.accessed_offset, 0xEC);
        EXPECT_TRUE(e.checksum_sound);
        EXPECT_TRUE(fsck_clean(image));
        // -r of an -l line writes what set writes.
        char date[32];
        snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (r.words >> 25),
                 r.words >> 21 & 15, r.words >> 16 & 31, r.words >> 11 & 31, r.words >> 5 & 63,
                 (r.words & 31) * 2);
        std::ofstream(dir + "/listing", std::ios::binary)
            << r.words << "\t" << date << "\t/readme.txt\n";
        const run_result put = fat_tool({"-r", dir + "/listing", restored}, r.zone);
        EXPECT_EQ(put.status, 0) << put.err;
        EXPECT_TRUE(contents_of(restored) == contents_of(image));
    }
}

TEST_F(exfat_tool_test, set_to_an_odd_epoch_keeps_its_second_in_the_10ms_byte)
{
    exfat_image_builder b;
    b.add(b.root(), {.name = u"a.txt"});
    const std::string image = save(b);
    // 2020-09-13 12:26:41 UTC is 17:56:41 in Kolkata.
    ASSERT_EQ(fat_tool({image, "a.txt", "@1600000001"}, "Asia/Kolkata").status, 0);
    const stored_entry e = read_back(image, "/a.txt");
    EXPECT_EQ(number_from_stamp(e.s.written), number(2020, 9, 13, 17, 56, 40));
    EXPECT_EQ(e.s.written_10ms, 100);
    EXPECT_EQ(e.s.written_offset, 0x96);
}

TEST_F(exfat_tool_test, an_offset_exfat_cannot_store_is_refused_and_nothing_written)
{
    exfat_image_builder b;
    b.add(b.root(), {.name = u"a.txt"});
    const std::string image = save(b);
    const std::string before = contents_of(image);
    const std::string refusal =
        "datomark-fat: " + image +
        ": exFAT stores the UTC offset in 15-minute steps from -16:00 to +15:45, and the local "
        "time's offset then is none; nothing written\n";
    // Seven minutes east; sixteen and a half hours west.
    for (const char *zone : {"XXX-0:07", "YYY+16:30"}) {
        SCOPED_TRACE(zone);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{image, "a.txt", "1346576547"},
              std::vector<std::string>{"-c", "1346576547", image}}) {
            const run_result r = fat_tool(args, zone);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, refusal);
        }
    }
    EXPECT_TRUE(contents_of(image) == before);
}

TEST_F(exfat_tool_test, lists_the_number_of_last_write_of_every_entry)
{
    exfat_image_builder b;
    b.add(b.root(), {.name = u"README.TXT", .written = 0x1C216000, .written_offset = 0x96});
    const auto d = b.add_directory(b.root(), {.name = u"Caf\u00e9", .written = 0x50274C00});
    b.add(d.cluster, {.name = u"tab\there", .written = 0xFFFFFFFF});
    const std::string image = save(b);
    const run_result r = fat_tool({"-l", image}, "Asia/Tokyo");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "471949312\t1994-01-01 12:00:00\t/README.TXT\n"
                     "1344752640\t2020-01-07 09:32:00\t/Caf\xc3\xa9/\n"
                     "4294967295\t2107-15-31 31:63:62\t/Caf\xc3\xa9/tab\\there\n");
}

// A directory with no cluster is an empty one: listed, set, clamped and
// restored as any other, with nothing below it.
TEST_F(exfat_tool_test, a_directory_with_no_cluster_is_an_empty_directory)
{
    exfat_image_builder b;
    b.add_empty_directory(b.root(), {.name = u"empty", .written = 0x1C216000});
    const auto d = b.add_directory(b.root(), {.name = u"full", .written = 0x1C216000});
    b.add_empty_directory(d.cluster, {.name = u"inner", .written = 0x1C216000});
    b.add(d.cluster, {.name = u"after", .written = 0x1C216000});
    const std::string image = save(b);
    ASSERT_TRUE(fsck_clean(image));
    const run_result l = fat_tool({"-l", image});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "471949312\t1994-01-01 12:00:00\t/empty/\n"
                     "471949312\t1994-01-01 12:00:00\t/full/\n"
                     "471949312\t1994-01-01 12:00:00\t/full/inner/\n"
                     "471949312\t1994-01-01 12:00:00\t/full/after\n");
    const run_result below = fat_tool({image, "/empty/x", "0"});
    EXPECT_EQ(below.status, 2);
    EXPECT_EQ(below.err, "datomark-fat: " + image + ": /empty/x: no such file or directory\n");
    const run_result set =
        fat_tool({image, "/full/inner", std::to_string(number(2020, 1, 1, 0, 0, 0))});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(number_from_stamp(read_back(image, "/full/inner").s.written),
              number(2020, 1, 1, 0, 0, 0));
    const run_result saved = fat_tool({"-L", image});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::ofstream(dir + "/saved", std::ios::binary) << saved.out;
    const std::string before = contents_of(image);
    const run_result c = fat_tool({"-c", std::to_string(number(1990, 1, 1, 0, 0, 0)), image});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(number_from_stamp(read_back(image, "/empty").s.written), number(1990, 1, 1, 0, 0, 0));
    const run_result r = fat_tool({"-r", dir + "/saved", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contents_of(image) == before);
    EXPECT_TRUE(fsck_clean(image));
}

// A FAT volume may carry exFAT's name in its OEM field: with its BIOS
// parameter block in bytes 11 to 63 it is FAT, as Linux tells them.
TEST_F(exfat_tool_test, a_fat_volume_named_exfat_is_read_as_fat)
{
    const std::string image = dir + "/fat.img";
    ASSERT_EQ(shell("mkfs.fat -C '" + image + "' 1440"), 0);
    write_bytes(image, 3, "EXFAT   ");
    std::ofstream(dir + "/a.txt") << "a\n";
    ASSERT_EQ(shell("mcopy -m -i '" + image + "' '" + dir + "/a.txt' ::A.TXT"), 0);
    ASSERT_EQ(shell("fsck.fat -n '" + image + "'"), 0);
    const run_result set = fat_tool({image, "/a.txt", "471949312"});
    EXPECT_EQ(set.status, 0) << set.err;
    const run_result l = fat_tool({"-l", image});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "471949312\t1994-01-01 12:00:00\t/A.TXT\n");
    // An exFAT volume with a byte of that block set is no exFAT: FAT's
    // refusal says so.
    exfat_image_builder b;
    b.add(b.root(), {.name = u"a"});
    b.image.put8(40, 1);
    b.fix_boot_checksum();
    const std::string odd = save(b);
    const run_result refused = fat_tool({"-l", odd});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("not a FAT file system"), std::string::npos) << refused.err;
}

// Moments, not words: +05:30 words later than the limit's may name an
// earlier moment, and -05:00 words earlier a later one.
TEST_F(exfat_tool_test, clamp_compares_moments_and_writes_the_limit_as_set_writes_it)
{
    const uint32_t limit = number(2020, 1, 1, 10, 0, 0); // UTC
    struct row {
        const char *name;
        exfat_file_fields fields;
        bool clamped[2]; // to the limit, and to the odd second after it
    };
    const row rows[] = {
        {"east",
         {.name = u"east", .written = number(2020, 1, 1, 12, 0, 0), .written_offset = 0x96},
         {false, false}},
        {"west",
         {.name = u"west", .written = number(2020, 1, 1, 9, 0, 0), .written_offset = 0xEC},
         {true, true}},
        {"local",
         {.name = u"local", .written = number(2020, 1, 1, 11, 0, 0), .written_offset = 0},
         {true, true}},
        {"tenms",
         {.name = u"tenms", .written = limit, .written_10ms = 150, .written_offset = 0x80},
         {true, false}},
        {"at_limit",
         {.name = u"at_limit", .written = limit, .written_offset = 0x80},
         {false, false}},
        // Months apart, the year and month alone tell.
        {"months_later",
         {.name = u"months_later", .written = number(2020, 3, 1, 0, 0, 0), .written_offset = 0xC0},
         {true, true}},
        {"months_earlier",
         {.name = u"months_earlier",
          .written = number(2019, 11, 30, 23, 59, 58),
          .written_offset = 0xBF},
         {false, false}},
        {"month_13_of_last_year",
         {.name = u"month_13_of_last_year",
          .written = number(2019, 13, 1, 12, 0, 0),
          .written_offset = 0x80},
         {true, true}},
        {"bad_offset_read_locally",
         {.name = u"bad_offset_read_locally",
          .written = number(2020, 1, 1, 10, 0, 2),
          .written_offset = 0x16},
         {true, true}},
    };
    for (const std::string &limit_arg : {std::to_string(limit), std::string("@1577872801")}) {
        SCOPED_TRACE(limit_arg);
        const bool odd = limit_arg[0] == '@'; // 2020-01-01 10:00:01 UTC
        exfat_image_builder b;
        for (const row &r : rows) {
            exfat_file_fields f = r.fields;
            f.created = f.written;
            f.created_10ms = f.written_10ms;
            f.created_offset = f.written_offset;
            b.add(b.root(), f);
        }
        const std::string image = save(b);
        const run_result c = fat_tool({"-c", limit_arg, image});
        ASSERT_EQ(c.status, 0) << c.err;
        for (const row &r : rows) {
            SCOPED_TRACE(r.name);
            const stored_entry e = read_back(image, std::string("/") + r.name);
            const bool clamped = r.clamped[odd];
            for (const auto &[words, ten_ms, offset] :
                 {std::tuple{e.s.written, e.s.written_10ms, e.s.written_offset},
                  std::tuple{e.s.created, e.s.created_10ms, e.s.created_offset}}) {
                if (clamped) {
                    EXPECT_EQ(number_from_stamp(words), limit);
                    EXPECT_EQ(ten_ms, odd ? 100 : 0);
                    EXPECT_EQ(offset, 0x80);
                } else {
                    EXPECT_EQ(number_from_stamp(words), r.fields.written);
                    EXPECT_EQ(offset, r.fields.written_offset);
                }
            }
            EXPECT_TRUE(e.checksum_sound);
        }
        EXPECT_TRUE(fsck_clean(image));
        // Clamped once, nothing is later than the limit any more.
        const std::string once = contents_of(image);
        ASSERT_EQ(fat_tool({"-c", limit_arg, image}).status, 0);
        EXPECT_TRUE(contents_of(image) == once);
    }
}

TEST_F(exfat_tool_test, refusals_name_what_is_wrong_and_leave_every_byte)
{
    exfat_image_builder b;
    const uint64_t a = b.add(b.root(), {.name = u"a.txt", .written = 0x5A8F6C21});
    b.image.put16(a + 2, 0x1234); // a stale checksum
    const std::string image = save(b);
    exfat_image_builder upcase = b;
    upcase.image.put8(upcase.upcase_offset() + 10, 0x41);
    const std::string bad_upcase = save(upcase, "upcase.img");
    exfat_image_builder boot = b;
    boot.image.put8(100, 0);
    const std::string bad_boot = save(boot, "boot.img");
    struct row {
        std::vector<std::string> args;
        std::string image;
        std::string err;
    };
    const std::string stale = ": its entry set's checksum does not match the set (run "
                              "fsck.exfat); nothing written\n";
    const row rows[] = {
        {{image, "/A.TXT", "0"}, image, "datomark-fat: " + image + ": /A.TXT" + stale},
        {{"-c", "2162688", image}, image, "datomark-fat: " + image + ": /a.txt" + stale},
        {{"-l", bad_upcase},
         bad_upcase,
         "datomark-fat: " + bad_upcase +
             ": damaged: the up-case table is missing, fails its checksum or is malformed\n"},
        {{bad_boot, "a.txt", "0"},
         bad_boot,
         "datomark-fat: " + bad_boot + ": damaged: the boot region does not match its checksum\n"},
        {{image, "/b.txt", "0"},
         image,
         "datomark-fat: " + image + ": /b.txt: no such file or directory\n"},
    };
    // A LIMIT with a field out of range is refused before the volume is
    // read: here it is not the stale set that is named.
    const std::string out_of_range =
        ": on exFAT a LIMIT's fields must each lie in their range; nothing written\n";
    for (const uint32_t limit :
         {0u, number(2020, 1, 1, 12, 0, 0) & 0xFFFFu, number(2020, 13, 1, 0, 0, 0),
          number(2021, 2, 29, 0, 0, 0), number(2020, 1, 1, 24, 0, 0), number(2020, 1, 1, 0, 60, 0),
          number(2020, 1, 1, 0, 0, 60)}) {
        SCOPED_TRACE(limit);
        const std::string before = contents_of(image);
        const run_result c = fat_tool({"-c", std::to_string(limit), image});
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.err, "datomark-fat: " + image + out_of_range);
        EXPECT_TRUE(contents_of(image) == before);
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.err);
        const std::string before = contents_of(r.image);
        const run_result result = fat_tool(r.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, r.err);
        EXPECT_TRUE(contents_of(r.image) == before);
    }
    // The set is listed all the same: reading needs no checksum.
    EXPECT_EQ(fat_tool({"-l", image}).out, "1519348769\t2025-04-15 13:33:02\t/a.txt\n");
}

// strace fails a write honestly in the real program: status 3, the entry
// named; running the same command again completes the clamp or the -r.
TEST_F(exfat_tool_test, a_failing_write_is_status_3_and_running_again_completes_it)
{
    if (shell("strace -qq -o /dev/null -e trace=pwrite64 true") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    // Two writes: the root's sets with d's, as the walk enters d; then d's.
    exfat_image_builder b;
    for (const char *name : {"a", "b"})
        b.add(b.root(), {.name = std::u16string(name, name + 1), .written = 0x5A8F6C21});
    const auto d = b.add_directory(b.root(), {.name = u"d", .written = 0x5A8F6C21});
    for (const char *name : {"c", "e"})
        b.add(d.cluster, {.name = std::u16string(name, name + 1), .written = 0x5A8F6C21});
    const std::string image = save(b);
    const std::string original = contents_of(image);
    const std::string clean = save(b, "clean.img");
    ASSERT_EQ(fat_tool({"-c", "1344360448", clean}).status, 0);
    std::ofstream(dir + "/clamped.L", std::ios::binary) << fat_tool({"-L", clean}).out;
    const auto torn = [](const std::string &img, const std::vector<std::string> &paths) {
        std::string lines;
        for (const std::string &path : paths)
            lines += "datomark-fat: " + img + ": " + path +
                     ": a write failed; this entry may be torn, run the same command again\n";
        return lines;
    };
    struct row {
        const char *when;
        std::vector<std::string> torn;
    };
    const row rows[] = {{"1", {"/a", "/b", "/d/"}}, {"2", {"/d/c", "/d/e"}}};
    for (const row &r : rows) {
        for (const bool restore : {false, true}) {
            SCOPED_TRACE(std::string(r.when) + (restore ? " -r" : " -c"));
            const std::string target = save(b, "target.img");
            std::vector<std::string> args = {"-qq",
                                             "-o",
                                             "/dev/null",
                                             "-E",
                                             "ASAN_OPTIONS=detect_leaks=0",
                                             "-e",
                                             "trace=pwrite64",
                                             "-e",
                                             std::string("inject=pwrite64:error=EIO:when=") +
                                                 r.when,
                                             DATOMARK_FAT_PATH};
            for (const std::string &a :
                 restore ? std::vector<std::string>{"-r", dir + "/clamped.L", target}
                         : std::vector<std::string>{"-c", "1344360448", target})
                args.push_back(a);
            const run_result failed = run_program("/usr/bin/strace", args);
            EXPECT_EQ(failed.status, 3);
            EXPECT_EQ(failed.err, torn(target, r.torn));
            // The failed write wrote nothing; the one before it went out.
            EXPECT_EQ(contents_of(target) == original, std::string(r.when) == "1");
            EXPECT_TRUE(contents_of(target) != contents_of(clean));
            const run_result again = restore ? fat_tool({"-r", dir + "/clamped.L", target})
                                             : fat_tool({"-c", "1344360448", target});
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(contents_of(target) == contents_of(clean));
        }
    }

    // A failed sync names no entry: any of them may not have reached the disk.
    const std::string synced = save(b, "synced.img");
    const run_result sync = run_program(
        "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=fsync", "-e",
         "inject=fsync:error=EIO", DATOMARK_FAT_PATH, "-r", dir + "/clamped.L", synced});
    EXPECT_EQ(sync.status, 3);
    EXPECT_EQ(sync.err, "datomark-fat: " + synced +
                            ": a write failed; this entry may be torn, run the same command "
                            "again\n");
}

// A real file-size limit (RLIMIT_FSIZE, set in the child) in the middle
// of an entry's stamps (the volume 16 bytes into the file, a limit in bytes): set, clamp and
// -r refuse before their first write, status 2, every byte as it was.
// A write torn there all the same (half of its new bytes, the checksum
// among them, written here) is completed by running the same command
// again, the stored checksum being that of the bytes it means to write;
// another command finds that checksum stale.
TEST_F(exfat_tool_test, a_file_size_limit_inside_an_entry_refuses_and_a_torn_one_is_completed)
{
    exfat_image_builder b({.start = 16});
    uint64_t entry = 0;
    for (const char16_t *name : {u"a", u"b", u"c"})
        entry = b.add(b.root(), {.name = name, .written = 0x5A8F6C21}); // 2025
    const std::string image = save(b), clean = save(b, "clean.img");
    const std::string pristine = contents_of(image);
    std::string name;
    for (const std::string &line : lines_of(fat_tool({"-l", image + "@@16"}).out))
        name = line.substr(line.rfind('\t') + 1);
    const std::string set_line = "1344360448\t2020-01-01 10:00:00\t" + name + "\n";
    std::ofstream(dir + "/listing", std::ios::binary) << set_line;
    const rlim_t limit = entry + 12; // the written stamp's first byte
    const std::string refused =
        "datomark-fat: " + image +
        "@@16: stamps lie past the file-size limit (ulimit -f), where no write reaches\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{image + "@@16", name, "1344360448"},
          std::vector<std::string>{"-c", "1344360448", image + "@@16"},
          std::vector<std::string>{"-r", dir + "/listing", image + "@@16"}}) {
        SCOPED_TRACE(args[0]);
        const run_result r = run_program(DATOMARK_FAT_PATH, args, "UTC", -1, nullptr, limit);
        EXPECT_EQ(r.status, 2) << "a signal ends a run with no status";
        EXPECT_EQ(r.err, refused);
        EXPECT_TRUE(contents_of(image) == pristine);
    }
    // Below the limit, a write goes out.
    ASSERT_EQ(fat_tool({clean + "@@16", name, "1344360448"}).status, 0);
    const std::string finished = contents_of(clean);
    std::vector<size_t> changed;
    for (size_t i = 0; i < finished.size(); i++)
        if (finished[i] != pristine[i])
            changed.push_back(i);
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.front(), entry + 2);
    EXPECT_LT(changed.back(), entry + 25);
    EXPECT_GT(changed.back(), limit);
    // Torn: the new bytes up to the limit, the checksum among them.
    std::string torn = pristine;
    for (size_t i = changed.front(); i < limit; i++)
        torn[i] = finished[i];
    ASSERT_TRUE(torn != pristine && torn != finished);
    std::ofstream(image, std::ios::binary) << torn;
    const run_result other = fat_tool({image + "@@16", name, "1344360450"});
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(contents_of(image) == torn);
    const run_result again = fat_tool({image + "@@16", name, "1344360448"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contents_of(image) == finished);
    // So does -r of the line that set it.
    std::ofstream(image, std::ios::binary) << torn;
    EXPECT_EQ(fat_tool({"-r", dir + "/listing", image + "@@16"}).status, 0);
    EXPECT_TRUE(contents_of(image) == finished);
}

} // namespace
