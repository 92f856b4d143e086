// datomark-fat on exFAT volumes that mkfs.exfat made and exfat-fuse filled
// in several zones, over loop devices the test makes (root only): each
// change read back through a fresh exfat-fuse mount and by the Sleuth Kit,
// and fsck.exfat clean; -L and -r put back every byte. The kernel's own
// exFAT driver where there is one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fat_images.h"
#include "formats/exfat/exfat_volume.h"
#include "run_program.h"

namespace
{

namespace fs = std::filesystem;

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A missing tool or privilege skips, visibly, and fails under CI.
#define SKIP_OR_FAIL(reason)                                                                       \
    do {                                                                                           \
        if (under_ci())                                                                            \
            FAIL() << reason;                                                                      \
        GTEST_SKIP() << reason;                                                                    \
    } while (0)

struct zone_file {
    const char *zone;
    const char *path;
    // What exfat-fuse stores in that zone in September 2020: the zone's
    // standard offset, summer or not, with words that fit it, so that the
    // moment is right though the words are not New York's wall clock.
    uint8_t offset;
    long offset_seconds;
};
const zone_file zone_files[] = {
    {"UTC", "/utc/f.txt", 0x80, 0},
    {"Asia/Kolkata", "/kolkata/f.txt", 0x96, 19800},
    {"America/New_York", "/new_york/f.txt", 0xEC, -18000},
};
constexpr long filled_at = 1600000001; // 2020-09-13 12:26:41 UTC: an odd second

class exfat_fuse_test : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        if (geteuid() != 0)
            SKIP_OR_FAIL("exfat-fuse over a loop device needs root");
        for (const char *tool :
             {"mkfs.exfat", "fsck.exfat", "mount.exfat-fuse", "losetup", "istat", "fls"})
            if (shell(std::string("command -v ") + tool) != 0)
                SKIP_OR_FAIL("no " << tool << " (packages exfatprogs, exfat-fuse, sleuthkit)");
        if (!fs::exists("/dev/fuse"))
            SKIP_OR_FAIL("no /dev/fuse here");
        if (!fs::exists("/dev/loop-control"))
            SKIP_OR_FAIL("no loop devices here (no /dev/loop-control)");
        image = dir + "/card.img";
        point = dir + "/mnt";
        fs::create_directory(point);
        ASSERT_EQ(shell("truncate -s 32M '" + image + "' && mkfs.exfat '" + image + "'"), 0);
        if (attach().empty())
            SKIP_OR_FAIL("losetup cannot make a loop device here");
        detach();
    }

    void TearDown() override
    {
        if (mounted)
            shell("umount '" + point + "'");
        if (!device.empty())
            detach();
        scratch_dir::TearDown();
    }

    std::string attach()
    {
        device = first_line(shell_output("losetup -f --show '" + image + "'"));
        if (device.rfind("/dev/", 0) != 0)
            device.clear();
        return device;
    }

    // Detached once the last opener (the fuse daemon) has let go, so that
    // everything it wrote has reached the image.
    void detach()
    {
        EXPECT_EQ(shell("losetup -d '" + device + "'"), 0) << device;
        const std::string name = device.substr(device.rfind('/') + 1);
        for (int i = 0; i < 200 && fs::exists("/sys/block/" + name + "/loop"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.clear();
    }

    // A fresh exfat-fuse mount of the image in a zone.
    void mount(const char *zone, bool read_only = false)
    {
        ASSERT_FALSE(attach().empty());
        ASSERT_EQ(shell(std::string("TZ=") + zone + " mount.exfat-fuse " +
                        (read_only ? "-o ro " : "") + device + " '" + point + "'"),
                  0);
        mounted = true;
    }

    void unmount()
    {
        ASSERT_EQ(shell("umount '" + point + "'"), 0);
        mounted = false;
        detach();
    }

    long mtime_of(const std::string &path)
    {
        struct stat st = {};
        EXPECT_EQ(stat((point + path).c_str(), &st), 0) << path;
        return static_cast<long>(st.st_mtime);
    }

    // The words of last write that the Sleuth Kit reads, under TZ=UTC.
    std::string sleuth_written(const std::string &path)
    {
        std::string inode;
        for (const std::string &line : lines_of(shell_output("TZ=UTC fls -r -p '" + image + "'")))
            if (line.substr(line.find('\t') + 1) == path.substr(1))
                inode = line.substr(4, line.find(':') - 4);
        for (const std::string &line :
             lines_of(shell_output("TZ=UTC istat '" + image + "' " + inode)))
            if (line.rfind("Written:\t", 0) == 0)
                return line.substr(9, 19);
        return "no " + path;
    }

    exfat_stamps stored(const std::string &path)
    {
        exfat_volume v;
        sys_error error;
        exfat_stamps s = {};
        if (open_exfat_volume(image.c_str(), false, &v, &error) != exfat_ok) {
            ADD_FAILURE() << "cannot open " << image;
            return s;
        }
        exfat_entry e;
        EXPECT_EQ(find_exfat_entry(v, path.c_str(), &e), exfat_ok) << path;
        s = read_exfat_stamps(e);
        close_exfat_volume(v);
        return s;
    }

    std::string image, point, device;
    bool mounted = false;
};

// The wall-clock words of a moment in a zone, as -l prints them.
std::string words_in(const char *zone, long when)
{
    return first_line(command_output(std::string("TZ=") + zone + " date -d @" +
                                     std::to_string(when - (when % 2)) + " '+%Y-%m-%d %H:%M:%S'"));
}

long moment_of(const char *zone, const std::string &words)
{
    return std::stol(command_output(std::string("TZ=") + zone + " date -d '" + words + "' +%s"));
}

TEST_F(exfat_fuse_test, fills_in_several_zones_and_reads_back_each_change)
{
    for (const zone_file &z : zone_files) {
        mount(z.zone);
        const std::string file = point + z.path;
        fs::create_directory(fs::path(file).parent_path());
        ASSERT_EQ(shell("touch -d @" + std::to_string(filled_at) + " '" + file + "'"), 0);
        unmount();
    }
    EXPECT_EQ(shell("fsck.exfat -n '" + image + "'"), 0);
    const run_result listed = run_program(DATOMARK_FAT_PATH, {"-l", image});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const zone_file &z : zone_files) {
        SCOPED_TRACE(z.zone);
        EXPECT_NE(listed.out.find("\t" + words_in("UTC", filled_at + z.offset_seconds) + "\t" +
                                  z.path + "\n"),
                  std::string::npos)
            << listed.out;
        const exfat_stamps s = stored(z.path);
        EXPECT_EQ(s.written_10ms, 100);
        EXPECT_EQ(s.written_offset, z.offset);
    }

    // Set in Berlin: the moment is Berlin's reading of the words, whatever
    // zone the next mount is in.
    const std::string words = "2021-03-28 02:30:00"; // skipped there: read at +01:00
    const uint32_t number = (41u << 25) | (3u << 21) | (28u << 16) | (2u << 11) | (30u << 5);
    for (const zone_file &z : zone_files) {
        const run_result set = run_program(
            DATOMARK_FAT_PATH, {image, z.path, std::to_string(number)}, "Europe/Berlin");
        ASSERT_EQ(set.status, 0) << set.err;
    }
    EXPECT_EQ(shell("fsck.exfat -n '" + image + "'"), 0);
    mount("Asia/Tokyo", true);
    for (const zone_file &z : zone_files)
        EXPECT_EQ(mtime_of(z.path), moment_of("UTC", "2021-03-28 01:30:00")) << z.path;
    unmount();
    for (const zone_file &z : zone_files)
        EXPECT_EQ(sleuth_written(z.path), words) << z.path;

    // Clamp to an odd second: exact through the 10 ms byte. The files are
    // later than it by their moments, the directories (made today) too.
    const long limit = moment_of("UTC", "2021-03-28 00:00:00") - 1; // 2021-03-27 23:59:59 UTC
    const run_result clamp =
        run_program(DATOMARK_FAT_PATH, {"-c", "@" + std::to_string(limit), image}, "Asia/Kolkata");
    ASSERT_EQ(clamp.status, 0) << clamp.err;
    EXPECT_EQ(shell("fsck.exfat -n '" + image + "'"), 0);
    mount("America/New_York", true);
    for (const zone_file &z : zone_files) {
        EXPECT_EQ(mtime_of(z.path), limit) << z.path;
        EXPECT_EQ(mtime_of(fs::path(z.path).parent_path().string()), limit) << z.path;
    }
    unmount();
    for (const zone_file &z : zone_files)
        EXPECT_EQ(sleuth_written(z.path), words_in("Asia/Kolkata", limit)) << z.path;
}

// The loop device itself as IMAGE: refused while exfat-fuse holds it, and
// set and listed like the image once it is free.
TEST_F(exfat_fuse_test, a_device_that_exfat_fuse_holds_is_refused_and_a_free_one_works)
{
    mount("UTC");
    ASSERT_EQ(shell("touch '" + point + "/a.txt'"), 0);
    const run_result held = run_program(DATOMARK_FAT_PATH, {device, "a.txt", "0"});
    EXPECT_EQ(held.status, 2);
    EXPECT_EQ(held.err,
              "datomark-fat: " + device + ": in use (mounted, or held open by another program)\n");
    ASSERT_EQ(shell("umount '" + point + "'"), 0);
    mounted = false;
    // The daemon lets go of the device a moment after the unmount.
    run_result set;
    for (int i = 0; i < 100; i++) {
        set = run_program(DATOMARK_FAT_PATH, {device, "a.txt", "471949312"});
        if (set.status != 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(set.status, 0) << set.err;
    const run_result listed = run_program(DATOMARK_FAT_PATH, {"-l", device});
    EXPECT_EQ(listed.out, "471949312\t1994-01-01 12:00:00\t/a.txt\n");
    detach();
    EXPECT_EQ(shell("fsck.exfat -n '" + image + "'"), 0);
}

// -L saved, stamps changed by set and clamp, -r of it: the volume byte
// for byte, so a fresh mount shows every mtime as it was; -r of a saved
// -l gives its -l again, and fsck.exfat finds nothing.
TEST_F(exfat_fuse_test, a_saved_long_listing_puts_back_every_byte)
{
    for (const zone_file &z : zone_files) {
        mount(z.zone);
        const std::string file = point + z.path;
        fs::create_directory(fs::path(file).parent_path());
        ASSERT_EQ(shell("touch -d @" + std::to_string(filled_at) + " '" + file + "'"), 0);
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(
                shell("echo " + std::to_string(i) + " >'" + file + "." + std::to_string(i) + "'"),
                0);
        unmount();
    }
    const std::string original = contents_of(image);
    const run_result saved = run_program(DATOMARK_FAT_PATH, {"-L", image});
    const run_result saved_l = run_program(DATOMARK_FAT_PATH, {"-l", image});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::ofstream(dir + "/saved.L", std::ios::binary) << saved.out;
    std::ofstream(dir + "/saved.l", std::ios::binary) << saved_l.out;
    mount("UTC", true);
    std::vector<long> mtimes;
    for (const zone_file &z : zone_files)
        mtimes.push_back(mtime_of(z.path));
    unmount();
    for (const std::vector<std::string> &change :
         {std::vector<std::string>{image, zone_files[1].path, "471949312"},
          std::vector<std::string>{"-c", "@1500000001", image}}) {
        ASSERT_EQ(run_program(DATOMARK_FAT_PATH, change, "America/New_York").status, 0);
        EXPECT_TRUE(contents_of(image) != original);
        const run_result r = run_program(DATOMARK_FAT_PATH, {"-r", dir + "/saved.L", image});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contents_of(image) == original);
    }
    mount("Asia/Tokyo", true);
    for (size_t i = 0; i < std::size(zone_files); i++)
        EXPECT_EQ(mtime_of(zone_files[i].path), mtimes[i]) << zone_files[i].path;
    unmount();
    ASSERT_EQ(run_program(DATOMARK_FAT_PATH, {"-c", "2162688", image}).status, 0);
    EXPECT_EQ(run_program(DATOMARK_FAT_PATH, {"-r", dir + "/saved.l", image}).status, 0);
    EXPECT_EQ(run_program(DATOMARK_FAT_PATH, {"-l", image}).out, saved_l.out);
    EXPECT_EQ(shell("fsck.exfat -n '" + image + "'"), 0);
}

TEST_F(exfat_fuse_test, the_kernel_driver_reads_what_is_written)
{
    // Loading a module would change the machine: only a driver in place counts.
    if (shell("grep -qw exfat /proc/filesystems") != 0)
        GTEST_SKIP() << "this kernel has no exfat driver (none in /proc/filesystems)";
    mount("UTC");
    ASSERT_EQ(shell("touch '" + point + "/a.txt'"), 0);
    unmount();
    ASSERT_EQ(
        run_program(DATOMARK_FAT_PATH, {image, "a.txt", "@1600000001"}, "Asia/Kolkata").status, 0);
    ASSERT_FALSE(attach().empty());
    ASSERT_EQ(shell("mount -t exfat -o ro " + device + " '" + point + "'"), 0);
    mounted = true;
    EXPECT_EQ(mtime_of("/a.txt"), 1600000001);
    unmount();
}

} // namespace
