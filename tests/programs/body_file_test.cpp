// -b of every lister: body-file lines whose moments are the ones the peers
// give (the files an archive was made from, fls, a mount), read whole by
// mactime.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cab_builder.h"
#include "exfat_image_builder.h"
#include "fat_image_builder.h"
#include "fat_images.h"
#include "formats/exfat/exfat_volume.h"
#include "formats/fat/fat_volume.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(line.substr(start, bar - start));
    parts.push_back(line.substr(start));
    return parts;
}

bool have(const char *tool)
{
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

void skip_without(const char *tool)
{
    if (have(tool))
        return;
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << tool << " is not installed";
    GTEST_SKIP() << tool << " is not installed";
}

// Every entry of a body file with a time is in mactime's timeline (one
// with none has no place in it).
void expect_mactime_reads(const std::string &body_path, size_t entries)
{
    const std::string out =
        command_output("mactime -b '" + body_path +
                       "' -z UTC -d 2>&1 | tail -n +2 | "
                       "sed 's/.*,\\([0-9]*\\),\"\\(.*\\)\"$/\\1 \\2/' | sort -u | wc -l");
    EXPECT_EQ(std::stoul(out), entries)
        << command_output("mactime -b '" + body_path + "' -z UTC -d 2>&1");
}

// fls -m's lines by name, under TZ=UTC, without the entries it makes up
// ($MBR, $FAT1, $FAT2, $OrphanFiles, exFAT's $ALLOC_BITMAP and
// $UPCASE_TABLE) and the volume label it prints as a file.
std::map<std::string, std::vector<std::string>> fls_lines(const std::string &image)
{
    std::map<std::string, std::vector<std::string>> by_name;
    for (const std::string &line :
         lines_of(command_output("TZ=UTC fls -r -m / -z UTC '" + image + "'"))) {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() == 11 && f[1].rfind("/$", 0) != 0 &&
            f[1].find("(Volume Label Entry)") == std::string::npos)
            by_name[f[1]] = f;
    }
    return by_name;
}

// The body fields compared with a peer's: MODE, SIZE, ATIME, MTIME, CTIME,
// CRTIME.
enum body_field {
    field_mode = 3,
    field_size = 6,
    field_atime = 7,
    field_mtime = 8,
    field_ctime = 9,
    field_crtime = 10
};
constexpr body_field compared_fields[] = {field_mode,  field_size,  field_atime,
                                          field_mtime, field_ctime, field_crtime};

class body_file_test : public scratch_dir
{
  protected:
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

} // namespace

TEST_F(body_file_test, zip_entries_carry_the_times_of_the_files_zipped)
{
    skip_without("zip");
    skip_without("mactime");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/src/docs' && cd '" + dir +
                           "/src' && printf hello > docs/a.txt && head -c 1000 /dev/zero | tr "
                           "'\\0' a > 'docs/b c.txt'")
                              .c_str()),
              0);
    set_times(dir + "/src/docs/a.txt", 1500000000, 1583298367);
    set_times(dir + "/src/docs/b c.txt", 1500000001, 1300000001);
    chmod((dir + "/src/docs/b c.txt").c_str(), 0640);
    // An access time ahead of now, which reading the directory leaves alone.
    set_times(dir + "/src/docs", 1900000002, 1609459200);
    ASSERT_EQ(std::system(("cd '" + dir + "/src' && TZ=UTC zip -qr ../a.zip docs").c_str()), 0);

    // Another zone changes nothing: the extended timestamp is in UTC.
    for (const char *zone : {"UTC", "America/New_York"}) {
        const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/a.zip"}, zone);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // zip takes the files in the order the directory gives them.
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], "0|/docs|0|d/drwxr-xr-x|0|0|0|1900000002|1609459200|0|0");
        const std::string b = lines[1].find("b c") != std::string::npos ? lines[1] : lines[2];
        const std::string a = lines[1].find("b c") != std::string::npos ? lines[2] : lines[1];
        EXPECT_EQ(a.substr(0, 14), "0|/docs/a.txt|");
        EXPECT_EQ(a.substr(15), "|r/rrw-r--r--|0|0|5|1500000000|1583298367|0|0") << zone;
        EXPECT_EQ(b.substr(0, 16), "0|/docs/b c.txt|");
        EXPECT_EQ(b.substr(17), "|r/rrw-r-----|0|0|1000|1500000001|1300000001|0|0") << zone;
    }
    const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/a.zip"});
    expect_mactime_reads(write("zip.body", r.out), 3);
}

TEST_F(body_file_test, zip_names_that_break_lines_and_words_out_of_range)
{
    skip_without("python3");
    skip_without("mactime");
    // Python's zipfile stores no extra field: the DOS words are the time.
    const std::string script =
        "import zipfile\n"
        "z = zipfile.ZipFile('" +
        dir +
        "/n.zip', 'w')\n"
        "z.writestr(zipfile.ZipInfo('a|b\\nc', (1980, 0, 0, 0, 0, 0)), 'x')\n"
        "z.writestr(zipfile.ZipInfo('d/', (1994, 1, 1, 12, 0, 0)), '')\n"
        "z.close()\n";
    ASSERT_EQ(std::system(("python3 -c \"$(cat '" + write("make.py", script) + "')\"").c_str()), 0);
    for (const auto &[zone, noon] : std::vector<std::pair<const char *, std::string>>{
             {"UTC", "757425600"}, {"Europe/Berlin", "757422000"}}) {
        const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/n.zip"}, zone);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(fields_of(lines[0])[1], "/a\\174b\\nc");
        EXPECT_EQ(fields_of(lines[0])[8], "0");
        EXPECT_EQ(fields_of(lines[1])[1], "/d");
        EXPECT_EQ(fields_of(lines[1])[3], "d/drw-------"); // zipfile's Unix attributes
        EXPECT_EQ(fields_of(lines[1])[8], noon) << zone;
        EXPECT_EQ(r.err,
                  "datomark-zip: " + dir + "/n.zip: 1 stored times out of range written as 0\n");
        for (const std::string &line : lines)
            EXPECT_EQ(fields_of(line).size(), 11u) << line;
    }
    const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/n.zip"});
    expect_mactime_reads(write("n.body", r.out), 1);
}

TEST_F(body_file_test, tree_entries_as_stat_gives_them)
{
    skip_without("mactime");
    const std::string top = dir + "/top";
    ASSERT_EQ(std::system(("mkdir -p '" + top + "/sub' && printf abc > '" + top +
                           "/a|b' && printf 'x' > '" + top + "/sub/line\nfeed' && ln -s nowhere '" +
                           top + "/link' && mkfifo '" + top + "/fifo'")
                              .c_str()),
              0);
    chmod((top + "/a|b").c_str(), 0640);
    set_times(top + "/a|b", 1500000000, 1300000000);
    const run_result r = run_program(DATOMARK_TREE_PATH, {"-b", top});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const struct {
        std::string line_name, path;
        std::string mode;
    } rows[] = {
        {"/", top, "d/drwxr-xr-x"},
        {"/a\\174b", top + "/a|b", "r/rrw-r-----"},
        {"/link", top + "/link", "l/lrwxrwxrwx"},
        {"/sub", top + "/sub", "d/drwxr-xr-x"},
        {"/sub/line\\nfeed", top + "/sub/line\nfeed", "r/rrw-r--r--"},
    };
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), std::size(rows)) << r.out; // the FIFO is left out, as -l leaves it
    for (size_t i = 0; i < lines.size(); i++) {
        struct stat st = {};
        ASSERT_EQ(lstat(rows[i].path.c_str(), &st), 0);
        // The birth time, where this file system keeps one.
        const std::string born = command_output("stat -c %W '" + rows[i].path + "'");
        const std::string created =
            born == "-\n" || born == "0\n" ? "0" : born.substr(0, born.size() - 1);
        EXPECT_EQ(lines[i], "0|" + rows[i].line_name + "|" + std::to_string(st.st_ino) + "|" +
                                rows[i].mode + "|" + std::to_string(st.st_uid) + "|" +
                                std::to_string(st.st_gid) + "|" + std::to_string(st.st_size) + "|" +
                                std::to_string(st.st_atim.tv_sec) + "|" +
                                std::to_string(st.st_mtim.tv_sec) + "|" +
                                std::to_string(st.st_ctim.tv_sec) + "|" + created);
    }
    expect_mactime_reads(write("tree.body", r.out), lines.size());
}

TEST_F(body_file_test, fat_entries_as_fls_reads_them)
{
    for (const char *tool : {"mkfs.fat", "mcopy", "mattrib", "fls", "mactime"})
        skip_without(tool);
    const std::string src = dir + "/src";
    ASSERT_EQ(std::system(("mkdir -p '" + src + "/docs/deep' '" + src + "/many' && cd '" + src +
                           "' && printf hello > docs/a.txt && printf x > docs/deep/b.txt && "
                           "printf hid > hidden.txt && printf ro > ro.txt && printf r > "
                           "'Read Me.txt' && for i in $(seq 1 40); do printf $i > "
                           "many/a_long_name_$i.txt; done")
                              .c_str()),
              0);
    set_times(src + "/docs/a.txt", 1500000000, 1583298367);
    set_times(src + "/docs/deep/b.txt", 1600000000, 1000000001);
    const struct {
        int bits;
        const char *sectors;
    } kinds[] = {{12, "1800"}, {16, "20000"}, {32, "70000"}}; // KiB
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.bits);
        const std::string image = dir + "/fat" + std::to_string(kind.bits) + ".img";
        // 512-byte clusters: the directory of 40 long names takes several.
        ASSERT_EQ(shell("mkfs.fat -C -s 1 -n LABEL -F " + std::to_string(kind.bits) + " '" + image +
                        "' " + kind.sectors),
                  0);
        ASSERT_EQ(shell("mcopy -s -m -i '" + image + "' '" + src + "'/* ::/"), 0);
        ASSERT_EQ(shell("mattrib -i '" + image + "' +h ::/hidden.txt"), 0);
        ASSERT_EQ(shell("mattrib -i '" + image + "' +r ::/ro.txt"), 0);
        // mcopy writes no 10 ms: bytes of 100 and 199 are one second more.
        for (const auto &[path, byte] :
             {std::pair{"docs/a.txt", "\x64"}, {"docs/deep/b.txt", "\xc7"}}) {
            fat_volume v;
            sys_error error;
            fat_entry e;
            ASSERT_EQ(open_fat_volume(image.c_str(), false, &v, &error), fat_ok);
            ASSERT_EQ(find_fat_entry(v, path, &e), fat_ok);
            close_fat_volume(v);
            write_bytes(image, e.offset + fat_dirent::created_hundredths, byte);
        }

        const run_result r = run_program(DATOMARK_FAT_PATH, {"-b", image}, "UTC");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        auto peer = fls_lines(image);
        EXPECT_EQ(lines.size(), peer.size()) << r.out;
        EXPECT_EQ(lines.size(), 48u); // no label, . or ..
        for (const std::string &line : lines) {
            const std::vector<std::string> ours = fields_of(line);
            ASSERT_EQ(ours.size(), 11u) << line;
            SCOPED_TRACE(ours[1]);
            ASSERT_EQ(peer.count(ours[1]), 1u);
            const std::vector<std::string> &theirs = peer[ours[1]];
            EXPECT_EQ(ours[2], "0"); // fls numbers entries as it likes
            for (const body_field f : compared_fields) {
                // fls carries a second only for a 10 ms byte over 100.
                if (ours[1] == "/docs/a.txt" && f == field_crtime)
                    EXPECT_EQ(std::stoll(ours[f]), std::stoll(theirs[f]) + 1);
                else
                    EXPECT_EQ(ours[f], theirs[f]) << f;
            }
        }
        // Written at 05:06:07 UTC, stored as 05:06:06; mcopy gives the access
        // date and the creation the written time's.
        EXPECT_NE(r.out.find("0|/docs/a.txt|0|r/rrwxrwxrwx|0|0|5|1583280000|1583298366|0|"
                             "1583298367\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("0|/hidden.txt|0|r/rr-xr-xr-x|"), std::string::npos);
        EXPECT_NE(r.out.find("0|/ro.txt|0|r/r-wx-wx-wx|"), std::string::npos);
        EXPECT_NE(r.out.find("0|/many|0|d/drwxrwxrwx|0|0|4096|"), std::string::npos);
        // FAT's words are wall-clock time: another zone moves every moment.
        const run_result east = run_program(DATOMARK_FAT_PATH, {"-b", image}, "Asia/Kolkata");
        EXPECT_NE(east.out.find("0|/docs/a.txt|0|r/rrwxrwxrwx|0|0|5|1583260200|1583278566|0|"
                                "1583278567\n"),
                  std::string::npos)
            << east.out;
        expect_mactime_reads(write("fat.body", r.out), lines.size());
    }
}

// Words exactly as stored, for the builders.
uint32_t words(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
                                 minute << 5 | second / 2);
}

file_stamp stamp_of(uint32_t number)
{
    return {static_cast<uint16_t>(number), static_cast<uint16_t>(number >> 16)};
}

TEST_F(body_file_test, names_that_break_lines_and_times_out_of_range_on_fat_and_exfat)
{
    skip_without("mactime");
    // FAT: a long name no writer makes, with '|' and a line feed; a creation
    // in month 13, a 10 ms byte of 200, an access date of day 0; words all
    // 0, which store no time. 2020-02-03 04:05:06 UTC is 1580702706.
    fat_image_builder fat({});
    fat_entry_fields odd;
    odd.name = "AB~1";
    odd.written = stamp_of(words(2020, 2, 3, 4, 5, 6));
    odd.created = stamp_of(words(2020, 13, 3, 4, 5, 6));
    odd.accessed_date = static_cast<uint16_t>(words(2020, 2, 0, 0, 0, 0) >> 16);
    fat.add(fat.root(), odd, u"a|b\nc");
    fat_entry_fields tenth = odd;
    tenth.name = "TENTH";
    tenth.created = odd.written;
    tenth.created_hundredths = 200;
    tenth.accessed_date = 0;
    fat.add(fat.root(), tenth);
    fat_entry_fields none;
    none.name = "NONE";
    fat.add(fat.root(), none);
    const std::string fat_image = dir + "/fat.img";
    ASSERT_TRUE(fat.image.save(fat_image));

    // exFAT: '|' and a line feed, a valid offset of +05:30 with a 10 ms byte
    // of 150 (the moment 1.5 s later, the half cut), an offset byte neither
    // 0 nor valid, and a time with no offset, read through TZ.
    exfat_image_builder exfat;
    exfat_file_fields set;
    set.name = u"x|y\nz";
    set.written = words(2020, 2, 3, 9, 35, 6);
    set.written_10ms = 150;
    set.written_offset = 0x96;
    set.created = words(2020, 2, 3, 4, 5, 6);
    set.created_offset = 0x05;
    set.accessed = words(2020, 2, 3, 4, 5, 6);
    exfat.add(exfat.root(), set);
    const std::string exfat_image = dir + "/exfat.img";
    ASSERT_TRUE(exfat.image.save(exfat_image));

    const struct {
        std::string image;
        std::vector<std::string> lines;
        const char *out_of_range;
    } rows[] = {
        {fat_image,
         {"0|/a\\174b\\nc|0|r/rrwxrwxrwx|0|0|0|0|1580702706|0|0",
          "0|/TENTH|0|r/rrwxrwxrwx|0|0|0|0|1580702706|0|0", "0|/NONE|0|r/rrwxrwxrwx|0|0|0|0|0|0|0"},
         "3"},
        {exfat_image, {"0|/x\\174y\\nz|0|r/rrwxrwxrwx|0|0|0|1580702706|1580702707|0|0"}, "1"},
    };
    for (const auto &row : rows) {
        const run_result r = run_program(DATOMARK_FAT_PATH, {"-b", row.image}, "UTC");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), row.lines);
        EXPECT_EQ(r.err, "datomark-fat: " + row.image + ": " + row.out_of_range +
                             " stored times out of range written as 0\n");
        // Every entry but the one with no time at all.
        expect_mactime_reads(write("odd.body", r.out), row.lines.size() == 3 ? 2 : 1);
    }
    // Only the time without an offset moves with the zone.
    const run_result east = run_program(DATOMARK_FAT_PATH, {"-b", exfat_image}, "Asia/Kolkata");
    EXPECT_EQ(east.out, "0|/x\\174y\\nz|0|r/rrwxrwxrwx|0|0|0|1580682906|1580702707|0|0\n");
}

// exFAT filled through exfat-fuse in two zones, over a loop device (root
// only), read back through a fresh mount.
class exfat_mount_body_test : public body_file_test
{
  protected:
    void TearDown() override
    {
        if (mounted)
            (void)std::system(("umount '" + point + "'").c_str());
        if (!device.empty())
            (void)std::system(("losetup -d " + device).c_str());
        body_file_test::TearDown();
    }

    void mount(const char *zone, const char *options = "")
    {
        device = command_output("losetup -f --show '" + image + "'");
        device = device.substr(0, device.find('\n'));
        ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
        ASSERT_EQ(std::system((std::string("TZ=") + zone + " mount.exfat-fuse " + options + " " +
                               device + " '" + point + "'")
                                  .c_str()),
                  0);
        mounted = true;
    }

    // Once the fuse daemon has let go of the device, all it wrote is in
    // the image.
    void unmount()
    {
        ASSERT_EQ(std::system(("umount '" + point + "'").c_str()), 0);
        mounted = false;
        ASSERT_EQ(std::system(("losetup -d " + device).c_str()), 0);
        const std::string name = device.substr(device.rfind('/') + 1);
        for (int i = 0; i < 200 && std::filesystem::exists("/sys/block/" + name + "/loop"); i++)
            usleep(50000);
        device.clear();
    }

    std::string image, point, device;
    bool mounted = false;
};

TEST_F(exfat_mount_body_test, exfat_entries_as_a_fresh_mount_gives_them)
{
    // As exfat_fuse_test decides: root, the tools, fuse and loop devices.
    if (geteuid() != 0) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
            FAIL() << "exfat-fuse over a loop device needs root";
        GTEST_SKIP() << "exfat-fuse over a loop device needs root";
    }
    for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fls", "mactime"})
        skip_without(tool);
    if (!std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control")) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
            FAIL() << "no /dev/fuse or no loop devices here";
        GTEST_SKIP() << "no /dev/fuse or no loop devices here";
    }
    image = dir + "/card.img";
    point = dir + "/mnt";
    std::filesystem::create_directory(point);
    ASSERT_EQ(shell("truncate -s 32M '" + image + "' && mkfs.exfat '" + image + "'"), 0);
    // exfat-fuse stores each zone's offset; an odd second goes into the
    // 10 ms byte of the time of last write.
    const struct {
        const char *zone, *folder;
        long offset; // seconds east, as stored
    } zones[] = {{"UTC", "utc", 0}, {"Asia/Kolkata", "kolkata", 19800}};
    for (const auto &z : zones) {
        mount(z.zone);
        const std::string folder = point + "/" + z.folder;
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "/sub' && printf abc > '" + folder +
                               "/new.txt' && printf odd > '" + folder + "/odd.txt' && touch -d " +
                               "@1600000001 '" + folder + "/odd.txt'")
                                  .c_str()),
                  0);
        unmount();
    }
    mount("UTC", "-o ro");
    std::map<std::string, struct stat> stats;
    for (const auto &z : zones)
        for (const char *name : {"", "/sub", "/new.txt", "/odd.txt"})
            stats["/" + std::string(z.folder) + name] = stat_of(point + "/" + z.folder + name);
    unmount();

    // The zone of the reader changes nothing: every time has its offset.
    const run_result r = run_program(DATOMARK_FAT_PATH, {"-b", image}, "America/New_York");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto peer = fls_lines(image);
    const std::vector<std::string> lines = lines_of(r.out);
    EXPECT_EQ(lines.size(), stats.size()) << r.out;
    EXPECT_EQ(lines.size(), peer.size()) << r.out;
    for (const std::string &line : lines) {
        const std::vector<std::string> ours = fields_of(line);
        ASSERT_EQ(ours.size(), 11u) << line;
        SCOPED_TRACE(ours[1]);
        ASSERT_EQ(stats.count(ours[1]), 1u);
        const struct stat &st = stats[ours[1]];
        EXPECT_EQ(ours[field_size], std::to_string(st.st_size));
        EXPECT_EQ(ours[field_atime], std::to_string(st.st_atime));
        EXPECT_EQ(ours[field_mtime], std::to_string(st.st_mtime));
        // fls reads every time's words as UTC, leaving the offset out, and
        // drops the 10 ms byte's second; exfat-fuse gives no creation time,
        // so that one is checked against fls where fls is right.
        const long offset = ours[1].rfind("/kolkata", 0) == 0 ? 19800 : 0;
        exfat_volume v;
        sys_error error;
        exfat_entry e;
        ASSERT_EQ(open_exfat_volume(image.c_str(), false, &v, &error), exfat_ok);
        ASSERT_EQ(find_exfat_entry(v, ours[1].c_str(), &e), exfat_ok);
        const exfat_stamps stored = read_exfat_stamps(e);
        close_exfat_volume(v);
        const std::vector<std::string> &theirs = peer[ours[1]];
        EXPECT_EQ(ours[field_mode], theirs[field_mode]);
        EXPECT_EQ(ours[field_size], theirs[field_size]);
        EXPECT_EQ(std::stol(ours[field_atime]), std::stol(theirs[field_atime]) - offset);
        EXPECT_EQ(std::stol(ours[field_mtime]),
                  std::stol(theirs[field_mtime]) - offset + stored.written_10ms / 100);
        EXPECT_EQ(ours[field_ctime], "0");
        EXPECT_EQ(std::stol(ours[field_crtime]),
                  std::stol(theirs[field_crtime]) - offset + stored.created_10ms / 100);
    }
    EXPECT_NE(r.out.find("0|/kolkata/odd.txt|0|r/rrwxrwxrwx|0|0|3|1600000000|1600000001|0|"),
              std::string::npos);
    expect_mactime_reads(write("exfat.body", r.out), lines.size());
}

// gcab stores the words of a file's mtime in UTC, whatever its TZ:
// through TZ=UTC they give the file's moment, and in any zone the moment
// cabextract gives the file it extracts there.
TEST_F(body_file_test, cab_members_carry_the_moments_their_words_name)
{
    skip_without("gcab");
    skip_without("cabextract");
    skip_without("mactime");
    // Even seconds, which the words hold.
    const time_t a_time = 1692132280, b_time = 1583020798;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/t/sub' && printf 'alpha\\n' > '" + dir +
                           "/t/a.txt' && printf 'beta' > '" + dir + "/t/sub/b.txt'")
                              .c_str()),
              0);
    set_times(dir + "/t/a.txt", a_time, a_time);
    set_times(dir + "/t/sub/b.txt", b_time, b_time);
    for (const char *made_in : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(std::string("made in ") + made_in);
        const std::string cab = dir + "/out.cab";
        std::remove(cab.c_str());
        ASSERT_EQ(std::system(("cd '" + dir + "/t' && TZ=" + made_in + " gcab -c '" + cab +
                               "' a.txt sub/b.txt")
                                  .c_str()),
                  0);
        const run_result utc = run_program(DATOMARK_CAB_PATH, {"-b", cab}, "UTC");
        ASSERT_EQ(utc.status, 0) << utc.err;
        EXPECT_EQ(utc.err, "");
        EXPECT_EQ(utc.out, "0|/a.txt|0|r/rrwxrwxrwx|0|0|6|0|" + std::to_string(a_time) +
                               "|0|0\n0|/sub/b.txt|1|r/rrwxrwxrwx|0|0|4|0|" +
                               std::to_string(b_time) + "|0|0\n");
        for (const char *zone : {"UTC", "Europe/Berlin"}) {
            SCOPED_TRACE(zone);
            const run_result r = run_program(DATOMARK_CAB_PATH, {"-b", cab}, zone);
            ASSERT_EQ(r.status, 0) << r.err;
            std::filesystem::remove_all(dir + "/x");
            ASSERT_EQ(std::system(("TZ=" + std::string(zone) + " cabextract -q -d '" + dir +
                                   "/x' '" + cab + "'")
                                      .c_str()),
                      0);
            const std::vector<std::string> lines = lines_of(r.out);
            ASSERT_EQ(lines.size(), 2u) << r.out;
            const char *const extracted[] = {"/x/a.txt", "/x/sub/b.txt"};
            for (size_t i = 0; i < 2; i++) {
                struct stat st = {};
                ASSERT_EQ(stat((dir + extracted[i]).c_str(), &st), 0);
                EXPECT_EQ(fields_of(lines[i])[8], std::to_string(st.st_mtime)) << lines[i];
            }
        }
        expect_mactime_reads(write("cab.body", utc.out), 2);
    }
}

// The attributes as fls turns FAT's into bits; a name with '|' and one
// with a line feed one line each; words out of range written as 0, counted.
TEST_F(body_file_test, cab_modes_names_and_words_out_of_range)
{
    skip_without("mactime");
    cab_plan s;
    s.members = {{.name = "a|b", .attributes = 0x21, .data = "12345"},
                 {.name = "dir\\line\nfeed", .attributes = 0x02},
                 {.name = "odd", .date_word = 0x5A20, .attributes = 0x03},
                 {.name = "late", .time_word = 0xC000}};
    write("odd.cab", build_cabinet(s).bytes);
    for (const auto &[zone, noon] : std::vector<std::pair<const char *, std::string>>{
             {"UTC", "1735732800"}, {"Europe/Berlin", "1735729200"}}) {
        SCOPED_TRACE(zone);
        const run_result r = run_program(DATOMARK_CAB_PATH, {"-b", dir + "/odd.cab"}, zone);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "0|/a\\174b|0|r/r-wx-wx-wx|0|0|5|0|" + noon +
                             "|0|0\n"
                             "0|/dir/line\\nfeed|1|r/rr-xr-xr-x|0|0|5|0|" +
                             noon +
                             "|0|0\n"
                             "0|/odd|2|r/r--x--x--x|0|0|5|0|0|0|0\n"
                             "0|/late|3|r/rrwxrwxrwx|0|0|5|0|0|0|0\n");
        EXPECT_EQ(r.err,
                  "datomark-cab: " + dir + "/odd.cab: 2 stored times out of range written as 0\n");
    }
    const run_result r = run_program(DATOMARK_CAB_PATH, {"-b", dir + "/odd.cab"});
    expect_mactime_reads(write("odd.body", r.out), 2);
}
