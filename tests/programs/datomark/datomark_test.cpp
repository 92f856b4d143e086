// The built program run as a child process on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace
{

namespace fs = std::filesystem;

const char usage_line[] = "Usage: DATOMARK <file-name> <special-number>\n";

class program : public scratch_dir
{
};

TEST_F(program, wrong_argument_count_prints_usage_and_touches_nothing)
{
    const std::string file = make_file("f", 0644);
    // The exact usage line for --help and --version too: one argument.
    const std::vector<std::vector<std::string>> calls = {
        {}, {file}, {file, "471949312", "extra"}, {"--help"}, {"-h"}, {"--version"}};
    for (const auto &args : calls) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = run_program(DATOMARK_PATH, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_line);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(stat_of(file).st_mtim.tv_nsec, 456);
    }
}

TEST_F(program, unopenable_names_fail_with_status_2)
{
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string names[] = {
        dir + "/missing",   // no such file
        dir + "/no/such",   // no such path
        "",                 // empty name
        dir,                // a directory
        fifo,               // a FIFO without a reader must not hang
        dir + "/100%s%n%d", // printed as received, never read as a format
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::Message() << "name \"" << name << "\"");
        const run_result r = run_program(DATOMARK_PATH, {name, "471949312"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Cannot open file " + name + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(dir + "/missing")) << "the open must never create a file";
}

// Holds for root too, who could otherwise open anything.
TEST_F(program, read_only_file_is_refused_and_keeps_its_times)
{
    for (const mode_t mode : {0444, 0555, 0000}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        const std::string file = make_file("readonly", mode);
        const run_result r = run_program(DATOMARK_PATH, {file, "471949312"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Cannot open file " + file + "\n");
        const struct stat st = stat_of(file);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 456);
        chmod(file.c_str(), 0644);
        fs::remove(file);
    }
}

struct stamp_case {
    const char *number;
    time_t mtime; // in UTC
};

TEST_F(program, stamps_the_modification_time_and_nothing_else)
{
    const stamp_case cases[] = {
        {"471949312", 757425600},                              // 1994-01-01 12:00:00
        {"2149646336", 2335219200},                            // 2044-01-01 00:00:00
        {"-2145320960", 2335219200}, {"-6307971", 4354819198}, // 2107-12-31 23:59:58
        {"abc", 312768000},                                    // both words 0: 1979-11-30 00:00:00
        {"-1", 4362710642}, // every field at its top: 2108-04-01 08:04:02
    };
    for (const stamp_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.number);
        const std::string file = make_file("target", 0640);
        const struct stat before = stat_of(file);
        const run_result r = run_program(DATOMARK_PATH, {file, c.number});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const struct stat after = stat_of(file);
        EXPECT_EQ(after.st_mtim.tv_sec, c.mtime);
        EXPECT_EQ(after.st_mtim.tv_nsec, 0);
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(contents_of(file), sample_contents);
    }
}

TEST_F(program, number_is_read_only_after_the_file_opened)
{
    const std::string file = make_file("target", 0644);
    const run_result r = run_program(DATOMARK_PATH, {file, "\t 471949312 and more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 757425600);
}

// A user may write a file it does not own, but may not set its times.
TEST_F(program, refused_stamp_is_reported_with_status_3)
{
    std::string program_path = DATOMARK_PATH;
    std::string file;
    uid_t run_as = static_cast<uid_t>(-1);
    if (geteuid() == 0) {
        // As root: a world-writable file of root's, stamped by nobody with a
        // copy of the program it can surely reach.
        run_as = 65534;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        program_path = dir + "/datomark";
        fs::copy_file(DATOMARK_PATH, program_path);
        ASSERT_EQ(chmod(program_path.c_str(), 0755), 0);
        file = make_file("not-nobodys", 0666);
    } else {
        // Without root: a device that everyone may write and root owns.
        file = "/dev/null";
        const struct stat st = stat_of(file);
        if (st.st_uid == geteuid() || access(file.c_str(), W_OK) != 0)
            GTEST_SKIP() << "no writable file owned by someone else to try";
    }
    const struct stat before = stat_of(file);
    const run_result r = run_program(program_path, {file, "471949312"}, "UTC", run_as);
    if (r.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Cannot set date and time of file " + file + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(stat_of(file).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace
