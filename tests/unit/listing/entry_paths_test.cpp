// Entries found by path for -r: names shared within a directory found
// ambiguous, however many entries share them, and the others found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listing/entry_paths.h"

namespace
{

entry_path_result find(entry_paths *p, const std::string &path, uint32_t *entry)
{
    return find_entry_path(p, path.data(), path.size(), false, entry);
}

// A hostile image can fill a directory with entries of one name: each is
// marked as sharing it in one pass over them, not by comparing every pair
// (a million entries took hours that way; the test's time guard ends it).
TEST(entry_paths, a_name_shared_by_many_entries_is_ambiguous)
{
    entry_paths p;
    begin_entry_paths(&p);
    const uint32_t dir = add_entry(&p, entry_paths_root, true, false);
    ASSERT_TRUE(add_entry_name(&p, "DIR", 3));
    const uint32_t unique = add_entry(&p, dir, false, false);
    ASSERT_TRUE(add_entry_name(&p, "ONE.TXT", 7));
    ASSERT_TRUE(add_entry_name(&p, "one of a kind.txt", 17));
    for (int i = 0; i < 1000000; i++) {
        ASSERT_NE(add_entry(&p, dir, false, false), entry_paths_root);
        ASSERT_TRUE(add_entry_name(&p, i % 2 == 0 ? "SAME.TXT" : "same.txt", 8));
    }
    uint32_t entry = 0;
    EXPECT_EQ(find(&p, "/DIR/SAME.TXT", &entry), entry_path_ambiguous);
    EXPECT_EQ(find(&p, "/dir/One Of A Kind.TXT", &entry), entry_path_found);
    EXPECT_EQ(entry, unique);
    EXPECT_EQ(find(&p, "/DIR/ONE.TXT/", &entry), entry_path_found);
    EXPECT_EQ(entry, unique);
    EXPECT_EQ(find(&p, "/DIR/OTHER.TXT", &entry), entry_path_unknown);
    end_entry_paths(&p);
}

} // namespace
