// datomark-tree on real trees: one table of entries listed by -l and -L to
// the byte, clamps checked entry by entry against stat, refused changes
// (another owner, a failed call), unreadable directories, mount points
// and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "packed_stamp.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

namespace fs = std::filesystem;

const time_t kept_atime = 1234567890; // every entry's access time, which must stay

// An entry of a test tree: made in table order (parents first), times set
// afterwards, children before their directories.
struct node {
    char type; // 'f' file, 'd' directory, 'l' link, 'p' FIFO
    std::string name;
    std::string target; // a link's
    time_t seconds;
    long nanoseconds;
};

void make_tree(const std::string &dir, const std::vector<node> &nodes)
{
    for (const node &n : nodes) {
        const std::string path = dir + "/" + n.name;
        if (n.type == 'd')
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        else if (n.type == 'l')
            ASSERT_EQ(symlink(n.target.c_str(), path.c_str()), 0) << path;
        else if (n.type == 'p')
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        else
            std::ofstream(path) << n.name;
    }
    for (auto n = nodes.rbegin(); n != nodes.rend(); ++n) {
        const timespec times[2] = {{kept_atime, 0}, {n->seconds, n->nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + n->name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << n->name;
    }
}

struct timespec mtime_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

time_t atime_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_atim.tv_sec;
}

bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A missing privilege skips, visibly, and fails under CI.
#define SKIP_OR_FAIL(reason)                                                                       \
    do {                                                                                           \
        if (under_ci())                                                                            \
            FAIL() << reason;                                                                      \
        GTEST_SKIP() << reason;                                                                    \
    } while (0)

// DIR itself is the entry "/": its mtime set to what a test lists.
void set_top_mtime(const std::string &top, time_t seconds)
{
    const timespec times[2] = {{kept_atime, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, top.c_str(), times, 0), 0) << top;
}

run_result tree_tool(const std::vector<std::string> &args, const char *zone = "UTC",
                     uid_t run_as = static_cast<uid_t>(-1),
                     const std::string &program = DATOMARK_TREE_PATH)
{
    return run_program(program, args, zone, run_as);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string number_of(file_stamp s)
{
    return std::to_string(number_from_stamp(s));
}

// A tree of every kind of entry, in the order it lists: -l's path column,
// its number and date in UTC, and -L's mark and time line.
struct listed {
    node entry;
    const char *path;
    file_stamp stamp;
    const char *date;
    char mark;
    const char *reading;
    const char *raw;
};

const time_t t2001 = 981173106; // 2001-02-03 04:05:06 UTC

// One entry a row.
// clang-format off
const std::vector<listed> listing_table = {
    {{'f', "\x7f\x01" "ctl", "", t2001, 0}, "/\\177\\001ctl", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    // '-' and '.' come before '/': the directory's children sort after them.
    {{'f', "a-b", "", t2001, 0}, "/a-b", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'f', "a.b", "", t2001 + 2, 0}, "/a.b", pack(2001, 2, 3, 4, 5, 8),
     "2001-02-03 04:05:08", '=', "2001-02-03T04:05:08.000000000Z", "981173108.000000000"},
    {{'d', "a", "", t2001 + 60, 0}, "/a/", pack(2001, 2, 3, 4, 6, 6),
     "2001-02-03 04:06:06", '=', "2001-02-03T04:06:06.000000000Z", "981173166.000000000"},
    {{'d', "a/deeper", "", t2001, 0}, "/a/deeper/", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'f', "a/deeper/x", "", t2001, 0}, "/a/deeper/x", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'f', "back\\slash", "", t2001, 0}, "/back\\\\slash", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    // Bytes of no UTF-8 character (Latin-1 e acute, a lone continuation), in octal.
    {{'f', "caf\xE9\x80", "", t2001, 0}, "/caf\\351\\200", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'f', "caf\xC3\xA9", "", t2001, 0}, "/caf\xC3\xA9", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'d', "dir with\nnewline", "", t2001, 0}, "/dir with\\nnewline/", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'f', "dir with\nnewline/tab\there", "", t2001, 0}, "/dir with\\nnewline/tab\\there", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    // Before 1970: the raw time is the decimal number of seconds.
    {{'f', "neg", "", -2, 250000000}, "/neg", pack(1980, 1, 1, 0, 0, 0),
     "1980-01-01 00:00:00", '!', "1969-12-31T23:59:58.250000000Z", "-1.750000000"},
    {{'f', "new", "", 7258118400, 0}, "/new", pack(2107, 12, 31, 23, 59, 58),
     "2107-12-31 23:59:58", '!', "2200-01-01T00:00:00.000000000Z", "7258118400.000000000"},
    // An odd second and a fraction: rounded down, and marked.
    {{'f', "odd", "", t2001 + 1, 999999999}, "/odd", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '!', "2001-02-03T04:05:07.999999999Z", "981173107.999999999"},
    {{'f', "old", "", 1, 0}, "/old", pack(1980, 1, 1, 0, 0, 0),
     "1980-01-01 00:00:00", '!', "1970-01-01T00:00:01.000000000Z", "1.000000000"},
    // Links, into and out of the tree, listed with their own times.
    {{'l', "out", "/etc", t2001 - 2, 0}, "/out", pack(2001, 2, 3, 4, 5, 4),
     "2001-02-03 04:05:04", '=', "2001-02-03T04:05:04.000000000Z", "981173104.000000000"},
    {{'l', "to-a", "a", t2001, 0}, "/to-a", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
    {{'l', "up", "../..", t2001, 0}, "/up", pack(2001, 2, 3, 4, 5, 6),
     "2001-02-03 04:05:06", '=', "2001-02-03T04:05:06.000000000Z", "981173106.000000000"},
};
// clang-format on

class tree_program : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        top = dir + "/top";
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    }
    // A copy of the program that another user can surely run.
    std::string program_for_others()
    {
        EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
        const std::string copy = dir + "/datomark-tree";
        fs::copy_file(DATOMARK_TREE_PATH, copy);
        EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
        return copy;
    }
    std::string top;
};

std::vector<node> nodes_of(const std::vector<listed> &table)
{
    // Made parents first: a directory's row comes after entries that sort
    // before it, so make the directories first.
    std::vector<node> nodes;
    for (const listed &l : table)
        if (l.entry.type == 'd')
            nodes.push_back(l.entry);
    for (const listed &l : table)
        if (l.entry.type != 'd')
            nodes.push_back(l.entry);
    return nodes;
}

TEST_F(tree_program, lists_every_entry_sorted_by_path_as_printed)
{
    std::vector<node> nodes = nodes_of(listing_table);
    nodes.push_back({'p', "fifo", "", t2001, 0}); // not listed
    make_tree(top, nodes);
    set_top_mtime(top, t2001);

    // DIR itself first, as "/".
    std::string short_listing = number_of(pack(2001, 2, 3, 4, 5, 6)) + "\t2001-02-03 04:05:06\t/\n";
    std::string long_listing = "=\t" + short_listing +
                               "\tfile\tmtime\twritten\t2001-02-03T04:05:06.000000000Z\t"
                               "981173106.000000000\n";
    for (const listed &l : listing_table) {
        const std::string line = number_of(l.stamp) + "\t" + l.date + "\t" + l.path + "\n";
        short_listing += line;
        long_listing += std::string(1, l.mark) + "\t" + line + "\tfile\tmtime\twritten\t" +
                        l.reading + "\t" + l.raw + "\n";
    }
    const run_result r = tree_tool({"-l", top});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, short_listing);
    // The times -l cannot show are named, and the listing goes on.
    EXPECT_EQ(r.err, "datomark-tree: " + top +
                         ": /neg: mtime 1969-12-31T23:59:58.250000000Z lies outside 1980 to "
                         "2107; listed as 1980-01-01 00:00:00\n"
                         "datomark-tree: " +
                         top +
                         ": /new: mtime 2200-01-01T00:00:00.000000000Z lies outside 1980 to "
                         "2107; listed as 2107-12-31 23:59:58\n"
                         "datomark-tree: " +
                         top +
                         ": /old: mtime 1970-01-01T00:00:01.000000000Z lies outside 1980 to "
                         "2107; listed as 1980-01-01 00:00:00\n");
    const run_result l = tree_tool({"-L", top});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, long_listing);
    EXPECT_EQ(l.err, "");

    // The order is sort's, so two listings diff cleanly.
    write_file(dir + "/listing", r.out);
    EXPECT_EQ(command_output("LC_ALL=C sort -t \"$(printf '\\t')\" -k3,3 '" + dir + "/listing'"),
              r.out);
    // Nothing was changed by listing, access times included.
    for (const listed &e : listing_table)
        EXPECT_EQ(atime_of(top + "/" + e.entry.name), kept_atime) << e.path;
}

// The number is the local wall-clock time: the same tree in two zones.
TEST_F(tree_program, numbers_are_local_wall_clock_words)
{
    make_tree(top, {{'f', "summer", "", 1720000000, 0}, {'f', "winter", "", 1700000000, 0}});
    set_top_mtime(top, 1700000000);
    const std::string berlin_winter =
        number_of(pack(2023, 11, 14, 23, 13, 20)) + "\t2023-11-14 23:13:20\t/";
    const std::string new_york_winter =
        number_of(pack(2023, 11, 14, 17, 13, 20)) + "\t2023-11-14 17:13:20\t/";
    EXPECT_EQ(tree_tool({"-l", top}, "Europe/Berlin").out,
              berlin_winter + "\n" + number_of(pack(2024, 7, 3, 11, 46, 40)) +
                  "\t2024-07-03 11:46:40\t/summer\n" + berlin_winter + "winter\n");
    EXPECT_EQ(tree_tool({"-l", top}, "America/New_York").out,
              new_york_winter + "\n" + number_of(pack(2024, 7, 3, 5, 46, 40)) +
                  "\t2024-07-03 05:46:40\t/summer\n" + new_york_winter + "winter\n");
}

const time_t limit = 1000000000; // 2001-09-09 01:46:40 UTC, 03:46:40 in Berlin
const time_t later = 1500000000;

// A reproducible tree: the same staging tree built twice at different
// times, clamped, then archived by tar and by zip, gives one archive each
// time, byte for byte; DIR's own time (tar's "./", zip's "staging/") too.
// zip -X leaves out the extra field of access times, which are kept.
TEST_F(tree_program, a_clamped_tree_archives_the_same_twice)
{
    if (std::system("command -v tar >/dev/null && command -v zip >/dev/null && "
                    "command -v sha256sum >/dev/null") != 0)
        SKIP_OR_FAIL("tar, zip or sha256sum is missing");
    const std::string staging = dir + "/staging";
    const auto build = [&](time_t when, const std::string &name) {
        fs::remove_all(staging);
        ASSERT_EQ(mkdir(staging.c_str(), 0755), 0);
        make_tree(staging, {{'d', "bin", "", when, 0},
                            {'f', "bin/tool", "", when + 7, 300},
                            {'f', "README", "", when + 1, 0},
                            {'l', "latest", "bin/tool", when + 2, 0}});
        set_top_mtime(staging, when + 9);
        const run_result r = tree_tool({"-c", "@1600000000", staging});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(command_output("cd '" + dir + "' && tar -C staging -cf " + name +
                                 ".tar . && zip -qrX " + name + ".zip staging && echo made"),
                  "made\n");
    };
    build(1700000000, "first");
    build(1800000000, "second");
    for (const char *kind : {".tar", ".zip"}) {
        const std::string first = dir + "/first" + kind, second = dir + "/second" + kind;
        EXPECT_EQ(command_output("sha256sum < '" + first + "'"),
                  command_output("sha256sum < '" + second + "'"))
            << kind;
        EXPECT_GT(contents_of(first).size(), 0u) << kind;
    }
}

// Every way to give LIMIT names the same moment; the clamp lowers what is
// later, to the nanosecond, links' own times, never what a link points to,
// and keeps every access time.
TEST_F(tree_program, clamp_lowers_every_later_mtime_to_the_limit)
{
    const struct {
        std::string limit;
        const char *zone;
    } limits[] = {{"@1000000000", "UTC"},
                  {"@1000000000", "Europe/Berlin"},
                  {number_of(pack(2001, 9, 9, 1, 46, 40)), "UTC"},
                  {number_of(pack(2001, 9, 9, 3, 46, 40)), "Europe/Berlin"}};
    const struct {
        node entry;
        time_t seconds; // after the clamp
        long nanoseconds;
    } table[] = {
        {{'f', "later", "", later, 500000000}, limit, 0},
        {{'f', "earlier", "", 900000000, 700000000}, 900000000, 700000000},
        {{'f', "at-limit", "", limit, 0}, limit, 0},
        {{'f', "a-nanosecond-after", "", limit, 1}, limit, 0},
        {{'d', "d", "", later, 0}, limit, 0},
        {{'d', "d/e", "", later, 0}, limit, 0},
        {{'f', "d/e/inner", "", later + 1, 0}, limit, 0},
        {{'l', "link-out", "../outside", later, 0}, limit, 0},
        {{'l', "dangling", "nowhere", later, 0}, limit, 0},
        {{'f', "read-only", "", later, 0}, limit, 0},
        {{'p', "fifo", "", later, 0}, later, 0}, // not listed, so not clamped
    };
    for (const auto &l : limits) {
        SCOPED_TRACE(l.limit + " in " + l.zone);
        fs::remove_all(top);
        fs::remove_all(dir + "/outside");
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        std::vector<node> nodes;
        for (const auto &row : table)
            nodes.push_back(row.entry);
        make_tree(top, nodes);
        make_tree(dir, {{'f', "outside", "", later, 0}});
        ASSERT_EQ(chmod((top + "/read-only").c_str(), 0444), 0);

        const run_result r = tree_tool({"-c", l.limit, top}, l.zone);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        for (const auto &row : table) {
            const timespec m = mtime_of(top + "/" + row.entry.name);
            EXPECT_EQ(m.tv_sec, row.seconds) << row.entry.name;
            EXPECT_EQ(m.tv_nsec, row.nanoseconds) << row.entry.name;
            EXPECT_EQ(atime_of(top + "/" + row.entry.name), kept_atime) << row.entry.name;
        }
        EXPECT_EQ(mtime_of(dir + "/outside").tv_sec, later);
    }
}

// DIR itself is listed as "/", and so clamped too (tar and zip record
// its time as that of "." or of the tree's own directory).
TEST_F(tree_program, clamp_lowers_dir_itself_too)
{
    set_top_mtime(top, later);
    EXPECT_EQ(tree_tool({"-c", "@1000000000", top}).status, 0);
    EXPECT_EQ(mtime_of(top).tv_sec, limit);
    EXPECT_EQ(atime_of(top), kept_atime);
}

// Later entries, of which the system refuses one change: status 3, the
// entry named, every other one lowered.
void expect_one_refused(const std::string &top, const std::vector<std::string> &names,
                        const run_result &r, const std::string &reason)
{
    EXPECT_EQ(r.status, 3);
    std::vector<std::string> still_later;
    for (const std::string &name : names)
        if (mtime_of(top + "/" + name).tv_sec != limit)
            still_later.push_back(name);
    ASSERT_EQ(still_later.size(), 1u) << r.err;
    const bool is_dir = fs::is_directory(fs::symlink_status(top + "/" + still_later[0]));
    EXPECT_EQ(r.err, "datomark-tree: " + top + ": /" + still_later[0] + (is_dir ? "/" : "") +
                         ": cannot set the mtime: " + reason + "\n");
}

const std::vector<node> later_tree = {{'d', "d", "", later, 0}, {'f', "d/x", "", later, 0},
                                      {'f', "a", "", later, 0}, {'l', "b", "a", later, 0},
                                      {'f', "c", "", later, 0}, {'f', "e", "", later, 0}};

std::vector<std::string> names_of(const std::vector<node> &nodes)
{
    std::vector<std::string> names;
    for (const node &n : nodes)
        names.push_back(n.name);
    return names;
}

TEST_F(tree_program, a_refused_change_is_named_and_the_rest_done)
{
    if (std::system("strace -qq -o /dev/null -e trace=utimensat true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    for (const char *when : {"1", "2", "4", "6"}) {
        SCOPED_TRACE(std::string("utimensat ") + when);
        fs::remove_all(top);
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        make_tree(top, later_tree);
        const run_result r = run_program(
            "/usr/bin/strace",
            {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=utimensat",
             "-e", std::string("inject=utimensat:error=EPERM:when=") + when, DATOMARK_TREE_PATH,
             "-c", "@1000000000", top});
        expect_one_refused(top, names_of(later_tree), r, "Operation not permitted");
    }
}

// Each directory's time is set after everything under it: the order of
// the program's utimensat calls, with the directory each is made in.
TEST_F(tree_program, directories_are_clamped_after_their_contents)
{
    if (std::system("strace -qq -o /dev/null -e trace=utimensat true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    make_tree(top, later_tree);
    make_tree(top, {{'d', "d/y", "", later, 0}, {'f', "d/y/z", "", later, 0}});
    const std::string trace = dir + "/trace";
    const run_result r = run_program(
        "/usr/bin/strace", {"-qq", "-y", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                            "trace=utimensat", DATOMARK_TREE_PATH, "-c", "@1000000000", top});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> set; // the paths, in the order they were set
    for (const std::string &line : lines_of(contents_of(trace))) {
        const size_t open = line.find('<'), close = line.find(">, \""), own = line.find(">, NULL");
        ASSERT_TRUE(open != std::string::npos &&
                    (close != std::string::npos || own != std::string::npos))
            << line;
        if (close == std::string::npos) { // DIR's own, through its descriptor
            set.push_back(line.substr(open + 1, own - open - 1));
            continue;
        }
        const size_t name_end = line.find('"', close + 4);
        set.push_back(line.substr(open + 1, close - open - 1) + "/" +
                      line.substr(close + 4, name_end - close - 4));
    }
    EXPECT_EQ(set.size(), later_tree.size() + 3); // with d/y, d/y/z and DIR
    EXPECT_EQ(set.back(), top);
    for (size_t i = 0; i < set.size(); i++)
        for (size_t j = i + 1; j < set.size(); j++)
            EXPECT_FALSE(set[j].starts_with(set[i] + "/")) << set[j] << " after " << set[i];
}

// As root: the tree is another user's, who runs the clamp; one file is
// root's. That user may set the times of its own read-only file.
TEST_F(tree_program, an_entry_of_another_owner_is_refused_and_the_rest_done)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a tree of two owners";
    const uid_t user = 4321;
    const std::string program = program_for_others();
    make_tree(top, later_tree);
    make_tree(top, {{'f', "roots", "", later, 0}});
    ASSERT_EQ(chmod((top + "/c").c_str(), 0444), 0);
    for (const auto &name : names_of(later_tree))
        ASSERT_EQ(lchown((top + "/" + name).c_str(), user, user), 0);
    ASSERT_EQ(chown(top.c_str(), user, user), 0);
    const run_result r = tree_tool({"-c", "@1000000000", top}, "UTC", user, program);
    if (r.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    std::vector<std::string> names = names_of(later_tree);
    names.push_back("roots");
    expect_one_refused(top, names, r, "Operation not permitted");
    EXPECT_EQ(mtime_of(top + "/roots").tv_sec, later);
}

// A directory that cannot be read is named; the walk goes on around it.
TEST_F(tree_program, an_unreadable_directory_is_named_and_the_walk_goes_on)
{
    uid_t user = static_cast<uid_t>(-1);
    std::string program = DATOMARK_TREE_PATH;
    make_tree(top, {{'f', "a", "", later, 0},
                    {'d', "locked", "", later, 0},
                    {'f', "locked/hidden", "", later, 0},
                    {'f', "z", "", later, 0}});
    if (geteuid() == 0) {
        // Root reads every directory: the tree becomes another user's.
        user = 4321;
        program = program_for_others();
        for (const char *name : {"", "/a", "/locked", "/locked/hidden", "/z"})
            ASSERT_EQ(chown((top + name).c_str(), user, user), 0);
    }
    ASSERT_EQ(chmod((top + "/locked").c_str(), 0), 0);
    set_top_mtime(top, later);
    const std::string named =
        "datomark-tree: " + top + ": /locked/: cannot be read: Permission denied\n";
    const std::string line = number_of(pack(2017, 7, 14, 2, 40, 0)) + "\t2017-07-14 02:40:00\t";
    const run_result l = tree_tool({"-l", top}, "UTC", user, program);
    if (l.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(l.out, line + "/\n" + line + "/a\n" + line + "/locked/\n" + line + "/z\n");
    EXPECT_EQ(l.err, named);

    const run_result c = tree_tool({"-c", "@1000000000", top}, "UTC", user, program);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.err, named);
    for (const char *name : {"", "/a", "/locked", "/z"})
        EXPECT_EQ(mtime_of(top + name).tv_sec, limit) << name;
    ASSERT_EQ(chmod((top + "/locked").c_str(), 0755), 0);
    EXPECT_EQ(mtime_of(top + "/locked/hidden").tv_sec, later);
}

// A mount made by a test, taken down with the test whatever fails.
struct test_mount {
    std::string point;
    bool mounted = false;
    ~test_mount()
    {
        if (mounted) {
            EXPECT_EQ(umount(point.c_str()), 0) << point;
        }
    }
};

// The walk stays on DIR's mount: a mount point, told by its mount, so a
// bind mount of DIR's own file system too, is listed as find -xdev lists
// it, never entered, and never changed: -c and -r pass over it and say
// so, and -r refuses a path through it.
TEST_F(tree_program, a_mount_point_is_listed_and_never_entered_or_changed)
{
    if (geteuid() != 0)
        SKIP_OR_FAIL("needs root, to mount a tmpfs and bind mounts");
    const std::string outside = dir + "/outside", other = dir + "/other";
    const struct {
        const char *kind;
        std::string source; // what is mounted on top/m
    } mounts[] = {{"tmpfs", ""},
                  {"bind of DIR's file system", outside},
                  {"bind of another file system", other}};
    make_tree(dir, {{'d', "outside", "", later, 0},
                    {'f', "outside/inside", "", later, 0},
                    {'d', "other", "", later, 0}});
    test_mount other_fs = {other};
    if (mount("datomark-test", other.c_str(), "tmpfs", 0, "size=64k") != 0)
        SKIP_OR_FAIL("cannot mount a tmpfs here");
    other_fs.mounted = true;
    make_tree(other, {{'f', "inside", "", later, 0}});
    const std::string through = dir + "/through", itself = dir + "/itself";
    write_file(through, "1234567890\t2016-12-22 00:22:36\t/m/inside\n");
    write_file(itself, "1234567890\t2016-12-22 00:22:36\t/m/\n");
    for (const auto &how : mounts) {
        SCOPED_TRACE(how.kind);
        fs::remove_all(top);
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        make_tree(top, {{'d', "m", "", later, 0}, {'f', "n", "", later, 0}});
        const std::string m = top + "/m";
        test_mount on_m = {m};
        const bool bind = !how.source.empty();
        if (mount(bind ? how.source.c_str() : "datomark-test", m.c_str(), bind ? nullptr : "tmpfs",
                  bind ? MS_BIND : 0, bind ? nullptr : "size=64k") != 0)
            SKIP_OR_FAIL("cannot mount here: " << how.kind);
        on_m.mounted = true;
        if (!bind)
            make_tree(m, {{'f', "inside", "", later, 0}});
        const timespec root_times[2] = {{kept_atime, 0}, {later, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, m.c_str(), root_times, 0), 0);

        const run_result r = tree_tool({"-l", top});
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_TRUE(lines[0].ends_with("\t/")) << lines[0];
        EXPECT_TRUE(lines[1].ends_with("\t/m/")) << lines[1];
        EXPECT_TRUE(lines[2].ends_with("\t/n")) << lines[2];

        const std::string passed = "datomark-tree: " + top +
                                   ": /m/: a mount point, passed over: its directory belongs to "
                                   "another mount\n";
        const run_result c = tree_tool({"-c", "@1000000000", top});
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.err, passed);
        EXPECT_EQ(mtime_of(top + "/n").tv_sec, limit);
        // -r reaches no more than the walk: nothing below the mount point.
        const run_result t = tree_tool({"-r", through, top});
        EXPECT_EQ(t.status, 2);
        EXPECT_EQ(t.err, "datomark-tree: " + through +
                             ":1: /m: a mount point on the way, as DIR's mount is never left\n");
        const run_result i = tree_tool({"-r", itself, top});
        EXPECT_EQ(i.status, 0);
        EXPECT_EQ(i.err, passed);
        EXPECT_EQ(mtime_of(m).tv_sec, later);
        EXPECT_EQ(mtime_of(m + "/inside").tv_sec, later);
    }
}

TEST_F(tree_program, a_tree_deeper_than_the_open_file_limit_is_walked)
{
    const int depth = 600;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < depth + 64)
        GTEST_SKIP() << "the hard limit of open files is below " << depth + 64;
    std::string path = top;
    for (int i = 0; i < depth; i++) {
        path += "/d";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    make_file(path.substr(dir.size() + 1) + "/bottom", 0644);
    const std::string listed =
        command_output("ulimit -Sn 256 && '" + std::string(DATOMARK_TREE_PATH) + "' -l '" + top +
                       "' 2>&1; echo status $?");
    const std::vector<std::string> lines = lines_of(listed);
    ASSERT_EQ(lines.size(), depth + 3u) << listed.substr(0, 300); // DIR, depth, bottom, status
    EXPECT_TRUE(lines[depth + 1].ends_with("/d/bottom")) << lines[depth + 1].substr(0, 300);
    EXPECT_EQ(lines.back(), "status 0");
    // -r holds the directories of a path open as the walk does, and puts
    // the whole chain back.
    std::string listing;
    for (size_t i = 0; i + 1 < lines.size(); i++)
        listing += number_of(pack(2001, 9, 9, 1, 46, 40)) + "\t2001-09-09 01:46:40" +
                   lines[i].substr(lines[i].rfind('\t')) + "\n";
    write_file(dir + "/listing", listing);
    EXPECT_EQ(command_output("ulimit -Sn 256 && '" + std::string(DATOMARK_TREE_PATH) + "' -r '" +
                             dir + "/listing' '" + top + "' 2>&1; echo status $?"),
              "status 0\n");
    EXPECT_EQ(mtime_of(path + "/bottom").tv_sec, limit);
    EXPECT_EQ(mtime_of(path).tv_sec, limit);
    EXPECT_EQ(mtime_of(top).tv_sec, limit);
}

TEST_F(tree_program, command_lines)
{
    make_tree(dir, {{'f', "file", "", later, 0}});
    set_top_mtime(top, later);
    const std::string usage =
        "Usage: datomark-tree -l DIR          list every entry under DIR with its number\n"
        "       datomark-tree -L DIR          list every entry with its exact mtime\n"
        "       datomark-tree -b DIR          a body file for timelines, a line per entry\n"
        "       datomark-tree -r LISTING DIR  set the mtimes a listing of -l or -L lines gives\n"
        "       datomark-tree -k -r LISTING DIR  as -r, passing over lines naming nothing\n"
        "       datomark-tree -c LIMIT DIR    clamp every mtime later than LIMIT to LIMIT\n"
        "LISTING is a file, or - for standard input.\n"
        "LIMIT is decimal digits with an optional sign, or @EPOCH: a Unix time, or a local\n"
        "date and time: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'.\n";
    const std::string p = "datomark-tree: ";
    const std::string not_a_limit =
        "not a LIMIT (NUMBER, @EPOCH, YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'): ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", usage},
        {{"-l"}, 1, "", usage},
        {{"-x", top}, 1, "", usage},
        {{"-l", top, "extra"}, 1, "", usage},
        {{"-c", "12x", top}, 1, "", p + not_a_limit + "12x\n" + usage},
        {{"-c", "", top}, 1, "", p + not_a_limit + "\n" + usage},
        {{"-c", "@0", top}, 2, "", p + "not a Unix time from 1980 to 2107: @0\n"},
        {{"-l", dir + "/missing"}, 2, "", p + dir + "/missing: No such file or directory\n"},
        {{"-L", dir + "/file"}, 2, "", p + dir + "/file: not a directory\n"},
        {{"-c", "1", dir + "/file"}, 2, "", p + dir + "/file: not a directory\n"},
        {{"-l", top}, 0, number_of(pack(2017, 7, 14, 2, 40, 0)) + "\t2017-07-14 02:40:00\t/\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
        const run_result r = tree_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(mtime_of(dir + "/file").tv_sec, later);
}

// A listing that cannot be written is no success.
TEST_F(tree_program, a_listing_that_cannot_be_written_is_status_2)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    make_tree(top, {{'f', "x", "", t2001, 0}});
    for (const char *option : {"-l", "-L"})
        EXPECT_EQ(command_output("'" + std::string(DATOMARK_TREE_PATH) + "' " + option + " '" +
                                 top + "' 2>&1 >/dev/full; echo status $?"),
                  "datomark-tree: cannot write the listing\nstatus 2\n")
            << option;
}

// DIR itself may be a link to a directory; nothing under it is followed.
TEST_F(tree_program, dir_may_be_a_link)
{
    make_tree(top, {{'f', "x", "", t2001, 0}});
    set_top_mtime(top, t2001);
    ASSERT_EQ(symlink("top", (dir + "/link").c_str()), 0);
    const std::string line = number_of(pack(2001, 2, 3, 4, 5, 6)) + "\t2001-02-03 04:05:06\t/";
    EXPECT_EQ(tree_tool({"-l", dir + "/link"}).out, line + "\n" + line + "x\n");
}

} // namespace

// -r: every mtime of the table's tree moved, for a listing to put back.
void move_every_mtime(const std::string &top, const std::vector<listed> &table)
{
    for (const listed &l : table) {
        const timespec times[2] = {{0, UTIME_OMIT}, {later, 0}};
        ASSERT_EQ(
            utimensat(AT_FDCWD, (top + "/" + l.entry.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << l.entry.name;
    }
}

std::string without_leading_slashes(const std::string &listing)
{
    std::string out;
    for (const std::string &line : lines_of(listing)) {
        const size_t name = line.find("\t/") + 1;              // time lines hold none
        const bool top = name != 0 && name + 1 == line.size(); // "/" names DIR
        out += name == 0 || top ? line + "\n" : line.substr(0, name) + line.substr(name + 1) + "\n";
    }
    return out;
}

std::string with_crlf(const std::string &listing)
{
    std::string out;
    for (const std::string &line : lines_of(listing))
        out += line + "\r\n";
    return out;
}

// -L then -r gives back every mtime to the nanosecond (before 1970, after
// 2107, links' own, odd seconds); -l then -r gives back every number, in
// the listing's zone. Access times stay. ZIP-style paths with no leading
// '/', CR LF line ends and standard input read alike.
TEST_F(tree_program, a_listing_puts_back_what_it_lists)
{
    make_tree(top, nodes_of(listing_table));
    set_top_mtime(top, t2001 - 60);
    const std::string exact = tree_tool({"-L", top}).out;
    const std::string listing = dir + "/listing";
    for (const std::string &given : {exact, without_leading_slashes(exact), with_crlf(exact)}) {
        move_every_mtime(top, listing_table);
        set_top_mtime(top, later);
        write_file(listing, given);
        const run_result r = tree_tool({"-r", listing, top});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(mtime_of(top).tv_sec, t2001 - 60); // DIR itself, as "/"
        EXPECT_EQ(atime_of(top), kept_atime);
        for (const listed &l : listing_table) {
            const timespec m = mtime_of(top + "/" + l.entry.name);
            EXPECT_EQ(m.tv_sec, l.entry.seconds) << l.path;
            EXPECT_EQ(m.tv_nsec, l.entry.nanoseconds) << l.path;
            EXPECT_EQ(atime_of(top + "/" + l.entry.name), kept_atime) << l.path;
        }
    }
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const std::string numbers = tree_tool({"-l", top}, zone).out;
        for (const std::string &given : {numbers, without_leading_slashes(numbers)}) {
            move_every_mtime(top, listing_table);
            set_top_mtime(top, later);
            write_file(listing, with_crlf(given));
            const run_result r = run_program(
                "/bin/sh",
                {"-c", "exec \"$0\" -r - \"$1\" < \"$2\"", DATOMARK_TREE_PATH, top, listing}, zone);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tree_tool({"-l", top}, zone).out, numbers);
        }
    }
}

// An -L block of another tool gives its entry line's NUMBER, as its -l line
// would: the image and archive tools' own fields are not read.
TEST_F(tree_program, another_tools_long_listing_gives_its_numbers)
{
    make_tree(top, {{'d', "GAMES", "", later, 0}, {'f', "GAMES/README.TXT", "", later, 0}});
    set_top_mtime(top, later);
    const std::string n = number_of(pack(1994, 1, 1, 12, 0, 0));
    const std::string block = n + "\t1994-01-01 12:00:00\t";
    write_file(dir + "/zip.L", "=\t" + block + "GAMES/README.TXT\tindex=1\n" +
                                   "\tlocal\tdos\twritten\t1994-01-01 12:00:00\t" + n + "\n" +
                                   "\tlocal\textended\twritten\t1994-01-01T12:00:00Z\t757425600\n" +
                                   "\tcentral\tdos\twritten\t1994-01-01 12:00:00\t" + n + "\n");
    write_file(dir + "/fat.L",
               "=\t" + block + "/GAMES/\n" + "\tentry\tdos\tcreated\t1994-01-01 12:00:00.00\t" + n +
                   "/0\n" + "\tentry\tdos\taccessed\t1994-01-01\t" +
                   std::to_string(number_from_stamp(pack(1994, 1, 1, 0, 0, 0)) >> 16) + "\n" +
                   "\tentry\tdos\twritten\t1994-01-01 12:00:00\t" + n + "\n");
    for (const char *listing : {"zip.L", "fat.L"}) {
        const run_result r = tree_tool({"-r", dir + "/" + listing, top}, "Europe/Berlin");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(tree_tool({"-l", top}, "Europe/Berlin").out,
              number_of(pack(2017, 7, 14, 4, 40, 0)) + "\t2017-07-14 04:40:00\t/\n" + block +
                  "/GAMES/\n" + block + "/GAMES/README.TXT\n");
}

// Listings -r refuses: the line named, status 2, and nothing set, not even
// the good line before it. Every decoded component is checked, and no
// link followed on the way, so no listing reaches outside DIR.
TEST_F(tree_program, a_listing_that_would_reach_outside_or_does_not_parse_changes_nothing)
{
    make_tree(top, nodes_of(listing_table));
    make_tree(top, {{'p', "fifo", "", later, 0}}); // what -l and -c pass over
    make_tree(dir, {{'f', "outside", "", later, 0}});
    set_top_mtime(top, later);
    const std::string n = number_of(pack(2020, 2, 2, 2, 2, 2)) + "\t2020-02-02 02:02:02\t";
    const std::string good = n + "/a-b\n";
    const std::string mtime = "\tfile\tmtime\twritten\t-\t";
    const struct {
        std::string line; // line 2, after a good one
        std::string reason;
    } cases[] = {
        {n + "/../outside", "a path component . or .., which could reach outside DIR"},
        {n + "../outside", "a path component . or .., which could reach outside DIR"},
        {n + "/a/./deeper/", "a path component . or .., which could reach outside DIR"},
        {n + "/a\\057..\\057..\\057outside",
         "a path component holding a byte that no name here may hold"},
        {n + "/\\057etc\\057passwd", "a path component holding a byte that no name here may hold"},
        {n + "/a-b\\000x", "a path component holding a byte that no name here may hold"},
        {n + "//a-b", "an empty path component"},
        {n + "/\n" + n + "/", "names the same entry as line 2"}, // DIR itself, twice
        {n + "/a//x", "an empty path component"},
        {n + "/up/outside", "/up: a symbolic link on the way, which is never followed"},
        {n + "/out/passwd", "/out: a symbolic link on the way, which is never followed"},
        {n + "/to-a/deeper/x", "/to-a: a symbolic link on the way, which is never followed"},
        {n + "/to-a/", "/to-a: not a directory"},
        {n + "/a.b/", "/a.b: not a directory"},
        {n + "/a.b/x", "/a.b: not a directory"},
        {n + "/fifo", "a FIFO, device or socket, which datomark-tree never sets"},
        {n + "/missing", "/missing: no such file or directory under DIR"},
        {n + "/A-B", "/A-B: no such file or directory under DIR"},
        {n + "/a-b", "names the same entry as line 1"},
        {n + "a-b/", "/a-b: not a directory"},
        {n + "/a\\q", "a malformed line: an escape in the name that listings never write"},
        {"12x\t2020-02-02 02:02:02\t/a.b", "a malformed line"},
        {"garbage", "a malformed line"},
        {mtime + "1580608922.000000000", "a time line outside an -L block"},
        {"=\t" + n + "/a.b\n" + mtime + "1580608922.5",
         "a malformed time line: RAW is not SECONDS.NNNNNNNNN"},
        {"=\t" + n + "/a.b\n" + mtime + "01.000000000",
         "a malformed time line: RAW is not SECONDS.NNNNNNNNN"},
        {"=\t" + n + "/a.b\n" + mtime + "-0.000000000",
         "a malformed time line: RAW is not SECONDS.NNNNNNNNN"},
        {"=\t" + n + "/a.b\n" + mtime + "99999999999999999999.000000000",
         "a malformed time line: RAW is not SECONDS.NNNNNNNNN"},
        {"=\t" + n + "/a.b\n" + mtime + "1.000000000\n" + mtime + "2.000000000",
         "a time listed twice for its entry"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        write_file(dir + "/listing", good + c.line + "\n");
        const run_result r = tree_tool({"-r", dir + "/listing", top});
        EXPECT_EQ(r.status, 2);
        const size_t line = 2 + std::count(c.line.begin(), c.line.end(), '\n');
        EXPECT_EQ(r.err, "datomark-tree: " + dir + "/listing:" + std::to_string(line) + ": " +
                             c.reason + "\n");
        for (const listed &l : listing_table)
            EXPECT_EQ(mtime_of(top + "/" + l.entry.name).tv_sec, l.entry.seconds) << l.path;
        EXPECT_EQ(mtime_of(dir + "/outside").tv_sec, later);
        EXPECT_EQ(mtime_of(top + "/fifo").tv_sec, later);
        EXPECT_EQ(mtime_of(top).tv_sec, later);
    }
}

// The -l listing that sets every entry of a tree to limit, directories
// with their '/'.
std::string listing_to_limit(const std::string &top, const std::vector<node> &nodes)
{
    std::string listing;
    for (const node &n : nodes)
        listing += number_of(pack(2001, 9, 9, 1, 46, 40)) + "\t2001-09-09 01:46:40\t/" + n.name +
                   (fs::is_directory(fs::symlink_status(top + "/" + n.name)) ? "/" : "") + "\n";
    return listing;
}

TEST_F(tree_program, restore_a_refused_change_is_named_and_the_rest_done)
{
    if (std::system("strace -qq -o /dev/null -e trace=utimensat true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    for (const char *when : {"1", "3", "6"}) {
        SCOPED_TRACE(std::string("utimensat ") + when);
        fs::remove_all(top);
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        make_tree(top, later_tree);
        write_file(dir + "/listing", listing_to_limit(top, later_tree));
        const run_result r = run_program(
            "/usr/bin/strace",
            {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=utimensat",
             "-e", std::string("inject=utimensat:error=EROFS:when=") + when, DATOMARK_TREE_PATH,
             "-r", dir + "/listing", top});
        expect_one_refused(top, names_of(later_tree), r, "Read-only file system");
    }
}

// The paths of a traced program's utimensat calls, in order: the
// directory each was made in (strace -y) and the name.
std::vector<std::string> paths_set(const std::string &trace)
{
    std::vector<std::string> set;
    for (const std::string &line : lines_of(contents_of(trace))) {
        const size_t open = line.find('<'), close = line.find(">, \"");
        EXPECT_TRUE(open != std::string::npos && close != std::string::npos) << line;
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const size_t name_end = line.find('"', close + 4);
        set.push_back(line.substr(open + 1, close - open - 1) + "/" +
                      line.substr(close + 4, name_end - close - 4));
    }
    return set;
}

// Whatever order the listing gives, each directory is set after everything
// under it.
TEST_F(tree_program, restore_sets_directories_after_their_contents)
{
    if (std::system("strace -qq -o /dev/null -e trace=utimensat true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    std::vector<node> nodes = later_tree;
    nodes.push_back({'d', "d/y", "", later, 0});
    nodes.push_back({'f', "d/y/z", "", later, 0});
    make_tree(top, nodes);
    write_file(dir + "/listing", listing_to_limit(top, nodes));
    const std::string trace = dir + "/trace";
    const run_result r = run_program(
        "/usr/bin/strace", {"-qq", "-y", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                            "trace=utimensat", DATOMARK_TREE_PATH, "-r", dir + "/listing", top});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> set = paths_set(trace);
    EXPECT_EQ(set.size(), nodes.size());
    for (size_t i = 0; i < set.size(); i++)
        for (size_t j = i + 1; j < set.size(); j++)
            EXPECT_FALSE(set[j].starts_with(set[i] + "/")) << set[j] << " after " << set[i];
    for (const node &n : nodes)
        EXPECT_EQ(mtime_of(top + "/" + n.name).tv_sec, limit) << n.name;
}

// -r opens each directory on its paths once, keeping the last path's
// directories for the next (counted by strace): a chain of 60 levels,
// listed by -l, costs about 60 opens, not a path's worth per line. Paths
// in another order are set all the same.
TEST_F(tree_program, restore_opens_each_directory_once_for_a_listing_in_order)
{
    if (std::system("strace -qq -o /dev/null -e trace=openat true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const int depth = 60;
    std::vector<node> nodes;
    std::string path;
    for (int i = 0; i < depth; i++) {
        path += i == 0 ? "d" : "/d";
        nodes.push_back({'d', path, "", later, 0});
        nodes.push_back({'f', path + "-file", "", later, 0});
    }
    make_tree(top, nodes);
    std::string in_order; // -l's order, every time the limit
    for (const std::string &line : lines_of(tree_tool({"-l", top}).out))
        in_order += number_of(pack(2001, 9, 9, 1, 46, 40)) + "\t2001-09-09 01:46:40" +
                    line.substr(line.rfind('\t')) + "\n";
    std::vector<std::string> lines = lines_of(in_order);
    std::reverse(lines.begin(), lines.end());
    std::rotate(lines.begin(), lines.begin() + depth / 3, lines.end());
    std::string shuffled;
    for (const std::string &line : lines)
        shuffled += line + "\n";
    for (const std::string &listing : {in_order, shuffled}) {
        fs::remove_all(top);
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        make_tree(top, nodes);
        write_file(dir + "/listing", listing);
        const std::string trace = dir + "/trace";
        const run_result r = run_program(
            "/usr/bin/strace", {"-qq", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                "trace=openat", DATOMARK_TREE_PATH, "-r", dir + "/listing", top});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const node &n : nodes)
            EXPECT_EQ(mtime_of(top + "/" + n.name).tv_sec, limit) << n.name;
        const std::string opens = contents_of(trace);
        const size_t count = std::count(opens.begin(), opens.end(), '\n');
        if (listing == in_order) {
            EXPECT_LT(count, depth + 20u) << opens.substr(0, 2000);
        }
    }
}

// As root: the tree is another user's, who runs -r; one file is root's,
// which is named, the rest set, the user's read-only file too (the owner
// may set the times of a chmod a-w file).
TEST_F(tree_program, restore_an_entry_of_another_owner_is_refused_and_the_rest_done)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a tree of two owners";
    const uid_t user = 4321;
    const std::string program = program_for_others();
    std::vector<node> nodes = later_tree;
    nodes.push_back({'f', "roots", "", later, 0});
    make_tree(top, nodes);
    ASSERT_EQ(chmod((top + "/c").c_str(), 0444), 0);
    for (const auto &name : names_of(later_tree))
        ASSERT_EQ(lchown((top + "/" + name).c_str(), user, user), 0);
    ASSERT_EQ(chown(top.c_str(), user, user), 0);
    write_file(dir + "/listing", listing_to_limit(top, nodes));
    ASSERT_EQ(chmod((dir + "/listing").c_str(), 0644), 0);
    const run_result r = tree_tool({"-r", dir + "/listing", top}, "UTC", user, program);
    if (r.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    expect_one_refused(top, names_of(nodes), r, "Operation not permitted");
    EXPECT_EQ(mtime_of(top + "/roots").tv_sec, later);
    EXPECT_EQ(mtime_of(top + "/c").tv_sec, limit);
}

// Each time set is read back: one the file system does not keep (ext4
// keeps none after 2446-05-10) is named with what it kept, status 3, and
// the rest are still set. Where the file system keeps it, it is set.
TEST_F(tree_program, restore_names_a_time_the_file_system_did_not_keep)
{
    make_tree(top, {{'f', "far", "", later, 0}, {'f', "near", "", later, 0}});
    const timespec far[2] = {{0, UTIME_OMIT}, {17179869184, 0}};
    make_file("probe", 0644);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/probe").c_str(), far, 0), 0);
    const timespec kept = mtime_of(dir + "/probe");
    const std::string mtime = "\tfile\tmtime\twritten\t2514-05-30T01:53:04.000000000Z\t";
    const std::string n = number_of(pack(2107, 12, 31, 23, 59, 58)) + "\t2107-12-31 23:59:58\t";
    write_file(dir + "/listing", "!\t" + n + "/far\n" + mtime + "17179869184.000000000\n" +
                                     number_of(pack(2001, 9, 9, 1, 46, 40)) +
                                     "\t2001-09-09 01:46:40\t/near\n");
    const run_result r = tree_tool({"-r", dir + "/listing", top});
    EXPECT_EQ(mtime_of(top + "/far").tv_sec, kept.tv_sec);
    EXPECT_EQ(mtime_of(top + "/near").tv_sec, limit);
    if (kept.tv_sec == 17179869184 && kept.tv_nsec == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "datomark-tree: " + top +
                         ": /far: cannot set the mtime: the file system keeps " +
                         command_output("date -u -d @" + std::to_string(kept.tv_sec) +
                                        " +%Y-%m-%dT%H:%M:%S.000000000Z | tr -d '\\n'") +
                         " instead\n");
}

// As an ordinary user (root reads every directory, so as root the tree
// becomes another user's): directories on the way are opened for the path
// only, so one the user may search but not read (mode 311) is passed
// through, as touch passes it; one that may not be searched is named at
// the step that failed.
TEST_F(tree_program, restore_goes_through_a_directory_it_may_search_but_not_read)
{
    uid_t user = static_cast<uid_t>(-1);
    std::string program = DATOMARK_TREE_PATH;
    make_tree(top, {{'d', "search-only", "", later, 0},
                    {'d', "search-only/sub", "", later, 0},
                    {'f', "search-only/sub/own", "", later, 0},
                    {'d', "closed", "", later, 0},
                    {'f', "closed/own", "", later, 0}});
    if (geteuid() == 0) {
        user = 4321;
        program = program_for_others();
        for (const char *name : {"", "/search-only", "/search-only/sub", "/search-only/sub/own",
                                 "/closed", "/closed/own"})
            ASSERT_EQ(chown((top + name).c_str(), user, user), 0);
    }
    ASSERT_EQ(chmod((top + "/search-only").c_str(), 0311), 0);
    ASSERT_EQ(chmod((top + "/closed").c_str(), 0), 0);
    const std::string n = number_of(pack(2001, 9, 9, 1, 46, 40)) + "\t2001-09-09 01:46:40\t";
    write_file(dir + "/listing", n + "/search-only/sub/own\n" + n + "/search-only/sub/\n");
    write_file(dir + "/closed.listing", n + "/search-only/sub/own\n" + n + "/closed/own\n");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/listing").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir + "/closed.listing").c_str(), 0644), 0);
    const run_result refused =
        tree_tool({"-r", dir + "/closed.listing", top}, "UTC", user, program);
    if (refused.status == exec_failed)
        GTEST_SKIP() << "cannot run the program as another user here";
    const run_result r = tree_tool({"-r", dir + "/listing", top}, "UTC", user, program);
    ASSERT_EQ(chmod((top + "/search-only").c_str(), 0755), 0);
    ASSERT_EQ(chmod((top + "/closed").c_str(), 0755), 0);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "datomark-tree: " + dir +
                               "/closed.listing:2: /closed/own: "
                               "Permission denied\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mtime_of(top + "/search-only/sub/own").tv_sec, limit);
    EXPECT_EQ(mtime_of(top + "/search-only/sub").tv_sec, limit);
    EXPECT_EQ(mtime_of(top + "/closed/own").tv_sec, later);
}

TEST_F(tree_program, restore_command_lines)
{
    make_tree(top, {{'f', "x", "", later, 0}});
    write_file(dir + "/empty", "");
    const std::string p = "datomark-tree: ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-r", dir + "/empty"}, 1, "Usage: "},
        {{"-r", dir + "/missing", top}, 2, p + dir + "/missing: No such file or directory\n"},
        {{"-r", dir + "/empty", dir + "/nodir"},
         2,
         p + dir + "/nodir: No such file or directory\n"},
        {{"-r", dir + "/empty", top + "/x"}, 2, p + top + "/x: not a directory\n"},
        {{"-r", dir + "/empty", top}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const run_result r = tree_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.status == 1 ? 7 : std::string::npos), c.err);
    }
    EXPECT_EQ(mtime_of(top + "/x").tv_sec, later);
}

// Across tools: an image made from a tree by mcopy, in whatever zone,
// takes the tree's numbers in one pass of datomark-fat -r over
// datomark-tree -l; paths in another ASCII case (FAT matches long names
// without regard to it) and ZIP-style paths with no leading '/' do the same.
TEST_F(tree_program, an_image_made_from_the_tree_takes_its_numbers)
{
    if (std::system("command -v mcopy >/dev/null && command -v mkfs.fat >/dev/null") != 0)
        GTEST_SKIP() << "mtools or dosfstools is missing";
    make_tree(top, {{'d', "EFI", "", t2001, 0},
                    {'d', "EFI/Boot", "", t2001 + 60, 0},
                    {'f', "EFI/Boot/bootx64.efi", "", t2001 + 3, 500000000},
                    {'d', "loader", "", 946684798, 0},
                    {'f', "loader/loader.conf", "", 1700000000, 0},
                    {'f', "A long name.txt", "", 1720000000, 0},
                    {'f', "README", "", 1000000000, 0}});
    const std::string image = dir + "/esp.img", quoted = "'" + image + "'";
    const std::string tree = DATOMARK_TREE_PATH, fat = DATOMARK_FAT_PATH;
    const std::string sorted = " | LC_ALL=C sort -t \"$(printf '\\t')\" -k3,3";
    // A FAT volume's root directory has no entry: the tree's "/" line is
    // left out of what the image lists and is given.
    const std::string without_top = " | sed 1d";
    const std::string wanted =
        command_output("TZ=Europe/Berlin '" + tree + "' -l '" + top + "'" + without_top);
    ASSERT_EQ(lines_of(wanted).size(), 7u) << wanted;
    for (const char *mcopy_zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        for (const std::string strip : {"cat", "sed 's|\t/|\t|'", "tr a-z A-Z"}) {
            SCOPED_TRACE(std::string(mcopy_zone) + ", " + strip);
            fs::remove(image);
            ASSERT_EQ(command_output("mkfs.fat -C -F 12 " + quoted + " 1024 >/dev/null && cd '" +
                                     top + "' && TZ=" + mcopy_zone + " mcopy -s -i " + quoted +
                                     " * ::/ && echo made"),
                      "made\n");
            EXPECT_EQ(command_output("TZ=Europe/Berlin bash -c \"'" + fat + "' -r <('" + tree +
                                     "' -l '" + top + "'" + without_top + " | " + strip + ") " +
                                     quoted + "\" 2>&1; echo status $?"),
                      "status 0\n");
            EXPECT_EQ(command_output("TZ=Europe/Berlin '" + fat + "' -l " + quoted + sorted),
                      wanted);
        }
    }
}
