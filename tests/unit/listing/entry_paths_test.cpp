// Entries found by path for -r: names shared within a directory found
// ambiguous, however many entries share them, and the others found; each
// format's fold rule; entries added after the first lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listing/entry_paths.h"

namespace
{

entry_path_result find(entry_paths *p, const std::string &path, uint32_t *entry)
{
    return find_entry_path(p, path.data(), path.size(), false, entry_any_position, entry);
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

// "00010559" and "00027871" have one hash in a directory that is entry 0
// (found by a search over the table's hash): an entry that has both is
// found by either, and where another entry shares one, only that one is
// ambiguous. Each name is its own slot, not its entry's.
TEST(entry_paths, names_whose_hashes_meet_are_told_apart)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        entry_paths p;
        begin_entry_paths(&p);
        const uint32_t dir = add_entry(&p, entry_paths_root, true, false);
        ASSERT_TRUE(add_entry_name(&p, "DIR", 3));
        const uint32_t both = add_entry(&p, dir, false, false);
        ASSERT_TRUE(add_entry_name(&p, "00010559", 8));
        ASSERT_TRUE(add_entry_name(&p, "00027871", 8));
        const uint32_t other = add_entry(&p, dir, false, false);
        ASSERT_TRUE(shared ? add_entry_name(&p, "00027871", 8) : add_entry_name(&p, "OTHER", 5));
        uint32_t entry = 0;
        EXPECT_EQ(find(&p, "/dir/00010559", &entry), entry_path_found);
        EXPECT_EQ(entry, both);
        if (shared) {
            EXPECT_EQ(find(&p, "/dir/00027871", &entry), entry_path_ambiguous);
            EXPECT_EQ(shared_on_path(&p, both, true), entry_path_found);
            EXPECT_EQ(shared_on_path(&p, both, false), entry_path_ambiguous);
        } else {
            EXPECT_EQ(find(&p, "/dir/00027871", &entry), entry_path_found);
            EXPECT_EQ(entry, both);
            EXPECT_EQ(find(&p, "/dir/other", &entry), entry_path_found);
            EXPECT_EQ(entry, other);
        }
        end_entry_paths(&p);
    }
}

// The rule a table was begun with decides which names meet: FAT's folds
// ASCII case, the exact one none; a rule's own (here: only lower case
// names exist) may refuse a name outright.
TEST(entry_paths, names_meet_as_the_fold_rule_says)
{
    const entry_name_fold lower_only = {
        [](const char *name, size_t length, char *out, const void *) noexcept -> ptrdiff_t {
            for (size_t i = 0; i < length; i++)
                if (name[i] >= 'A' && name[i] <= 'Z')
                    return -1;
            std::memcpy(out, name, length);
            return static_cast<ptrdiff_t>(length);
        },
        nullptr, 1};
    struct fold_case {
        const entry_name_fold *fold;
        entry_path_result upper, lower; // "/READ.ME" and "/read.me" against "Read.me"
    };
    const fold_case cases[] = {
        {&entry_fold_ascii_case, entry_path_found, entry_path_found},
        {&entry_fold_exact, entry_path_unknown, entry_path_unknown},
        {&lower_only, entry_path_unknown, entry_path_unknown},
    };
    for (const fold_case &c : cases) {
        entry_paths p;
        begin_entry_paths(&p, *c.fold);
        ASSERT_EQ(add_entry(&p, entry_paths_root, false, false), 0u);
        ASSERT_TRUE(add_entry_name(&p, "Read.me", 7));
        ASSERT_EQ(add_entry(&p, entry_paths_root, false, false), 1u);
        ASSERT_TRUE(add_entry_name(&p, "other", 5));
        uint32_t entry = 9;
        EXPECT_EQ(find(&p, "/READ.ME", &entry), c.upper);
        EXPECT_EQ(find(&p, "/read.me", &entry), c.lower);
        EXPECT_EQ(find(&p, "/Read.me", &entry),
                  c.fold == &lower_only ? entry_path_unknown : entry_path_found);
        EXPECT_EQ(find(&p, "/other", &entry), entry_path_found);
        EXPECT_EQ(entry, 1u);
        end_entry_paths(&p);
    }
}

// Entries added after lookups are found from then on, through the table
// made anew as it fills, and a name added twice is ambiguous.
TEST(entry_paths, entries_added_after_a_lookup_are_found)
{
    entry_paths p;
    begin_entry_paths(&p, entry_fold_exact);
    uint32_t entry = 0;
    EXPECT_EQ(find_entry_name(&p, entry_paths_root, "a/b", 3, &entry), entry_path_unknown);
    for (uint32_t i = 0; i < 5000; i++) {
        const std::string name = "dir/" + std::to_string(i);
        ASSERT_EQ(add_entry(&p, entry_paths_root, false, false), i);
        ASSERT_TRUE(add_entry_name(&p, name.data(), name.size()));
        ASSERT_EQ(find_entry_name(&p, entry_paths_root, name.data(), name.size(), &entry),
                  entry_path_found);
        ASSERT_EQ(entry, i);
    }
    EXPECT_EQ(find_entry_name(&p, entry_paths_root, "dir/17", 6, &entry), entry_path_found);
    EXPECT_EQ(entry, 17u);
    ASSERT_NE(add_entry(&p, entry_paths_root, false, false), entry_paths_root);
    ASSERT_TRUE(add_entry_name(&p, "dir/17", 6));
    EXPECT_EQ(find_entry_name(&p, entry_paths_root, "dir/17", 6, &entry), entry_path_ambiguous);
    EXPECT_EQ(find_entry_name(&p, entry_paths_root, "dir/18", 6, &entry), entry_path_found);
    end_entry_paths(&p);
}

} // namespace
