// The built program run as a child process on real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Starts the program for each case in a child process and judges it by exit status, both output
// streams and the file's state afterwards. Each test gets a fresh temporary directory from the
// fixture, makes files with known mode and times there, calls run_program and compares stat_of
// with what was set or seen before. The statuses expected are 0 for a stamp set, 1 for usage, 2
// for a file not opened and 3 for times refused. Messages are expected on standard output, with
// standard error empty.
const char usage_line[] = "Usage: DATOMARK <file-name> <special-number>\n";
// The child's own status when it cannot change user or start the program, apart from the 0 to 3
// the tests expect of the program.
const int exec_failed = 126;

// A status of -1 means no exit status was had: a pipe failed or the child was ended by a signal,
// as after a timeout.
struct run_result {
    int status = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs the program with TZ=UTC and nothing else in its environment, as
// another user when run_as is not -1, and kills it if it hangs.
run_result run_program(const std::vector<std::string> &args,
                       const std::string &program = DATOMARK_PATH,
                       uid_t run_as = static_cast<uid_t>(-1))
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The user goes last: once root is given up, the groups can no longer be changed.
        if (run_as != static_cast<uid_t>(-1) &&
            (setgroups(0, nullptr) != 0 || setgid(run_as) != 0 || setuid(run_as) != 0))
            _exit(exec_failed);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        char tz[] = "TZ=UTC";
        char *envp[] = {tz, nullptr};
        execve(program.c_str(), argv.data(), envp);
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or print twice.
        _exit(exec_failed);
    }
    // The parent must drop its write ends, or the pipes would not report their end when the child
    // exits and the loop would run into its timeout.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result r;
    // Both pipes are watched together, so a child that fills one is not stuck while the parent
    // waits on the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_streams = 2;
    while (open_streams > 0) {
        // Ten seconds of silence count as a hang; the limit is for each wait, not for the whole
        // run.
        const int ready = poll(fds, 2, 10000);
        if (ready <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // poll skips a negative descriptor and sets its revents to 0, so the other stream
                // can go on alone. The descriptor itself is closed after the loop from out_pipe or
                // err_pipe.
                fds[i].fd = -1;
                open_streams--;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    // Also collects a child that was killed, so no zombie is left.
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

std::string contents_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void set_times(const std::string &path, time_t atime, time_t mtime)
{
    // The odd nanoseconds show whether a time was kept or written anew: an untouched file still
    // has 456, a stamped one has 0.
    const timespec times[2] = {{atime, 123}, {mtime, 456}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class program : public testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/datomark-test-XXXXXX";
        // mkdtemp writes the chosen name into pattern and makes the directory with mode 0700.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
    }

    // A file with known contents, mode and times.
    std::string make_file(const std::string &name, mode_t mode)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << "contents\r\n\0kept" << std::flush;
        // Set apart from creation, since chmod is not subject to the umask.
        chmod(path.c_str(), mode);
        // Comes last because writing the contents moves the modification time to now.
        set_times(path, 1000000000, 1100000000);
        return path;
    }

    std::string dir;
};

TEST_F(program, wrong_argument_count_prints_usage_and_touches_nothing)
{
    const std::string file = make_file("f", 0644);
    // None, one and three arguments; two is the only count the other tests use.
    const std::vector<std::vector<std::string>> calls = {{}, {file}, {file, "471949312", "extra"}};
    for (const auto &args : calls) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const run_result r = run_program(args);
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
        const run_result r = run_program({name, "471949312"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        // The whole output is compared, so the name with percent signs must come back byte for
        // byte.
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
        const run_result r = run_program({file, "471949312"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Cannot open file " + file + "\n");
        const struct stat st = stat_of(file);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 456);
        // Without root, a read-only file left behind could not be opened for writing when the next
        // mode makes it again.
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
    // The high 16 bits are the date, the low 16 the time: 471949312 is 0x1C216000, year 1980 + 14,
    // month 1, day 1, hour 12. A negative number is the same bits less 2^32. Fields out of range
    // carry over: with both words 0, month 0 and day 0 of 1980 become 30 November 1979, and -1
    // gives month 15, day 31, 31:63:62 of 2107, which ends on 1 April 2108.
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
        const run_result r = run_program({file, c.number});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const struct stat after = stat_of(file);
        EXPECT_EQ(after.st_mtim.tv_sec, c.mtime);
        EXPECT_EQ(after.st_mtim.tv_nsec, 0);
        // The access time must survive to the nanosecond, though both times are set by one call on
        // the usual interfaces.
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(contents_of(file), std::string("contents\r\n\0kept"));
    }
}

TEST_F(program, number_is_read_only_after_the_file_opened)
{
    const std::string file = make_file("target", 0644);
    // The tab and blank before the digits are skipped and the words after them ignored.
    const run_result r = run_program({file, "\t 471949312 and more"});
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
        // The directory was made for its owner alone, so another user could not reach the file or
        // the program copy in it.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        program_path = dir + "/datomark";
        fs::copy_file(DATOMARK_PATH, program_path);
        ASSERT_EQ(chmod(program_path.c_str(), 0755), 0);
        // Mode 0666 lets the open succeed, so the failure comes from setting the times, which
        // takes ownership or privilege.
        file = make_file("not-nobodys", 0666);
    } else {
        // Without root: a device that everyone may write and root owns.
        file = "/dev/null";
        const struct stat st = stat_of(file);
        // An owner may set the times, and a file that cannot be written would end in status 2
        // instead of 3.
        if (st.st_uid == geteuid() || access(file.c_str(), W_OK) != 0)
            GTEST_SKIP() << "no writable file owned by someone else to try";
    }
    const struct stat before = stat_of(file);
    const run_result r = run_program({file, "471949312"}, program_path, run_as);
    if (r.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Cannot set date and time of file " + file + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(stat_of(file).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace
