// The pieces a listing's paths are put back through: a component checked,
// a path found under the top one directory at a time with no link
// followed, and an entry's own mtime set with its access time kept.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "programs/datomark_tree/tree_walk.h"
#include "scratch_dir.h"
#include "sys/console.h"

// The walk's module links the listing code, which can write; nothing here
// writes, so its output goes nowhere.
int write_text(stream, const char *, size_t) noexcept
{
    return -1;
}

namespace
{

TEST(check_component, refuses_what_could_leave_the_tree)
{
    const struct {
        std::string name;
        component_check expected;
    } cases[] = {
        {"name", component_ok},    {"...", component_ok},
        {".hidden", component_ok}, {"a\\b:c", component_ok}, // names of their own on POSIX
        {"", component_empty},     {".", component_dot},
        {"..", component_dot},     {"a/b", component_bad_byte},
        {"/", component_bad_byte}, {std::string("a\0b", 3), component_bad_byte},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_component(c.name.data(), c.name.size()), c.expected) << c.name;
}

// Kept: not later than asked, and less than 2 s earlier.
TEST(tree_time_kept, tells_a_coarser_time_from_another_one)
{
    const struct {
        tree_time stored, asked;
        bool kept;
    } cases[] = {
        {{100, 5}, {100, 5}, true},
        {{100, 0}, {100, 999999999}, true},          // whole seconds
        {{100, 0}, {101, 999999999}, true},          // even seconds (FAT)
        {{100, 0}, {102, 0}, false},                 // 2 s earlier
        {{100, 1}, {102, 0}, true},                  // a nanosecond less than that
        {{100, 6}, {100, 5}, false},                 // later by a nanosecond
        {{15032385535, 0}, {17179869184, 0}, false}, // ext4's last second, for one it lacks
        {{-2, 500000000}, {-1, 0}, true},
        {{INT64_MIN, 0}, {INT64_MAX, 0}, false},
        {{INT64_MAX, 0}, {INT64_MIN, 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tree_time_kept(c.stored, c.asked), c.kept)
            << c.stored.seconds << "." << c.stored.nanoseconds << " for " << c.asked.seconds << "."
            << c.asked.nanoseconds;
}

class tree_paths : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        top = dir + "/top";
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/a/b").c_str(), 0755), 0);
        make_file("top/a/b/file", 0644);
        make_file("top/file", 0644);
        make_file("outside", 0644);
        ASSERT_EQ(symlink("a", (top + "/link-dir").c_str()), 0);
        ASSERT_EQ(symlink("../../outside", (top + "/a/link-out").c_str()), 0);
        sys_error error = {};
        ASSERT_EQ(tree_open_top(top.c_str(), tree_for_path, &handle, &error), tree_ok);
        cursor = open_tree_cursor(handle);
    }
    void TearDown() override
    {
        close_tree_cursor(&cursor);
        tree_close(handle);
        scratch_dir::TearDown();
    }
    resolve_result resolve(const std::vector<std::string> &parts, bool must_be_directory,
                           tree_place *place, size_t *bad = nullptr)
    {
        std::string path;
        for (const std::string &s : parts)
            path += (path.empty() ? "" : "/") + s;
        size_t bad_part = 99;
        sys_error error = {};
        const resolve_result r = resolve_tree_path(&cursor, path.data(), path.size(),
                                                   must_be_directory, place, &bad_part, &error);
        if (bad != nullptr)
            *bad = bad_part;
        return r;
    }
    std::string top;
    tree_dir *handle = nullptr;
    tree_cursor cursor = {};
};

TEST_F(tree_paths, paths_are_found_one_directory_at_a_time)
{
    const struct {
        std::vector<std::string> parts;
        bool must_be_directory;
        resolve_result expected;
        tree_kind kind; // when found
    } cases[] = {
        {{"a", "b", "file"}, false, resolve_ok, tree_file},
        {{"file"}, false, resolve_ok, tree_file},
        {{"a", "b"}, true, resolve_ok, tree_directory},
        {{"link-dir"}, false, resolve_ok, tree_link}, // the last part itself
        {{"a", "link-out"}, false, resolve_ok, tree_link},
        {{"link-dir"}, true, resolve_not_dir, tree_file},
        {{"file"}, true, resolve_not_dir, tree_file},
        {{"link-dir", "b", "file"}, false, resolve_through_link, tree_file},
        {{"a", "link-out", "x"}, false, resolve_through_link, tree_file},
        {{"file", "x"}, false, resolve_not_dir, tree_file},
        {{"missing", "x"}, false, resolve_no_such, tree_file},
        {{"a", "missing"}, false, resolve_no_such, tree_file},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &p : c.parts)
            shown += "/" + p;
        tree_place place = {};
        ASSERT_EQ(resolve(c.parts, c.must_be_directory, &place), c.expected) << shown;
        if (c.expected != resolve_ok)
            continue;
        EXPECT_EQ(place.entry.kind, c.kind) << shown;
        EXPECT_EQ(std::string(place.name), c.parts.back()) << shown;
    }
}

TEST_F(tree_paths, a_bad_component_is_refused_before_any_lookup)
{
    const struct {
        std::vector<std::string> parts;
        size_t bad;
    } cases[] = {
        {{"a", "..", "file"}, 1}, {{"..", "outside"}, 0},
        {{"a", "b", ".."}, 2},    {{"a", ""}, 1},
        {{".", "file"}, 0},       {{"a", "b", std::string("file\0x", 6)}, 2},
        {{"missing", ".."}, 1}, // checked before the missing directory is met
    };
    tree_place held = {};
    ASSERT_EQ(resolve({"a", "b", "file"}, false, &held), resolve_ok); // a and b now held
    for (const auto &c : cases) {
        tree_place place = {};
        size_t bad = 99;
        EXPECT_EQ(resolve(c.parts, false, &place, &bad), resolve_bad_component) << c.parts[0];
        EXPECT_EQ(bad, c.bad) << c.parts[0];
    }
}

// The entry's own mtime, to the nanosecond; the access time and a link's
// target stay.
TEST_F(tree_paths, an_entrys_own_mtime_is_set_and_its_access_time_kept)
{
    for (const std::vector<std::string> &parts :
         {std::vector<std::string>{"a", "b", "file"}, {"a", "link-out"}, {"a", "b"}}) {
        tree_place place = {};
        ASSERT_EQ(resolve(parts, false, &place), resolve_ok);
        std::string path = top;
        for (const std::string &p : parts)
            path += "/" + p;
        struct stat before = {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        sys_error error = {};
        EXPECT_EQ(tree_set_mtime(place.parent, place.name, {1500000000, 123456789}, &error),
                  tree_ok);
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, 1500000000) << path;
        EXPECT_EQ(after.st_mtim.tv_nsec, 123456789) << path;
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << path;
        EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec) << path;
    }
    EXPECT_EQ(stat_of(dir + "/outside").st_mtim.tv_sec, 1100000000);
}

// Its owner may set the times of a chmod a-w file (root is tried as
// another user, whom the file then belongs to); another user may not.
TEST_F(tree_paths, the_owner_sets_a_read_only_file)
{
    const std::string file = top + "/file";
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const uid_t user = 4321;
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(top.c_str(), user, user), 0);
    }
    // In a child, so that it may become the user.
    const auto set_as = [&](uid_t owner) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 &&
                (chown(file.c_str(), owner, owner) != 0 || setgid(user) != 0 || setuid(user) != 0))
                _exit(100);
            tree_place place = {};
            size_t bad;
            sys_error error = {};
            if (resolve_tree_path(&cursor, "file", 4, false, &place, &bad, &error) != resolve_ok)
                _exit(101);
            _exit(tree_set_mtime(place.parent, place.name, {1500000000, 5}, &error) == tree_ok
                      ? 0
                      : error.code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(set_as(user), 0);
    EXPECT_EQ(stat_of(file).st_mtim.tv_nsec, 5);
    if (geteuid() == 0) {
        EXPECT_EQ(set_as(0), EPERM); // the user, on a file of root's
    }
}

} // namespace
