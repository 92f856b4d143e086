// The exFAT module on volumes built in memory: opening, the walk over
// FAT-chained and NoFatChain directories and sets across clusters, names
// through the up-case table, refusals that write nothing, and stamps
// written with their set's checksum, a cut-short write completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "exfat_image_builder.h"
#include "formats/exfat/exfat_volume.h"
#include "memory_image.h"
#include "names_past_ascii.h"

namespace
{

// A tree with the walk's traps: a NoFatChain directory, a FAT-chained one
// of many sets that grows over several clusters (so sets cross them), a
// 255-unit name, non-ASCII case, files with data both ways.
struct sample_tree {
    uint64_t readme, row_file, cafe, long_named, last_in_row;
    exfat_image_builder::directory sub, row;
};

const std::u16string long_name(255, u'\u044f'); // я

sample_tree build_sample(exfat_image_builder &b)
{
    sample_tree t;
    const uint32_t root = b.root();
    t.readme = b.add(root, {.name = u"README.TXT",
                            .created = 0x1C216000,
                            .written = 0x1C216001,
                            .accessed = 0x1C210000,
                            .created_10ms = 199,
                            .written_10ms = 7,
                            .created_offset = 0x96,
                            .written_offset = 0xEC,
                            .accessed_offset = 0x80,
                            .data_clusters = 2});
    t.row_file = b.add(root, {.name = u"row.bin", .data_clusters = 3, .no_fat_chain = true});
    t.sub = b.add_directory(root, {.name = u"Sub dir"});
    t.row = b.add_directory(root, {.name = u"\u00c9t\u00e9 \u0391\u03b2", .no_fat_chain = true}, 2);
    t.cafe = b.add(t.row.cluster, {.name = u"caf\u00e9 \u65e5\u672c.txt"});
    t.last_in_row = b.add(t.row.cluster, {.name = u"last"});
    t.long_named = b.add(t.sub.cluster, {.name = long_name});
    for (int i = 0; i < 30; i++)
        b.add(t.sub.cluster, {.name = u"file number " + std::u16string(20, u'x') +
                                      static_cast<char16_t>(u'a' + i)});
    return t;
}

class exfat_volume_test : public testing::Test
{
  protected:
    void SetUp() override
    {
        tree = build_sample(b);
    }
    void TearDown() override
    {
        close();
        EXPECT_EQ(image.opens, image.closes);
        remove_memory_image("disk.img");
    }

    int open(const image_bytes &bytes, bool writable = false)
    {
        close();
        image = memory_image{};
        image.bytes = bytes;
        add_memory_image("disk.img", &image);
        sys_error error = {};
        const int result = open_exfat_volume("disk.img", writable, &volume, &error);
        is_open = result == exfat_ok;
        return result;
    }

    void close()
    {
        if (is_open)
            close_exfat_volume(volume);
        is_open = false;
    }

    std::vector<std::string> paths()
    {
        struct walk {
            std::vector<std::string> paths, dirs;
        } w;
        const int result = visit_exfat_entries(
            volume,
            [](const exfat_entry &e, void *context) {
                auto &w = *static_cast<walk *>(context);
                w.dirs.resize(e.depth + 1);
                const std::string path = w.dirs[e.depth] + "/" + std::string(e.name, e.name_length);
                if (e.directory) {
                    w.dirs.resize(e.depth + 2);
                    w.dirs[e.depth + 1] = path;
                }
                w.paths.push_back(path + (e.directory ? "/" : ""));
                return 0;
            },
            &w);
        EXPECT_EQ(result, exfat_ok);
        return w.paths;
    }

    exfat_image_builder b;
    sample_tree tree;
    memory_image image;
    exfat_volume volume = {};
    bool is_open = false;
};

TEST_F(exfat_volume_test, walks_the_tree_in_pre_order)
{
    ASSERT_EQ(open(b.image), exfat_ok);
    EXPECT_EQ(volume.cluster_bytes, 512u);
    EXPECT_EQ(volume.cluster_count, 1024u);
    const std::vector<std::string> listed = paths();
    ASSERT_EQ(listed.size(), 2u + 1 + 31 + 1 + 2);
    EXPECT_EQ(listed[0], "/README.TXT");
    EXPECT_EQ(listed[1], "/row.bin");
    EXPECT_EQ(listed[2], "/Sub dir/");
    std::string long_utf8 = "/Sub dir/";
    for (int i = 0; i < 255; i++)
        long_utf8 += "\xd1\x8f";
    EXPECT_EQ(listed[3], long_utf8);
    EXPECT_EQ(listed[33], "/Sub dir/file number " + std::string(20, 'x') + "~");
    EXPECT_EQ(listed[34], "/\xc3\x89t\xc3\xa9 \xce\x91\xce\xb2/");
    EXPECT_EQ(listed[35],
              "/\xc3\x89t\xc3\xa9 \xce\x91\xce\xb2/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt");
    EXPECT_EQ(image.writes, 0);
}

// A directory whose clusters lie in seven parts of the FAT, more than a
// walk keeps windows onto, its files' chains beside them, and one whose
// chain passes the end of a window: every entry is walked, and a chain
// that loops back across the parts is damage.
TEST_F(exfat_volume_test, follows_chains_across_the_whole_fat)
{
    constexpr uint32_t part = 8192; // FAT entries in one window of the reader
    exfat_image_builder big({.clusters = 7 * part});
    const auto dir = big.add_directory(big.root(), {.name = u"hopping"});
    std::vector<std::string> expected = {"/hopping/"};
    for (int p = 0; p < 6; p++) {
        for (int i = 0; i < 5; i++) { // five sets fill a cluster of 512 bytes
            const std::string name = "file " + std::to_string(p * 5 + i);
            big.add(dir.cluster,
                    {.name = std::u16string(name.begin(), name.end()), .data_clusters = 2});
            expected.push_back("/hopping/" + name);
        }
        (void)big.allocate(part, true); // the directory grows into the next part
    }
    ASSERT_EQ(open(big.image), exfat_ok);
    EXPECT_EQ(paths(), expected);

    uint32_t last = dir.cluster;
    while (big.fat(last) != 0xFFFFFFFF)
        last = big.fat(last);
    ASSERT_GE(last, 5 * part) << "the directory's clusters are in every part";
    big.set_fat(last, dir.cluster);
    ASSERT_EQ(open(big.image), exfat_ok);
    EXPECT_EQ(visit_exfat_entries(
                  volume, [](const exfat_entry &, void *) { return 0; }, nullptr),
              exfat_damaged);

    // A directory whose chain runs on past the end of a window (it grows
    // into every other cluster from 8190 on).
    exfat_image_builder edge({.clusters = 3 * part});
    const auto at_end = edge.add_directory(edge.root(), {.name = u"edge"});
    const uint32_t next_free = edge.allocate(1, true) + 1;
    (void)edge.allocate(part - 3 - next_free, true);
    expected = {"/edge/"};
    for (int i = 0; i < 40; i++) { // five sets a cluster: eight more clusters
        const std::string name = "file " + std::to_string(i);
        edge.add(at_end.cluster, {.name = std::u16string(name.begin(), name.end())});
        expected.push_back("/edge/" + name);
    }
    ASSERT_EQ(edge.fat(part - 2), part) << "the chain passes the end of the first window";
    ASSERT_EQ(open(edge.image), exfat_ok);
    EXPECT_EQ(paths(), expected);
}

// A chain of directories deeper than the walk first has room for, and
// than twice that: every level is opened, the file at its foot listed.
TEST_F(exfat_volume_test, a_chain_of_200_directories_is_walked_to_its_foot)
{
    exfat_image_builder deep;
    std::vector<std::string> expected;
    std::string path;
    uint32_t parent = deep.root();
    for (int d = 0; d < 200; d++) {
        const std::string name = "/d" + std::to_string(d);
        parent = deep.add_directory(parent, {.name = std::u16string(name.begin() + 1, name.end())})
                     .cluster;
        path.append(name);
        expected.push_back(path);
        expected.back().push_back('/');
    }
    deep.add(parent, {.name = u"foot.txt"});
    expected.push_back(path.append("/foot.txt"));
    ASSERT_EQ(open(deep.image), exfat_ok);
    EXPECT_EQ(paths(), expected);
}

// A set that crosses from a directory's cluster into one not in a row is
// read on from that cluster, never from the bytes read before that lie
// after it: here another directory's entries, read four clusters at once.
TEST_F(exfat_volume_test, a_set_across_clusters_not_in_a_row_is_read_from_both)
{
    exfat_image_builder b;
    const auto row = b.add_directory(b.root(), {.name = u"row", .no_fat_chain = true}, 4);
    std::vector<std::string> expected = {"/row/"};
    for (int i = 0; i < 20; i++) { // five sets a cluster: all four clusters
        const std::string name = "row file " + std::to_string(i);
        b.add(row.cluster, {.name = std::u16string(name.begin(), name.end())});
        expected.push_back("/row/" + name);
    }
    const auto apart = b.add_directory(b.root(), {.name = u"apart"});
    expected.push_back("/apart/");
    for (int i = 0; i < 12; i++) { // four entries a set: sets cross clusters
        const std::string name = "a long name that takes two entries " + std::to_string(i);
        b.add(apart.cluster, {.name = std::u16string(name.begin(), name.end())});
        expected.push_back("/apart/" + name);
    }
    ASSERT_NE(b.fat(apart.cluster), apart.cluster + 1) << "the clusters are not in a row";
    ASSERT_EQ(open(b.image), exfat_ok);
    EXPECT_EQ(paths(), expected);
}

// Units that are no character show each as its own bytes, so no two
// names show alike: half of a pair as its WTF-8, a unit 0 as a NUL byte;
// each of these finds its entry again.
TEST_F(exfat_volume_test, units_that_are_no_character_show_as_wtf8_and_nul)
{
    exfat_image_builder odd;
    const char16_t nul_and_half_pair[] = {u'a', 0, u'b', 0xD800, u'c'};
    const char16_t low_half_then_pair[] = {0xDC00, 0xD83D, 0xDE00}; // the pair: an emoji
    const char16_t replacement[] = {u'a', 0xFFFD, u'b', 0xFFFD, u'c'};
    odd.add(odd.root(), {.name = std::u16string(nul_and_half_pair, 5)});
    odd.add(odd.root(), {.name = std::u16string(low_half_then_pair, 3)});
    odd.add(odd.root(), {.name = std::u16string(replacement, 5)});
    ASSERT_EQ(open(odd.image), exfat_ok);
    const std::vector<std::string> shown = {std::string("/a\0b\xed\xa0\x80"
                                                        "c",
                                                        8),
                                            "/\xed\xb0\x80\xf0\x9f\x98\x80",
                                            "/a\xef\xbf\xbd"
                                            "b\xef\xbf\xbd"
                                            "c"};
    EXPECT_EQ(paths(), shown);
    for (const std::string &path : {shown[1], shown[2]}) {
        exfat_entry e;
        ASSERT_EQ(find_exfat_entry(volume, path.c_str(), &e), exfat_ok) << path;
        EXPECT_EQ(e.set_bytes, 3u * 32);
        EXPECT_EQ(e.set[64 + 2], static_cast<uint8_t>(path == shown[1] ? 0x00 : 'a'));
    }
    std::vector<uint16_t> same(65536);
    for (size_t i = 0; i < same.size(); i++)
        same[i] = static_cast<uint16_t>(i);
    uint16_t units[exfat_name_units_most];
    ASSERT_EQ(exfat_fold_name(same.data(), shown[0].data() + 1, shown[0].size() - 1, units), 5);
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(units[3], 0xD800);
}

// A unit just past ASCII (U+0080, U+00E9, U+00FF, U+0100) or at its top
// (U+007F) at each place of a name of 16 units, which the ASCII runs take
// eight and four at a time: each shows as its UTF-8, the rest as it is.
TEST_F(exfat_volume_test, a_unit_past_ascii_anywhere_in_a_name_shows_as_utf8)
{
    exfat_image_builder odd;
    std::vector<std::string> expected;
    for (const shown_name &n : names_past_ascii()) {
        odd.add(odd.root(), {.name = n.name});
        expected.push_back("/" + n.utf8);
    }
    ASSERT_EQ(open(odd.image), exfat_ok);
    EXPECT_EQ(paths(), expected);
}

TEST_F(exfat_volume_test, finds_names_through_the_up_case_table)
{
    ASSERT_EQ(open(b.image), exfat_ok);
    struct row {
        const char *path;
        int result;
        uint64_t entry;
    };
    std::string upper_long = "/SUB DIR/";
    for (int i = 0; i < 255; i++)
        upper_long += "\xd0\xaf"; // Я
    const row rows[] = {
        {"/readme.txt", exfat_ok, tree.readme},
        {"README.TXT", exfat_ok, tree.readme},
        {"\\ROW.BIN", exfat_ok, tree.row_file},
        {"/\xc3\xa9T\xc3\x89 \xce\xb1\xce\x92/CAF\xc3\x89 \xe6\x97\xa5\xe6\x9c\xac.TXT", exfat_ok,
         tree.cafe},
        {upper_long.c_str(), exfat_ok, tree.long_named},
        {"/Sub dir", exfat_ok, tree.sub.entry},
        {"/Sub dir/", exfat_ok, tree.sub.entry},
        {"/Sub di", exfat_no_such_path, 0},
        {"/README.TXT/x", exfat_not_a_directory, 0},
        {"/", exfat_root, 0},
        {"", exfat_empty_path, 0},
        {"/caf\xff", exfat_no_such_path, 0}, // no UTF-8
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        exfat_entry e;
        ASSERT_EQ(find_exfat_entry(volume, r.path, &e), r.result);
        if (r.result == exfat_ok) {
            EXPECT_EQ(e.offset, r.entry);
        }
    }
}

// A visit matches names as PATH does, for a listing read back by name.
TEST_F(exfat_volume_test, a_visited_entry_matches_names_through_the_up_case_table)
{
    ASSERT_EQ(open(b.image), exfat_ok);
    struct seen {
        int matched = 0;
        int visited = 0;
    } s;
    ASSERT_EQ(visit_exfat_entries(
                  volume,
                  [](const exfat_entry &e, void *context) {
                      auto &s = *static_cast<seen *>(context);
                      const std::string upper = "\xc3\x89T\xc3\x89 \xce\x91\xce\x92"; // ÉTÉ ΑΒ
                      s.visited++;
                      s.matched += exfat_name_matches(e, upper.data(), upper.size());
                      s.matched += exfat_name_matches(e, upper.data(), upper.size() - 1) ? 100 : 0;
                      return 0;
                  },
                  &s),
              exfat_ok);
    EXPECT_EQ(s.visited, 37);
    EXPECT_EQ(s.matched, 1);
}

TEST_F(exfat_volume_test, reads_every_stamp_byte_as_stored)
{
    ASSERT_EQ(open(b.image), exfat_ok);
    exfat_entry e;
    ASSERT_EQ(find_exfat_entry(volume, "/README.TXT", &e), exfat_ok);
    const exfat_stamps s = read_exfat_stamps(e);
    EXPECT_EQ(number_from_stamp(s.created), 0x1C216000u);
    EXPECT_EQ(number_from_stamp(s.written), 0x1C216001u);
    EXPECT_EQ(number_from_stamp(s.accessed), 0x1C210000u);
    EXPECT_EQ(s.created_10ms, 199);
    EXPECT_EQ(s.written_10ms, 7);
    EXPECT_EQ(s.created_offset, 0x96);
    EXPECT_EQ(s.written_offset, 0xEC);
    EXPECT_EQ(s.accessed_offset, 0x80);
    EXPECT_EQ(e.set_bytes, 3u * 32);
}

// Every way a volume is refused, each from the sound sample with one thing
// broken: no operation gets further, and nothing is written.
TEST_F(exfat_volume_test, refuses_damage_and_writes_nothing)
{
    const uint64_t sub_stream = tree.sub.entry + 32;
    struct row {
        const char *name;
        int result;
        std::function<void(exfat_image_builder &)> damage;
    };
    const row rows[] = {
        {"boot_checksum", exfat_bad_boot_sum, [](auto &b) { b.image.put8(100, 0x55); }},
        {"name", exfat_not_exfat, [](auto &b) { b.image.put8(3, 'F'); }},
        {"sector_shift", exfat_not_exfat, [](auto &b) { b.image.put8(108, 13); }},
        {"heap_past_volume", exfat_not_exfat, [](auto &b) { b.image.put32(92, 0x100000); }},
        {"truncated", exfat_too_short, [](auto &b) { b.image.size -= 512; }},
        {"directory_chain_loops", exfat_damaged,
         [&](auto &b) { b.set_fat(b.fat(tree.sub.cluster), tree.sub.cluster); }},
        {"directory_chain_meets_free", exfat_damaged,
         [&](auto &b) { b.set_fat(tree.sub.cluster, 0); }},
        {"directory_chain_longer_than_its_length", exfat_damaged,
         [&](auto &b) {
             uint8_t length[8];
             put_le64(length, 512);
             b.image.write(sub_stream + 24, length, 8);
         }},
        {"file_shares_a_directory_cluster", exfat_damaged,
         [&](auto &b) { b.image.put32(tree.readme + 32 + 20, tree.row.cluster + 1); }},
        {"no_fat_chain_past_the_heap", exfat_damaged,
         [&](auto &b) { b.image.put32(tree.row.entry + 32 + 20, 1025); }},
        {"directory_length_claims_more_than_the_volume", exfat_damaged,
         [&](auto &b) {
             uint8_t length[8];
             put_le64(length, uint64_t{1} << 60);
             b.image.write(sub_stream + 24, length, 8);
         }},
        {"set_runs_past_its_directory", exfat_set_overrun,
         [&](auto &b) { b.image.put8(tree.last_in_row + 1, 5); }},
        {"benign_set_runs_past_its_directory", exfat_set_overrun,
         [&](auto &b) {
             b.image.put8(tree.last_in_row, 0xA0);
             b.image.put8(tree.last_in_row + 1, 255);
         }},
        {"more_secondaries_than_a_file_has", exfat_bad_set,
         [&](auto &b) { b.image.put8(tree.cafe + 1, 19); }},
        {"name_longer_than_its_entries", exfat_bad_set,
         [&](auto &b) { b.image.put8(tree.cafe + 32 + 3, 16); }},
        {"name_of_no_units", exfat_bad_set, [&](auto &b) { b.image.put8(tree.cafe + 32 + 3, 0); }},
        {"set_without_stream", exfat_bad_set, [&](auto &b) { b.image.put8(tree.cafe + 32, 0xC1); }},
        {"stray_secondary", exfat_bad_set, [&](auto &b) { b.image.put8(tree.cafe, 0xC0); }},
        {"unknown_critical_primary", exfat_bad_set,
         [&](auto &b) { b.image.put8(tree.cafe, 0x86); }},
        {"upcase_checksum", exfat_bad_upcase,
         [](auto &b) { b.image.put8(b.upcase_offset() + 6, 0x41); }},
        {"upcase_missing", exfat_bad_upcase, [](auto &b) { b.image.put8(b.upcase_entry(), 0x02); }},
        {"upcase_maps_ascii_wrong", exfat_bad_upcase,
         [](auto &b) {
             // The table's third unit maps 'a' (after a run of 0x61 units).
             ASSERT_EQ(b.image.read(b.upcase_offset() + 4, 2), (std::vector<uint8_t>{'A', 0}));
             b.image.put16(b.upcase_offset() + 4, 'B');
             const std::vector<uint8_t> table = b.image.read(b.upcase_offset(), b.upcase_length());
             uint32_t sum = 0;
             for (const uint8_t byte : table)
                 sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
             b.image.put32(b.upcase_entry() + 4, sum);
         }},
        {"upcase_maps_past_every_unit", exfat_bad_upcase,
         [](auto &b) {
             // A run of 0xFFFE units after the table's first: past 65536.
             const uint64_t at = b.upcase_offset() + b.upcase_length() - 4;
             b.image.put16(at, 0xFFFF);
             b.image.put16(at + 2, 0xFFFE);
             const std::vector<uint8_t> table = b.image.read(b.upcase_offset(), b.upcase_length());
             uint32_t sum = 0;
             for (const uint8_t byte : table)
                 sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
             b.image.put32(b.upcase_entry() + 4, sum);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        exfat_image_builder damaged = b;
        r.damage(damaged);
        if (std::string(r.name) != "boot_checksum" && r.result != exfat_not_exfat)
            damaged.fix_boot_checksum();
        const int opened = open(damaged.image, true);
        if (r.result == exfat_not_exfat || r.result == exfat_bad_boot_sum ||
            r.result == exfat_too_short) {
            EXPECT_EQ(opened, r.result);
            EXPECT_EQ(image.opens, image.closes);
            continue;
        }
        ASSERT_EQ(opened, exfat_ok);
        EXPECT_EQ(visit_exfat_entries(volume, nullptr, nullptr), r.result);
        exfat_entry e;
        EXPECT_EQ(find_exfat_entry(volume, "/README.TXT", &e), r.result);
        EXPECT_EQ(change_exfat_stamps(
                      volume,
                      [](const exfat_entry &, exfat_stamps *s, void *) {
                          s->written_10ms ^= 1;
                          return true;
                      },
                      nullptr),
                  r.result);
        EXPECT_EQ(image.writes, 0);
        EXPECT_TRUE(differing_offsets(image.bytes, damaged.image).empty());
    }
}

TEST_F(exfat_volume_test, the_volume_flags_are_outside_the_boot_checksum)
{
    image_bytes bytes = b.image;
    bytes.put16(106, 0x0002); // dirty
    bytes.put8(112, 37);      // percent in use
    EXPECT_EQ(open(bytes), exfat_ok);
}

exfat_stamps new_stamps(exfat_stamps s)
{
    s.written = stamp_from_number(0x5A8F6C21);
    s.written_10ms = 100;
    s.written_offset = 0x84;
    s.accessed_offset = 0xEC;
    return s;
}

TEST_F(exfat_volume_test, writes_bytes_2_to_24_with_the_checksum_in_one_write)
{
    ASSERT_EQ(open(b.image, true), exfat_ok);
    exfat_entry e;
    ASSERT_EQ(find_exfat_entry(volume, "/ÉTÉ ΑΒ/CAFÉ 日本.TXT", &e), exfat_ok);
    const exfat_stamps s = new_stamps(read_exfat_stamps(e));
    ASSERT_EQ(write_exfat_stamps(volume, &e, s), exfat_ok);
    EXPECT_EQ(image.writes, 1);
    for (const uint64_t at : differing_offsets(b.image, image.bytes)) {
        EXPECT_GE(at, tree.cafe + 2);
        EXPECT_LT(at, tree.cafe + 25);
    }
    exfat_image_builder expected = b;
    expected.image.put32(tree.cafe + 12, 0x5A8F6C21);
    expected.image.put8(tree.cafe + 21, 100);
    expected.image.put8(tree.cafe + 23, 0x84);
    expected.image.put8(tree.cafe + 24, 0xEC);
    expected.fix_checksum(tree.cafe);
    EXPECT_TRUE(differing_offsets(expected.image, image.bytes).empty());
    // Kept in step, so writing the same again writes nothing.
    ASSERT_EQ(write_exfat_stamps(volume, &e, s), exfat_ok);
    EXPECT_EQ(image.writes, 1);

    // A set of 19 entries over two clusters apart on the disk: its
    // checksum covers both.
    std::string upper_long = "/sub dir/";
    for (int i = 0; i < 255; i++)
        upper_long += "\xd0\xaf";
    ASSERT_EQ(find_exfat_entry(volume, upper_long.c_str(), &e), exfat_ok);
    ASSERT_EQ(e.set_bytes, 19u * 32);
    ASSERT_EQ(write_exfat_stamps(volume, &e, new_stamps(read_exfat_stamps(e))), exfat_ok);
    expected.image.put32(tree.long_named + 12, 0x5A8F6C21);
    expected.image.put8(tree.long_named + 21, 100);
    expected.image.put8(tree.long_named + 23, 0x84);
    expected.image.put8(tree.long_named + 24, 0xEC);
    expected.fix_checksum(tree.long_named);
    EXPECT_TRUE(differing_offsets(expected.image, image.bytes).empty());
}

TEST_F(exfat_volume_test, a_stale_checksum_is_refused_and_a_cut_short_write_completed)
{
    exfat_image_builder stale = b;
    stale.image.put16(tree.readme + 2, static_cast<uint16_t>(b.set_at(tree.readme)[2] ^ 1));
    ASSERT_EQ(open(stale.image, true), exfat_ok);
    exfat_entry e;
    ASSERT_EQ(find_exfat_entry(volume, "/README.TXT", &e), exfat_ok);
    EXPECT_EQ(write_exfat_stamps(volume, &e, new_stamps(read_exfat_stamps(e))),
              exfat_stale_checksum);
    EXPECT_EQ(image.writes, 0);
    EXPECT_EQ(paths().size(), 37u) << "a stale set is still listed";

    // The write cut short after the checksum: the stored checksum is that
    // of the bytes about to be written, so writing them again completes it.
    ASSERT_EQ(open(b.image, true), exfat_ok);
    ASSERT_EQ(find_exfat_entry(volume, "/README.TXT", &e), exfat_ok);
    const exfat_stamps s = new_stamps(read_exfat_stamps(e));
    exfat_entry whole = e;
    ASSERT_EQ(write_exfat_stamps(volume, &whole, s), exfat_ok);
    const image_bytes finished = image.bytes;
    image_bytes torn = b.image;
    torn.write(tree.readme + 2, whole.set + 2, 6); // the checksum and the attributes
    torn.write(tree.readme + 12, whole.set + 12, 2);
    ASSERT_EQ(open(torn, true), exfat_ok);
    ASSERT_EQ(find_exfat_entry(volume, "/README.TXT", &e), exfat_ok);
    EXPECT_TRUE(exfat_stamps_writable(e, s));
    EXPECT_FALSE(exfat_stamps_writable(e, read_exfat_stamps(e)));
    ASSERT_EQ(write_exfat_stamps(volume, &e, s), exfat_ok);
    EXPECT_TRUE(differing_offsets(image.bytes, finished).empty());
}

// The set checksum as defined, a byte at a time: rotate right, add.
uint16_t set_sum_byte_by_byte(const uint8_t *set, uint32_t bytes)
{
    uint16_t sum = 0;
    for (uint32_t i = 0; i < bytes; i++)
        if (i != 2 && i != 3)
            sum = static_cast<uint16_t>(static_cast<uint16_t>(sum >> 1 | sum << 15) + set[i]);
    return sum;
}

TEST(exfat_set_checksum, is_the_sum_a_byte_at_a_time_for_every_length_of_set)
{
    // Every count of secondaries a set may have, bytes of every value
    // (a rotate-add whose carry or rotation went wrong anywhere differs).
    uint32_t seed = 12345;
    for (int secondaries = 2; secondaries <= 18; secondaries++) {
        for (int round = 0; round < 50; round++) {
            exfat_entry e = {};
            e.set_bytes = static_cast<uint32_t>(secondaries + 1) * exfat_entry_size;
            for (uint32_t i = 0; i < e.set_bytes; i++) {
                seed = seed * 1103515245u + 12345u;
                e.set[i] = round == 0 ? 0xFF : static_cast<uint8_t>(seed >> 16);
            }
            const uint16_t expected = set_sum_byte_by_byte(e.set, e.set_bytes);
            ASSERT_EQ(exfat_set_checksum(e.set, e.set_bytes), expected)
                << secondaries << " secondaries, round " << round;
            // The check of a stored checksum, for stamps whose own
            // checksum is another (so that only the stored one can pass).
            exfat_stamps other = read_exfat_stamps(e);
            other.created_10ms ^= 1;
            put_le16(e.set + 2, expected);
            EXPECT_TRUE(exfat_stamps_writable(e, other)) << secondaries << " secondaries";
            for (const uint16_t wrong : {uint16_t(expected ^ 1), uint16_t(expected ^ 0x8000),
                                         uint16_t(expected + 0x101)}) {
                put_le16(e.set + 2, wrong);
                EXPECT_FALSE(exfat_stamps_writable(e, other)) << secondaries << " secondaries";
            }
            put_le16(e.set + 2, static_cast<uint16_t>(~expected));
            EXPECT_EQ(exfat_set_checksum(e.set, e.set_bytes), expected) << "bytes 2 and 3 count";
        }
    }
}

struct change_log {
    std::vector<uint64_t> asked;
};

bool lower_every_written(const exfat_entry &e, exfat_stamps *s, void *context)
{
    static_cast<change_log *>(context)->asked.push_back(e.offset);
    s->written = stamp_from_number(0x00210001);
    return true;
}

TEST_F(exfat_volume_test, a_change_checks_every_set_before_its_first_write)
{
    exfat_image_builder stale = b;
    stale.image.put16(tree.cafe + 2, 0);
    ASSERT_EQ(open(stale.image, true), exfat_ok);
    change_log log;
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_stale_checksum);
    EXPECT_EQ(log.asked.back(), tree.cafe) << "the entry refused was the last asked about";
    EXPECT_EQ(image.writes, 0);
}

// A change's sets go out a chunk of a directory at a time, each write
// holding every changed byte of the sets it covers (bytes 2 to 24 of each
// whole); a set whose File entry lies in the cluster before its last
// entry, not in a row with it, goes out on its own. The bytes come out as
// writing each set on its own makes them.
TEST_F(exfat_volume_test, a_change_writes_a_chunk_of_sets_at_a_time)
{
    ASSERT_EQ(open(b.image, true), exfat_ok);
    std::vector<exfat_entry> entries;
    ASSERT_EQ(visit_exfat_entries(
                  volume,
                  [](const exfat_entry &e, void *context) {
                      static_cast<std::vector<exfat_entry> *>(context)->push_back(e);
                      return 0;
                  },
                  &entries),
              exfat_ok);
    std::vector<uint64_t> sets; // of each File entry
    for (const exfat_entry &e : entries)
        sets.push_back(e.offset);
    change_log log;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    // Every changed byte of a set in one write, and no set in two.
    const std::vector<uint64_t> changed_at = differing_offsets(b.image, image.bytes);
    for (size_t i = 0; i < sets.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint64_t> own;
        for (const uint64_t at : changed_at)
            if (at >= sets[i] && at < sets[i] + 32)
                own.push_back(at);
        ASSERT_FALSE(own.empty());
        int holding = 0;
        for (const memory_image::span &w : image.written)
            if (w.offset < sets[i] + 25 && w.offset + w.length > sets[i] + 2) {
                holding++;
                EXPECT_LE(w.offset, own.front());
                EXPECT_GT(w.offset + w.length, own.back());
            }
        EXPECT_EQ(holding, 1);
    }
    EXPECT_LT(image.written.size(), sets.size());
    // Each set on its own, as set writes it: the same bytes.
    memory_image changed = image;
    ASSERT_EQ(open(b.image, true), exfat_ok);
    for (exfat_entry &entry : entries) {
        exfat_stamps s = read_exfat_stamps(entry);
        s.written = stamp_from_number(0x00210001);
        ASSERT_EQ(write_exfat_stamps(volume, &entry, s), exfat_ok);
    }
    EXPECT_TRUE(differing_offsets(image.bytes, changed.bytes).empty());
}

struct chosen_written {
    std::vector<std::pair<uint64_t, uint32_t>> sets; // File entry, written stamp
};

bool write_chosen(const exfat_entry &e, exfat_stamps *s, void *context)
{
    for (const auto &[offset, number] : static_cast<chosen_written *>(context)->sets)
        if (e.offset == offset) {
            s->written = stamp_from_number(static_cast<int32_t>(number));
            return true;
        }
    return false;
}

// A set whose new checksum keeps the stored one's first byte: the write
// that it begins begins at the checksum's second byte, whether the set is
// alone in its chunk or has another after it.
TEST_F(exfat_volume_test, a_write_begins_at_the_first_byte_that_changes)
{
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        exfat_image_builder few;
        const auto d = few.add_directory(few.root(), {.name = u"d", .written = 0x1C210000});
        chosen_written c;
        for (int i = 0; i < count; i++)
            c.sets.push_back({few.add(d.cluster, {.name = u"file " + std::u16string(1, u'a' + i),
                                                  .written = 0x5A8F6C21}),
                              0x5A8F0000});
        const uint64_t first = c.sets[0].first;
        std::vector<uint8_t> set = few.set_at(first);
        for (uint32_t &number = c.sets[0].second;; number += 2) {
            put_le32(set.data() + 12, number);
            const uint16_t sum = exfat_set_checksum(set.data(), static_cast<uint32_t>(set.size()));
            if ((sum & 0xFF) == set[2] && sum >> 8 != set[3])
                break;
        }
        ASSERT_EQ(open(few.image, true), exfat_ok);
        ASSERT_EQ(change_exfat_stamps(volume, write_chosen, &c), exfat_ok);
        ASSERT_EQ(image.written.size(), 1u);
        EXPECT_EQ(image.written[0].offset, first + 3);
        exfat_image_builder expected = few;
        for (const auto &[offset, number] : c.sets) {
            expected.image.put32(offset + 12, number);
            expected.fix_checksum(offset);
        }
        EXPECT_TRUE(differing_offsets(expected.image, image.bytes).empty());
    }
}

// 32 KiB clusters, read and written a 4 KiB piece at a time: sets across
// pieces are read whole, and a change gives the bytes that writing each
// set on its own gives, in fewer writes.
TEST_F(exfat_volume_test, large_clusters_are_read_and_written_a_piece_at_a_time)
{
    exfat_image_builder big({.cluster_shift = 6, .clusters = 64});
    const auto d = big.add_directory(big.root(), {.name = u"dir", .written = 0x5A8F6C21}, 2);
    for (int i = 0; i < 300; i++)
        big.add(i < 100 ? big.root() : d.cluster,
                {.name = u"a name of twenty-one " + std::u16string(1, u'a' + i % 26) +
                         std::u16string(1, u'a' + i / 26),
                 .written = 0x5A8F6C21 + static_cast<uint32_t>(i)});
    ASSERT_EQ(open(big.image, true), exfat_ok);
    std::vector<exfat_entry> entries;
    ASSERT_EQ(visit_exfat_entries(
                  volume,
                  [](const exfat_entry &e, void *context) {
                      static_cast<std::vector<exfat_entry> *>(context)->push_back(e);
                      return 0;
                  },
                  &entries),
              exfat_ok);
    ASSERT_EQ(entries.size(), 301u);
    change_log log;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    EXPECT_LT(image.written.size(), 301u / 4);
    memory_image changed = image;
    ASSERT_EQ(open(big.image, true), exfat_ok);
    for (exfat_entry &entry : entries) {
        exfat_stamps s = read_exfat_stamps(entry);
        s.written = stamp_from_number(0x00210001);
        ASSERT_EQ(write_exfat_stamps(volume, &entry, s), exfat_ok);
    }
    EXPECT_TRUE(differing_offsets(image.bytes, changed.bytes).empty());
    EXPECT_FALSE(differing_offsets(image.bytes, big.image).empty());
}

// 40 sets in 4 KiB of clusters in a row, one chunk: one write for them,
// and one for the chunk of the root that holds their directory's set.
TEST_F(exfat_volume_test, the_sets_of_a_chunk_go_out_in_one_write)
{
    exfat_image_builder row;
    const auto d = row.add_directory(row.root(), {.name = u"row", .no_fat_chain = true}, 8);
    for (int i = 0; i < 40; i++)
        row.add(d.cluster, {.name = u"file " + std::u16string(1, u'a' + i % 26) +
                                    std::u16string(1, u'a' + i / 26),
                            .written = 0x5A8F6C21});
    ASSERT_EQ(open(row.image, true), exfat_ok);
    change_log log;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    EXPECT_EQ(log.asked.size(), 2u * 41);
    EXPECT_EQ(image.written.size(), 2u);
}

// A failed write of a chunk names the sets it held: the visit indices of
// the first and last.
TEST_F(exfat_volume_test, a_failing_write_or_read_ends_a_change_as_partial)
{
    ASSERT_EQ(open(b.image, true), exfat_ok);
    image.fail_write = 1;
    change_log log;
    exfat_torn torn = {};
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log, &torn), exfat_write_failed);
    // README.TXT, row.bin and Sub dir, whose entry's chunk goes out as the
    // walk enters it.
    EXPECT_EQ(torn.first, 0u);
    EXPECT_EQ(torn.last, 2u);
    EXPECT_EQ(log.asked.back(), tree.sub.entry);
    EXPECT_EQ(image.writes, 1);
    EXPECT_TRUE(differing_offsets(image.bytes, b.image).empty());
    // The second write: the first chunk of Sub dir, from its first set.
    image.fail_write = image.writes + 2;
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log, &torn), exfat_write_failed);
    EXPECT_EQ(torn.first, 3u);
    EXPECT_GE(torn.last, torn.first);

    // Running again completes what is left, and then finds nothing to do.
    image.fail_write = 0;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    const int writes = image.writes;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    EXPECT_EQ(image.writes, writes);

    // A read failing after the first writes, the last read of a change
    // that would change everything: partial, not a refusal.
    ASSERT_EQ(open(b.image, true), exfat_ok);
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    const int reads = image.reads;
    ASSERT_EQ(open(b.image, true), exfat_ok);
    image.fail_read = reads;
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_failed_part_way);
    EXPECT_GT(image.writes, 0);
}

// A limit inside the last entry to change: set refuses it, a change
// refuses before its first write, though every other entry lies below.
TEST_F(exfat_volume_test, a_write_past_the_file_size_limit_is_refused_before_any)
{
    ASSERT_EQ(open(b.image, true), exfat_ok);
    change_log log;
    ASSERT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);
    uint64_t last = 0;
    for (const uint64_t at : differing_offsets(b.image, image.bytes))
        last = at;
    ASSERT_EQ(open(b.image, true), exfat_ok);
    volume.image.write_limit = last; // the last changed byte lies past it
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_beyond_limit);
    EXPECT_EQ(image.writes, 0);
    ASSERT_EQ(open(b.image, true), exfat_ok);
    volume.image.write_limit = last + 1;
    EXPECT_EQ(change_exfat_stamps(volume, lower_every_written, &log), exfat_ok);

    ASSERT_EQ(open(b.image, true), exfat_ok);
    volume.image.write_limit = tree.readme + 13; // inside the stamp of last write
    exfat_entry e;
    ASSERT_EQ(find_exfat_entry(volume, "/README.TXT", &e), exfat_ok);
    EXPECT_EQ(write_exfat_stamps(volume, &e, new_stamps(read_exfat_stamps(e))), exfat_beyond_limit);
    EXPECT_EQ(image.writes, 0);
}

struct pass_log {
    std::vector<std::string> gathered;
    std::vector<uint32_t> indexes;
    const uint16_t *upcase = nullptr;
    int decided = 0;
    int asked = 0;
    int decision = 0;
};

// A pass gathers every entry, named and numbered in the visit's order, as
// the tree is checked (before the up-case table is read), then decides
// with the table, and only then is change asked, unnamed; a refusal of
// decide ends it with nothing asked or written.
TEST_F(exfat_volume_test, a_restamp_pass_gathers_and_decides_before_any_change)
{
    const exfat_restamp_pass pass = {
        [](const exfat_entry &e, void *context) {
            auto &l = *static_cast<pass_log *>(context);
            EXPECT_EQ(l.decided, 0);
            l.gathered.push_back(e.name);
            l.indexes.push_back(e.index);
            EXPECT_EQ(e.upcase, nullptr);
            return 0;
        },
        [](const uint16_t *upcase, void *context) {
            auto &l = *static_cast<pass_log *>(context);
            l.decided++;
            l.upcase = upcase;
            // The table is still there for names to be folded with.
            uint16_t units[exfat_name_units_most];
            EXPECT_EQ(exfat_fold_name(l.upcase, "caf\xc3\xa9", 5, units), 4);
            EXPECT_EQ(units[3], 0xC9);
            return l.decision;
        },
        [](const exfat_entry &e, exfat_stamps *s, void *context) {
            auto &l = *static_cast<pass_log *>(context);
            EXPECT_EQ(l.decided, 1);
            EXPECT_EQ(e.name, nullptr) << "asked unnamed";
            EXPECT_EQ(e.index, static_cast<uint32_t>(l.asked % l.gathered.size()));
            l.asked++;
            s->written = stamp_from_number(0x00210001);
            return true;
        },
        nullptr,
        false,
        nullptr};
    ASSERT_EQ(open(b.image, true), exfat_ok);
    pass_log refused;
    refused.decision = exfat_no_memory;
    exfat_restamp_pass p = pass;
    p.context = &refused;
    EXPECT_EQ(restamp_exfat_volume(volume, p), exfat_no_memory);
    EXPECT_EQ(refused.asked, 0);
    EXPECT_EQ(image.writes, 0);
    EXPECT_EQ(refused.gathered.size(), 37u);

    pass_log log;
    p.context = &log;
    ASSERT_EQ(restamp_exfat_volume(volume, p), exfat_ok);
    std::vector<std::string> names;
    for (const std::string &path : paths())
        names.push_back(path.substr(path.find_last_of('/', path.size() - 2) + 1));
    for (std::string &name : names)
        if (name.back() == '/')
            name.pop_back();
    EXPECT_EQ(log.gathered, names);
    for (size_t i = 0; i < log.indexes.size(); i++)
        EXPECT_EQ(log.indexes[i], i);
    EXPECT_EQ(log.asked, 2 * 37) << "asked once to check and once to write";
    EXPECT_GT(image.writes, 0);
}

} // namespace
