// The FAT module on images built in memory: opening (types, offsets,
// refusals), finding entries by path, the visit, reading and writing
// stamps, and failing reads, writes and syncs. No refusal writes a byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fat_image_builder.h"
#include "formats/fat/fat_names.h"
#include "formats/fat/fat_volume.h"
#include "memory_image.h"
#include "names_past_ascii.h"
#include "packed_stamp.h"

namespace
{

const file_stamp stamp_1994 = pack(1994, 1, 1, 12, 0, 0);
const file_stamp stamp_2044 = pack(2044, 6, 30, 23, 59, 58);

struct volume_kind {
    const char *name;
    fat_geometry geometry;
};

// clang-format off
const volume_kind volume_kinds[] = {
    {"fat12", {.bits = 12}},
    {"fat16", {.bits = 16, .sectors_per_cluster = 4}},
    {"fat32", {.bits = 32}},
    {"fat16_4096_byte_sectors", {.bits = 16, .sector_size = 4096}},
    {"fat32_at_1MiB", {.bits = 32, .start = 1 << 20}},
};
// clang-format on

std::vector<uint8_t> bytes_of(const fat_entry &e)
{
    return {e.raw, e.raw + fat_entry_size};
}

// A tree with the names' traps: long names over several entries, an 8.3
// name with lower-case flags, UTF-8, a deleted entry, a volume label, a
// directory of many entries that spans three clusters or more, and nested directories.
struct sample_tree {
    uint64_t readme, long_named, lower, utf8, sub, deeper, x;
    uint32_t many; // its first cluster
};

sample_tree build_sample(fat_image_builder &b)
{
    sample_tree t;
    const uint32_t root = b.root();
    b.add(root, {.name = "DATOMARK", .attributes = fat_attr_volume});
    t.readme = b.add(root, {.name = "README.TXT",
                            .written = stamp_1994,
                            .created = stamp_2044,
                            .created_hundredths = 199,
                            .accessed_date = stamp_2044.date_word});
    b.add(root, {.name = "\xE5OST.TXT", .written = stamp_2044}, u"lost file.txt");
    t.long_named = b.add(root, {.name = "ALONGF~1.TXT"}, u"A long file name.txt");
    t.lower = b.add(
        root, {.name = "LOWER.TXT", .case_flags = fat_case_lower_name | fat_case_lower_extension});
    t.utf8 = b.add(root, {.name = "CAF~1.TXT"}, u"caf\u00e9 \u65e5\u672c.txt");
    const auto sub = b.add_directory(root, {.name = "SUBDIR~1"}, u"Sub dir");
    const auto deeper = b.add_directory(sub.cluster, {.name = "DEEPER"});
    t.sub = sub.entry;
    t.deeper = deeper.entry;
    t.x = b.add(deeper.cluster, {.name = "X.TXT"});
    const auto many = b.add_directory(root, {.name = "MANY"});
    t.many = many.cluster;
    for (int i = 0; i < 300; i++)
        b.add(many.cluster, {.name = numbered_name("F", i, ".TXT")});
    return t;
}

// The builder's image in memory under a name, opened as the programs open
// a file, FILE@@OFFSET included. Every image the module opened is closed.
class fat_volume_test : public testing::Test
{
  protected:
    void TearDown() override
    {
        close();
        EXPECT_EQ(image.opens, image.closes);
        remove_memory_image("disk.img");
    }

    int open(const fat_image_builder &b, bool writable = false, std::string name = "")
    {
        close();
        image = memory_image{};
        image.bytes = b.image;
        add_memory_image("disk.img", &image);
        if (name.empty())
            name = b.geometry.start == 0 ? "disk.img"
                                         : "disk.img@@" + std::to_string(b.geometry.start);
        sys_error error = {};
        const int result = open_fat_volume(name.c_str(), writable, &volume, &error);
        is_open = result == fat_ok;
        if (!is_open) {
            EXPECT_EQ(image.opens, image.closes) << "a refused image is closed";
        }
        if (result == fat_no_image) {
            EXPECT_EQ(error.code, ENOENT);
        }
        return result;
    }

    void close()
    {
        if (is_open)
            close_fat_volume(volume);
        is_open = false;
    }

    // The image as the builder made it: nothing written.
    void expect_untouched(const fat_image_builder &b)
    {
        EXPECT_EQ(image.writes, 0);
        EXPECT_TRUE(differing_offsets(image.bytes, b.image).empty());
    }

    memory_image image;
    fat_volume volume = {};
    bool is_open = false;
};

TEST_F(fat_volume_test, opens_each_type_and_offset)
{
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        ASSERT_EQ(open(b), fat_ok);
        EXPECT_EQ(volume.bits, kind.geometry.bits);
        EXPECT_EQ(volume.cluster_bytes,
                  uint32_t{b.geometry.sector_size} * b.geometry.sectors_per_cluster);
        EXPECT_EQ(volume.cluster_count, b.geometry.clusters);
        EXPECT_EQ(volume.fat_start, b.fat_offset());
        EXPECT_EQ(volume.data_start, b.cluster_offset(2));
        EXPECT_EQ(volume.root_cluster, kind.geometry.bits == 32 ? 2u : 0u);
        if (kind.geometry.bits != 32) {
            EXPECT_EQ(volume.root_start, b.root_offset());
            EXPECT_EQ(volume.root_entries, b.geometry.root_entries);
        }
    }
}

// The name of the file ends at the last "@@"; what follows must be
// decimal bytes.
TEST_F(fat_volume_test, takes_file_at_at_offset)
{
    struct name_case {
        const char *name;
        int result;
    };
    const name_case cases[] = {
        {"disk.img@@4096", fat_ok},
        {"disk.img@@04096", fat_ok}, // decimal, where mtools reads octal
        {"disk.img@@4K", fat_ok},
        {"disk.img@@4k", fat_ok},
        {"disk.img@@8s", fat_ok},
        {"disk.img@@8S", fat_ok},
        {"disk.img@@0x1000", fat_ok},
        {"disk.img@@0X1000", fat_ok},
        {"disk.img@@0x4k", fat_ok},
        {"disk.img", fat_not_fat},
        {"disk.img@@4095", fat_not_fat},
        {"disk.img@@0", fat_not_fat},
        {"disk.img@@", fat_bad_offset},
        {"disk.img@@4096x", fat_bad_offset},
        {"disk.img@@-4096", fat_bad_offset},
        {"disk.img@@+4096", fat_bad_offset},
        {"disk.img@@ 4096", fat_bad_offset},
        {"disk.img@@4096 ", fat_bad_offset},
        {"disk.img@@K", fat_bad_offset},
        {"disk.img@@4KK", fat_bad_offset},
        {"disk.img@@4Ks", fat_bad_offset},
        {"disk.img@@4KiB", fat_bad_offset},
        {"disk.img@@0x", fat_bad_offset},
        {"disk.img@@0xG", fat_bad_offset},
        {"disk.img@@1000h", fat_bad_offset},
        {"disk.img@@0.5M", fat_bad_offset},
        {"disk.img@@99999999999999999999", fat_bad_offset},
        {"disk.img@@0x10000000000000000", fat_bad_offset},
        {"disk.img@@17179869184G", fat_bad_offset}, // 2^64
        {"disk.img@@36028797018963968s", fat_bad_offset},
        {"disk.img@@18446744073709551000", fat_past_end},
        {"disk.img@@0xFFFFFFFFFFFFFFFF", fat_past_end},
        {"disk.img@@17179869183G", fat_past_end},
        {"disk.img@@1G", fat_past_end},
        {"other.img@@4096", fat_no_image},
        {"disk.img@@4096@@4096", fat_no_image}, // a file named "disk.img@@4096"
    };
    fat_image_builder b({.bits = 12, .start = 4096});
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(b, false, c.name), c.result);
        expect_untouched(b);
    }
    memory_image other;
    other.bytes = b.image;
    add_memory_image("a@@b", &other);
    sys_error error = {};
    EXPECT_EQ(open_fat_volume("a@@b@@4096", false, &volume, &error), fat_ok);
    close_fat_volume(volume);
    remove_memory_image("a@@b");
}

// A read-only image, or one another program writes, opens for reading only.
TEST_F(fat_volume_test, refuses_to_write_a_read_only_or_busy_image)
{
    fat_image_builder b({.bits = 16});
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "read-only");
        memory_image refusing;
        refusing.read_only = !busy;
        refusing.in_use = busy;
        refusing.bytes = b.image;
        add_memory_image("refusing.img", &refusing);
        sys_error error = {};
        EXPECT_EQ(open_fat_volume("refusing.img", true, &volume, &error),
                  busy ? fat_held : fat_read_only);
        ASSERT_EQ(open_fat_volume("refusing.img", false, &volume, &error), fat_ok);
        close_fat_volume(volume);
        remove_memory_image("refusing.img");
    }
}

// Boot sectors that describe no FAT volume, or one the image cannot hold.
TEST_F(fat_volume_test, refuses_what_is_no_fat_volume)
{
    struct refusal {
        const char *what;
        int bits;
        int at;    // in the boot sector; -1 for none
        int width; // of the field: 1 or 2 bytes
        uint16_t value;
        int64_t size; // of the image: above 0 as it is, below 0 less than the volume
        int result;
    };
    using namespace fat_boot;
    // clang-format off
    const refusal refusals[] = {
        {"no signature", 16, signature, 2, 0, 0, fat_not_fat},
        {"sectors of 256 bytes", 16, bytes_per_sector, 2, 256, 0, fat_not_fat},
        {"sectors of 8192 bytes", 16, bytes_per_sector, 2, 8192, 0, fat_not_fat},
        {"sectors of 768 bytes", 16, bytes_per_sector, 2, 768, 0, fat_not_fat},
        {"3 sectors a cluster", 16, sectors_per_cluster, 1, 3, 0, fat_not_fat},
        {"no sectors a cluster", 16, sectors_per_cluster, 1, 0, 0, fat_not_fat},
        {"no reserved sector", 16, reserved_sectors, 2, 0, 0, fat_not_fat},
        {"no FAT", 16, fat_count, 1, 0, 0, fat_not_fat},
        {"a FAT of no sectors", 16, fat_sectors_16, 2, 0, 0, fat_not_fat},
        {"a FAT too small for its clusters", 16, fat_sectors_16, 2, 19, 0, fat_not_fat},
        {"no room for data", 12, total_sectors_16, 2, 20, 0, fat_not_fat},
        {"FAT16 without a root region", 16, fat_boot::root_entries, 2, 0, 0, fat_not_fat},
        {"FAT32 with a root region", 32, fat_boot::root_entries, 2, 16, 0, fat_not_fat},
        {"an image a sector short", 16, -1, 0, 0, -512, fat_too_short},
        {"an image a byte short", 32, -1, 0, 0, -1, fat_too_short},
        {"an image shorter than a boot sector", 16, -1, 0, 0, 511, fat_not_fat},
    };
    // clang-format on
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        fat_image_builder b({.bits = r.bits});
        if (r.width == 1)
            b.image.put8(r.at, static_cast<uint8_t>(r.value));
        else if (r.width == 2)
            b.image.put16(r.at, r.value);
        if (r.size != 0)
            b.image.size = r.size > 0 ? r.size : b.image.size + r.size;
        EXPECT_EQ(open(b), r.result);
        expect_untouched(b);
    }
}

// Each path against the sample tree on every kind of volume: the entry
// found, by its offset, or the refusal.
TEST_F(fat_volume_test, finds_entries_by_long_and_short_names)
{
    struct path_case {
        const char *path;
        uint64_t sample_tree::*entry; // null for a refusal
        int result;
    };
    // clang-format off
    const path_case cases[] = {
        {"/README.TXT", &sample_tree::readme, fat_ok},
        {"README.TXT", &sample_tree::readme, fat_ok},
        {"\\readme.txt", &sample_tree::readme, fat_ok},
        {"/A long file name.txt", &sample_tree::long_named, fat_ok},
        {"/a LONG file NAME.TXT", &sample_tree::long_named, fat_ok},
        {"/ALONGF~1.TXT", &sample_tree::long_named, fat_ok},
        {"/alongf~1.txt", &sample_tree::long_named, fat_ok},
        {"/lower.txt", &sample_tree::lower, fat_ok},
        {"/LOWER.TXT", &sample_tree::lower, fat_ok},
        {"/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", &sample_tree::utf8, fat_ok},
        {"/CAF\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.TXT", &sample_tree::utf8, fat_ok},
        {"/CAF~1.TXT", &sample_tree::utf8, fat_ok},
        {"/Sub dir", &sample_tree::sub, fat_ok},
        {"/SUBDIR~1/", &sample_tree::sub, fat_ok},
        {"/Sub dir/DEEPER/X.TXT", &sample_tree::x, fat_ok},
        {"\\Sub dir\\deeper\\x.txt", &sample_tree::x, fat_ok},
        {"//subdir~1//Deeper/", &sample_tree::deeper, fat_ok},
        {"/Sub dir\\DEEPER/x.TXT", &sample_tree::x, fat_ok},
        {"", nullptr, fat_empty_path},
        {"/", nullptr, fat_root},
        {"\\\\", nullptr, fat_root},
        {"/CAF\xC3\x89 \xE6\x97\xA5\xE6\x9C\xAC.txt", nullptr, fat_no_such_path}, // only ASCII folds
        {"/README.TX", nullptr, fat_no_such_path},
        {"/README.TXT ", nullptr, fat_no_such_path},
        {"/README", nullptr, fat_no_such_path},
        {"/lost file.txt", nullptr, fat_no_such_path}, // deleted
        {"/\xE5OST.TXT", nullptr, fat_no_such_path},
        {"/DATOMARK", nullptr, fat_no_such_path}, // the volume label
        {"/Sub dir/.", nullptr, fat_no_such_path},
        {"/Sub dir/..", nullptr, fat_no_such_path},
        {"/X.TXT", nullptr, fat_no_such_path},
        {"/Sub dir/nothing/X.TXT", nullptr, fat_no_such_path},
        {"/README.TXT/X.TXT", nullptr, fat_not_a_directory},
    };
    // clang-format on
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        const sample_tree tree = build_sample(b);
        ASSERT_EQ(open(b), fat_ok);
        for (const path_case &c : cases) {
            SCOPED_TRACE(c.path);
            fat_entry e = {};
            ASSERT_EQ(find_fat_entry(volume, c.path, &e), c.result);
            if (c.entry != nullptr) {
                EXPECT_EQ(e.offset, tree.*c.entry);
                EXPECT_EQ(bytes_of(e), b.image.read(e.offset, fat_entry_size));
                // Its depth: one less than the parts of the path.
                const std::string path = c.path;
                uint32_t parts = 0;
                for (size_t i = 0; i < path.size(); i++)
                    parts += path[i] != '/' && path[i] != '\\' &&
                             (i == 0 || path[i - 1] == '/' || path[i - 1] == '\\');
                EXPECT_EQ(e.depth + 1, parts);
            }
        }
        expect_untouched(b);
    }
}

struct visited {
    std::string path;
    uint64_t offset;
    bool directory;
};

struct visit_log {
    std::vector<visited> entries;
    std::vector<std::string> directories; // the path of each depth's directory
};

// The path of each listed entry, from the names and depths of the walk.
int collect(const fat_entry &e, void *context)
{
    auto &log = *static_cast<visit_log *>(context);
    if (!e.listed)
        return 0;
    log.directories.resize(e.depth + 1);
    const std::string path = log.directories[e.depth] + "/" + e.name;
    if (e.directory) {
        log.directories.resize(e.depth + 2);
        log.directories[e.depth + 1] = path;
    }
    log.entries.push_back({e.directory ? path + "/" : path, e.offset, e.directory});
    return 0;
}

// The paths of a visit, in its order.
std::vector<std::string> paths_of(const visit_log &log)
{
    std::vector<std::string> paths;
    for (const visited &v : log.entries)
        paths.push_back(v.path);
    return paths;
}

// Pre-order, each directory in its on-disk order; every listed entry is
// the one its path finds.
TEST_F(fat_volume_test, visits_the_tree_in_pre_order)
{
    std::vector<std::string> expected = {"/README.TXT",
                                         "/A long file name.txt",
                                         "/lower.txt",
                                         "/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
                                         "/Sub dir/",
                                         "/Sub dir/DEEPER/",
                                         "/Sub dir/DEEPER/X.TXT",
                                         "/MANY/"};
    for (int i = 0; i < 300; i++)
        expected.push_back("/MANY/F" + std::to_string(i) + ".TXT");
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        build_sample(b);
        ASSERT_EQ(open(b), fat_ok);
        EXPECT_EQ(visit_fat_entries(volume, nullptr, nullptr), fat_ok);
        visit_log log;
        ASSERT_EQ(visit_fat_entries(volume, collect, &log), fat_ok);
        std::vector<std::string> paths;
        for (const visited &v : log.entries) {
            paths.push_back(v.path);
            EXPECT_EQ(v.directory, v.path.back() == '/') << v.path;
            fat_entry e = {};
            ASSERT_EQ(find_fat_entry(volume, v.path.c_str(), &e), fat_ok) << v.path;
            EXPECT_EQ(e.offset, v.offset) << v.path;
        }
        EXPECT_EQ(paths, expected);
        expect_untouched(b);
    }
}

// A long name belongs to the 8.3 entry right after its parts, whose
// checksum they carry: an entry between them (a deleted one, or one of
// its own) drops it, whether the walk checks the tree or only visits it.
TEST_F(fat_volume_test, a_long_name_is_dropped_by_any_entry_between_it_and_its_own)
{
    const dirent_bytes own = short_entry({.name = "OLDNAM~1.TXT"});
    struct between_case {
        const char *what;
        std::string between; // the 8.3 name of the entry between
    };
    const between_case cases[] = {
        {"a deleted entry", "\xE5LDNAM~1.TXT"},
        {"an entry of its own", "OTHER.TXT"},
    };
    for (const between_case &c : cases) {
        SCOPED_TRACE(c.what);
        fat_image_builder b({.bits = 32});
        for (const dirent_bytes &part : long_name_entries(u"Old name.txt", own))
            b.add_raw(b.root(), part);
        b.add_raw(b.root(), short_entry({.name = c.between}));
        b.add_raw(b.root(), own);
        ASSERT_EQ(open(b), fat_ok);
        std::vector<std::string> expected = {"/OLDNAM~1.TXT"};
        if (c.between[0] != '\xE5')
            expected.insert(expected.begin(), "/" + c.between);
        visit_log visits;
        ASSERT_EQ(visit_fat_entries(volume, collect, &visits), fat_ok);
        EXPECT_EQ(paths_of(visits), expected);
        // The first of two visits, made as the tree is checked, takes the
        // names' keys: no entry keeps the dropped long name there either.
        std::vector<bool> long_keyed;
        const fat_visitor keyed = [](const fat_entry &e, void *context) {
            static_cast<std::vector<bool> *>(context)->push_back(e.long_keyed);
            return 0;
        };
        const fat_visitor nothing = [](const fat_entry &, void *) { return 0; };
        ASSERT_EQ(visit_fat_entries_twice(volume, keyed, nothing, &long_keyed), fat_ok);
        EXPECT_EQ(long_keyed, std::vector<bool>(expected.size(), false));
    }
}

// A unit just past ASCII (U+0080, U+00E9, U+00FF, U+0100) or at its top
// (U+007F) at each place of a long name of 16 units, which the ASCII runs
// take eight and four at a time: each shows as its UTF-8, the rest as it
// is.
TEST_F(fat_volume_test, a_unit_past_ascii_anywhere_in_a_long_name_shows_as_utf8)
{
    fat_image_builder b({.bits = 16});
    std::vector<std::string> expected;
    int number = 0;
    for (const shown_name &n : names_past_ascii()) {
        b.add(b.root(), {.name = numbered_name("N", number++, ".TXT")}, n.name);
        expected.push_back("/" + n.utf8);
    }
    ASSERT_EQ(open(b), fat_ok);
    visit_log log;
    ASSERT_EQ(visit_fat_entries(volume, collect, &log), fat_ok);
    EXPECT_EQ(paths_of(log), expected);
}

// A FAT32 volume whose FAT is read in more windows than a walk keeps, and
// chains that hop between all of them: a directory whose clusters lie in
// seven parts of the FAT, its files' clusters in others, a file whose
// chain visits every part twice, in an order that no four windows hold,
// and directories whose chains pass the end of a window.
constexpr uint32_t fat_part = 8192; // FAT32 entries in one window of the reader
constexpr int fat_parts = 7;

uint32_t in_part(int part, uint32_t k)
{
    return static_cast<uint32_t>(part) * fat_part + 100 + k;
}

struct hopping_tree {
    std::vector<std::string> paths;
    std::vector<uint64_t> files; // the entries' offsets
    uint32_t scattered_last;     // the scattered file's last cluster
};

hopping_tree build_hopping(fat_image_builder &b)
{
    hopping_tree t;
    const auto dir = b.add_directory(b.root(), {.name = "HOPPING"});
    t.paths.push_back("/HOPPING/");
    uint32_t last = dir.cluster;
    for (const int part : {5, 1, 4, 2, 6, 3}) {
        b.set_fat(last, in_part(part, 0));
        last = in_part(part, 0);
    }
    b.set_fat(last, b.end_of_chain());
    for (uint32_t i = 0; i < 100; i++) {
        const uint32_t cluster = in_part(static_cast<int>(i * 3 % fat_parts), 1 + i);
        b.set_fat(cluster, b.end_of_chain());
        t.files.push_back(
            b.add(dir.cluster, {.name = numbered_name("F", static_cast<int>(i), ".TXT"),
                                .written = stamp_2044,
                                .first_cluster = cluster,
                                .size = 1}));
        t.paths.push_back("/HOPPING/F" + std::to_string(i) + ".TXT");
    }
    uint32_t first = in_part(0, 200), cluster = first;
    for (int round = 1; round <= 2; round++)
        for (const int part : {6, 1, 5, 2, 4, 3, 0}) {
            const uint32_t next = in_part(part, 200 + static_cast<uint32_t>(round));
            b.set_fat(cluster, next);
            cluster = next;
        }
    b.set_fat(cluster, b.end_of_chain());
    t.scattered_last = cluster;
    t.files.push_back(b.add(
        dir.cluster,
        {.name = "SCATTER.BIN", .written = stamp_2044, .first_cluster = first, .size = 15 * 512}));
    t.paths.push_back("/HOPPING/SCATTER.BIN");
    // Two directories whose chains pass the end of a window: straight on,
    // and away to another part and back to the cluster after the end.
    const std::vector<uint32_t> edges[] = {{8189, 8190, 8191, 8192, 8193, 8194, 8195},
                                           {16382, 16383, 40000, 16384, 40001, 16385, 16386}};
    for (int d = 0; d < 2; d++) {
        const auto edge = b.add_directory(b.root(), {.name = numbered_name("EDGE", d, "")});
        const std::string path = "/EDGE" + std::to_string(d) + "/";
        t.paths.push_back(path);
        last = edge.cluster;
        for (const uint32_t next : edges[d]) {
            b.set_fat(last, next);
            last = next;
        }
        b.set_fat(last, b.end_of_chain());
        for (int i = 0; i < 8 * 16 - 2; i++) { // every slot of its eight clusters
            b.add(edge.cluster, {.name = numbered_name("E", i, ".TXT")});
            t.paths.push_back(path + "E" + std::to_string(i) + ".TXT");
        }
    }
    return t;
}

// Each chain is followed to its end, whatever part of the FAT it is in:
// every entry is visited and clamped, and a chain that loops back across
// the parts is damage.
TEST_F(fat_volume_test, follows_chains_that_hop_across_the_whole_fat)
{
    fat_image_builder b({.bits = 32, .clusters = fat_parts * fat_part});
    const hopping_tree t = build_hopping(b);
    ASSERT_EQ(open(b, true), fat_ok);
    visit_log log;
    ASSERT_EQ(visit_fat_entries(volume, collect, &log), fat_ok);
    EXPECT_EQ(paths_of(log), t.paths);

    ASSERT_EQ(clamp_fat_volume(volume, stamp_1994), fat_ok);
    for (const uint64_t at : t.files) {
        const std::vector<uint8_t> raw = image.bytes.read(at, fat_entry_size);
        EXPECT_EQ(raw[fat_dirent::written_date] | raw[fat_dirent::written_date + 1] << 8,
                  stamp_1994.date_word)
            << at;
    }

    b.set_fat(t.scattered_last, in_part(2, 201));
    ASSERT_EQ(open(b), fat_ok);
    EXPECT_EQ(visit_fat_entries(volume, nullptr, nullptr), fat_damaged);
}

int stop_at_third(const fat_entry &, void *context)
{
    return ++*static_cast<int *>(context) == 3 ? -42 : 0;
}

TEST_F(fat_volume_test, a_visitor_ends_the_visit_with_its_result)
{
    fat_image_builder b({.bits = 16});
    build_sample(b);
    ASSERT_EQ(open(b), fat_ok);
    int calls = 0;
    EXPECT_EQ(visit_fat_entries(volume, stop_at_third, &calls), -42);
    EXPECT_EQ(calls, 3);
}

// Two visits, checked once: the first meets every entry in the visit's
// order while the tree is checked, with its names' keys, the second only
// after the check, with its names; a damaged tree or a first's refusal
// reaches no second visit.
struct keyed {
    uint64_t offset;
    uint64_t short_key;
    bool long_keyed;
    uint64_t long_key;
    bool operator==(const keyed &) const = default;
};

std::ostream &operator<<(std::ostream &out, const keyed &k)
{
    return out << k.offset << ": " << std::hex << k.short_key << " " << k.long_keyed << " "
               << k.long_key << std::dec;
}

struct two_visits {
    std::vector<keyed> first, second; // the second's keys of its names
    visit_log named;
    int first_calls = 0;
    int stop_first_at = 0; // that call's result -42
};

int first_of_two(const fat_entry &e, void *context)
{
    auto &t = *static_cast<two_visits *>(context);
    EXPECT_TRUE(t.second.empty()) << "a first visit after the second began";
    EXPECT_EQ(e.name, nullptr) << "the first visit names nothing";
    if (++t.first_calls == t.stop_first_at)
        return -42;
    t.first.push_back({e.offset, e.short_key, e.long_keyed, e.long_keyed ? e.long_key : 0});
    return 0;
}

// The keys of the names as the entry shows them, which the first visit's
// must be, however it came to them.
int second_of_two(const fat_entry &e, void *context)
{
    auto &t = *static_cast<two_visits *>(context);
    keyed k = {e.offset, shown_name_key(e.short_name, static_cast<size_t>(e.short_name_length)),
               e.name != e.short_name, 0};
    if (e.raw[fat_dirent::attributes] & fat_attr_volume) {
        char label[fat_name_size];
        k.short_key = shown_name_key(label, static_cast<size_t>(label_name_of(e.raw, label)));
        k.long_keyed = false;
    }
    if (k.long_keyed)
        k.long_key = shown_name_key(e.name, static_cast<size_t>(e.name_length));
    t.second.push_back(k);
    return collect(e, &t.named);
}

// Names for the keys' ways to them: 8.3 names with stems and extensions
// of every length, lower-case flags, a stored 0xE5 and bytes past ASCII;
// long names that end at a word of units or inside one, fill their last
// entry, carry a unit past ASCII anywhere, or end with 0xFFFF.
void add_key_traps(fat_image_builder &b)
{
    const uint32_t root = b.root();
    const char *stems[] = {"A", "AB", "ABC", "ABCD", "ABCDE", "ABCDEF", "ABCDEFG", "ABCDEFGH"};
    const char *extensions[] = {"", ".X", ".XY", ".XYZ"};
    for (const char *stem : stems)
        for (const char *extension : extensions)
            b.add(root, {.name = std::string(stem) + extension});
    b.add(root, {.name = "MIXED.CAS", .case_flags = fat_case_lower_name});
    b.add(root, {.name = "EXT.LOW", .case_flags = fat_case_lower_extension});
    b.add(root, {.name = "\x05LOST.TXT"});
    b.add(root, {.name = "CAF\x82.TXT"});
    b.add(root, {.name = "NOEXT"}, u"exactly8");
    int number = 0;
    for (size_t length = 1; length <= 27; length++) {
        std::u16string name;
        for (size_t i = 0; i < length; i++)
            name += static_cast<char16_t>(u'a' + i % 26);
        b.add(root, {.name = numbered_name("L", number++, ".TXT")}, name);
    }
    for (const shown_name &n : names_past_ascii())
        b.add(root, {.name = numbered_name("P", number++, ".TXT")}, n.name);
    const fat_entry_fields ffff = {.name = "FFFF.TXT"};
    const dirent_bytes entry = short_entry(ffff);
    std::vector<dirent_bytes> parts = long_name_entries(u"ends with 0xFFFF", entry);
    parts[0][1] = 0xFF; // the first unit of the last part
    parts[0][2] = 0xFF;
    for (const dirent_bytes &part : parts)
        b.add_raw(root, part);
    b.add_raw(root, entry);
}

TEST_F(fat_volume_test, two_visits_meet_every_entry_in_the_visits_order)
{
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        const sample_tree t = build_sample(b);
        ASSERT_EQ(open(b), fat_ok);
        visit_log one;
        ASSERT_EQ(visit_fat_entries(volume, collect, &one), fat_ok);
        two_visits both;
        ASSERT_EQ(visit_fat_entries_twice(volume, first_of_two, second_of_two, &both), fat_ok);
        EXPECT_EQ(both.first, both.second);
        EXPECT_EQ(paths_of(both.named), paths_of(one));

        two_visits stopped;
        stopped.stop_first_at = 3;
        EXPECT_EQ(visit_fat_entries_twice(volume, first_of_two, second_of_two, &stopped), -42);
        EXPECT_EQ(stopped.first_calls, 3);
        EXPECT_TRUE(stopped.second.empty());

        b.set_fat(t.many, 0); // a chain into a free cluster, met after the root's entries
        ASSERT_EQ(open(b), fat_ok);
        two_visits damaged;
        EXPECT_EQ(visit_fat_entries_twice(volume, first_of_two, second_of_two, &damaged),
                  fat_damaged);
        EXPECT_TRUE(damaged.second.empty()) << "the tree is checked before the second";
        expect_untouched(b);
    }
}

// Every way the first visit comes to a key, against the key of the name
// shown; and names that show alike but for ASCII case have one key.
TEST_F(fat_volume_test, the_keys_of_names_are_those_of_the_names_shown)
{
    fat_image_builder b({.bits = 32});
    add_key_traps(b);
    ASSERT_EQ(open(b), fat_ok);
    two_visits both;
    ASSERT_EQ(visit_fat_entries_twice(volume, first_of_two, second_of_two, &both), fat_ok);
    EXPECT_EQ(both.first, both.second);
    EXPECT_EQ(both.first.size(), 32u + 5 + 27 + 80 + 1);
    const std::pair<std::string, std::string> alike[] = {{"README.TXT", "readme.txt"},
                                                         {"Long File Name", "lONG fILE nAME"},
                                                         {"caf\xC3\xA9", "CAF\xC3\xA9"}};
    for (const auto &[a, c] : alike)
        EXPECT_EQ(shown_name_key(a.data(), a.size()), shown_name_key(c.data(), c.size())) << a;
    const std::pair<std::string, std::string> apart[] = {{"abcdefgh", "abcdefgi"},
                                                         {"abcdefgh", "abcdefgh."},
                                                         {"a", "b"},
                                                         {"caf\xC3\xA9", "caf\xC3\xA8"}};
    for (const auto &[a, c] : apart)
        EXPECT_NE(shown_name_key(a.data(), a.size()), shown_name_key(c.data(), c.size())) << a;
}

// Directories whose clusters are not a sound chain: the visit and the
// paths through them are refused as damaged, and nothing is written.
TEST_F(fat_volume_test, refuses_damaged_directories)
{
    struct damage {
        const char *what;
        void (*apply)(fat_image_builder &b, const sample_tree &t);
        const char *path; // a path through the damage
    };
    const damage damages[] = {
        {"a chain into a free cluster",
         [](fat_image_builder &b, const sample_tree &t) { b.set_fat(t.many, 0); },
         "/MANY/F299.TXT"},
        {"a chain past the last cluster",
         [](fat_image_builder &b, const sample_tree &t) {
             b.set_fat(t.many, b.geometry.clusters + 2);
         },
         "/MANY/F299.TXT"},
        {"a chain into cluster 1",
         [](fat_image_builder &b, const sample_tree &t) { b.set_fat(t.many, 1); },
         "/MANY/F299.TXT"},
        {"a chain that loops",
         [](fat_image_builder &b, const sample_tree &t) { b.set_fat(b.fat(t.many), t.many); },
         "/MANY/F299.TXT"},
        {"a subdirectory in cluster 0",
         [](fat_image_builder &b, const sample_tree &t) {
             b.image.put16(t.deeper + fat_dirent::cluster_low, 0);
             b.image.put16(t.deeper + fat_dirent::cluster_high, 0);
         },
         "/Sub dir/DEEPER/X.TXT"},
        {"a subdirectory past the last cluster",
         [](fat_image_builder &b, const sample_tree &t) {
             b.image.put16(t.deeper + fat_dirent::cluster_low, 0xFFFF);
             b.image.put16(t.deeper + fat_dirent::cluster_high, 0x0FFF);
         },
         "/Sub dir/DEEPER/X.TXT"},
    };
    for (const volume_kind &kind : volume_kinds) {
        for (const damage &d : damages) {
            SCOPED_TRACE(std::string(kind.name) + ": " + d.what);
            fat_image_builder b(kind.geometry);
            d.apply(b, build_sample(b));
            ASSERT_EQ(open(b), fat_ok);
            EXPECT_EQ(visit_fat_entries(volume, nullptr, nullptr), fat_damaged);
            visit_log log;
            EXPECT_EQ(visit_fat_entries(volume, collect, &log), fat_damaged);
            EXPECT_TRUE(log.entries.empty()) << "the tree is checked before the first visit";
            fat_entry e = {};
            EXPECT_EQ(find_fat_entry(volume, d.path, &e), fat_damaged);
            EXPECT_EQ(find_fat_entry(volume, "/README.TXT", &e), fat_damaged)
                << "a damaged tree is refused whole, before anything can be written";
            EXPECT_EQ(clamp_fat_volume(volume, stamp_1994), fat_damaged);
            expect_untouched(b);
        }
    }
}

// A FAT32 boot sector must name a data cluster as the root's first, as
// Linux's driver asks; one that does not is no FAT volume.
TEST_F(fat_volume_test, refuses_a_fat32_root_outside_the_volume)
{
    for (const uint32_t root : {0u, 1u, 70002u}) {
        SCOPED_TRACE(root);
        fat_image_builder b({.bits = 32});
        build_sample(b);
        b.image.put32(fat_boot::root_cluster, root);
        EXPECT_EQ(open(b), fat_not_fat);
        expect_untouched(b);
    }
}

// A stamp's fields as they are put into an entry's bytes, written out here
// again so that the test does not lean on the module.
dirent_bytes with_stamps(dirent_bytes raw, const fat_stamps &s)
{
    using namespace fat_dirent;
    const auto put = [&raw](int at, uint16_t word) {
        raw[at] = static_cast<uint8_t>(word);
        raw[at + 1] = static_cast<uint8_t>(word >> 8);
    };
    raw[created_hundredths] = s.created_hundredths;
    put(created_time, s.created.time_word);
    put(created_date, s.created.date_word);
    put(accessed_date, s.accessed_date);
    put(written_time, s.written.time_word);
    put(written_date, s.written.date_word);
    return raw;
}

// Each change writes exactly the bytes of the fields that change, and the
// entry's bytes follow.
TEST_F(fat_volume_test, writes_only_the_stamp_bytes_that_change)
{
    struct change {
        const char *what;
        void (*apply)(fat_stamps &s);
    };
    const change changes[] = {
        {"nothing", [](fat_stamps &) {}},
        {"the written stamp", [](fat_stamps &s) { s.written = stamp_2044; }},
        {"the written time, not its date",
         [](fat_stamps &s) { s.written.time_word = stamp_2044.time_word; }},
        {"the written date's low byte", [](fat_stamps &s) { s.written.date_word ^= 1; }},
        {"the created stamp and hundredths",
         [](fat_stamps &s) {
             s.created = stamp_1994;
             s.created_hundredths = 0;
         }},
        {"the accessed date", [](fat_stamps &s) { s.accessed_date = stamp_1994.date_word; }},
        {"every field",
         [](fat_stamps &s) {
             s = {stamp_2044, stamp_1994, 7, 0xFFFF};
         }},
    };
    for (const volume_kind &kind : volume_kinds) {
        for (const change &c : changes) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            fat_image_builder b(kind.geometry);
            const sample_tree tree = build_sample(b);
            ASSERT_EQ(open(b, true), fat_ok);
            fat_entry e = {};
            ASSERT_EQ(find_fat_entry(volume, "/README.TXT", &e), fat_ok);
            const fat_stamps before = read_entry_stamps(e);
            EXPECT_EQ(number_from_stamp(before.written), number_from_stamp(stamp_1994));
            EXPECT_EQ(number_from_stamp(before.created), number_from_stamp(stamp_2044));
            EXPECT_EQ(before.created_hundredths, 199);
            EXPECT_EQ(before.accessed_date, stamp_2044.date_word);

            fat_stamps wanted = before;
            c.apply(wanted);
            ASSERT_EQ(write_entry_stamps(volume, &e, wanted), fat_ok);
            ASSERT_EQ(sync_fat_volume(volume), fat_ok);

            fat_image_builder expected = b;
            const dirent_bytes raw =
                with_stamps(short_entry({.name = "README.TXT",
                                         .written = stamp_1994,
                                         .created = stamp_2044,
                                         .created_hundredths = 199,
                                         .accessed_date = stamp_2044.date_word}),
                            wanted);
            expected.image.write(tree.readme, raw.data(), raw.size());
            EXPECT_EQ(differing_offsets(image.bytes, expected.image), std::vector<uint64_t>{});
            EXPECT_EQ(bytes_of(e), image.bytes.read(tree.readme, fat_entry_size));
            if (differing_offsets(b.image, expected.image).empty()) {
                EXPECT_EQ(image.writes, 0);
            }
            const fat_stamps after = read_entry_stamps(e);
            EXPECT_EQ(number_from_stamp(after.written), number_from_stamp(wanted.written));
            EXPECT_EQ(number_from_stamp(after.created), number_from_stamp(wanted.created));
            EXPECT_EQ(after.created_hundredths, wanted.created_hundredths);
            EXPECT_EQ(after.accessed_date, wanted.accessed_date);
        }
    }
}

const file_stamp limit = pack(2000, 6, 15, 12, 0, 0);

// An entry of a clamped tree: where it is, and its bytes before and after.
struct clamped_entry {
    uint64_t offset;
    dirent_bytes before, after;
};

// Entries on each side of the clamp's limit, the first in the root, then
// a directory of many whose clusters are not all in a row (a directory
// made between them), so that it is read in two blocks. The entries are
// in the order of the walk.
std::vector<clamped_entry> build_clamp_tree(fat_image_builder &b)
{
    const file_stamp later = stamp_2044;
    const file_stamp next_day = {0, static_cast<uint16_t>(limit.date_word + 1)};
    const file_stamp day_before_late = {pack(1999, 1, 1, 23, 59, 58).time_word,
                                        static_cast<uint16_t>(limit.date_word - 1)};
    const file_stamp two_seconds_on = {static_cast<uint16_t>(limit.time_word + 1), limit.date_word};
    const file_stamp all_ones = {0xFFFF, 0xFFFF};
    struct clamp_case {
        const char *name;
        fat_stamps before, after;
    };
    // clang-format off
    const clamp_case cases[] = {
        {"LATER", {later, later, 199, later.date_word}, {limit, limit, 0, limit.date_word}},
        {"AT", {limit, limit, 150, limit.date_word}, {limit, limit, 150, limit.date_word}},
        {"2SECONDS", {two_seconds_on, two_seconds_on, 5, static_cast<uint16_t>(limit.date_word + 1)},
                     {limit, limit, 0, limit.date_word}},
        // A later time of an earlier day is earlier: date and time are one number.
        {"LATETIME", {day_before_late, day_before_late, 77, day_before_late.date_word},
                     {day_before_late, day_before_late, 77, day_before_late.date_word}},
        {"NEXTDAY", {next_day, next_day, 1, next_day.date_word}, {limit, limit, 0, limit.date_word}},
        {"CREATED", {stamp_1994, later, 99, 0}, {stamp_1994, limit, 0, 0}},
        {"ONES", {all_ones, {}, 0, 0xFFFF}, {limit, {}, 0, limit.date_word}},
    };
    // clang-format on
    std::vector<clamped_entry> entries;
    const uint32_t root = b.root();
    for (const clamp_case &c : cases) {
        fat_entry_fields fields = {.name = std::string(c.name) + ".TXT",
                                   .written = c.before.written,
                                   .created = c.before.created,
                                   .created_hundredths = c.before.created_hundredths,
                                   .accessed_date = c.before.accessed_date};
        const dirent_bytes raw = short_entry(fields);
        entries.push_back({b.add(root, fields), raw, with_stamps(raw, c.after)});
    }
    b.add(root, {.name = "\xE5"
                         "ELETED.TXT",
                 .written = later}); // not visited: stays
    const uint32_t many = b.add_directory(root, {.name = "MANY"}).cluster;
    for (int i = 0; i < 300; i++) {
        if (i == 100)
            b.add_directory(root, {.name = "GAP"});
        const fat_entry_fields fields = {.name = numbered_name("F", i, ".TXT"),
                                         .written = later,
                                         .created = later,
                                         .created_hundredths = 50};
        const dirent_bytes raw = short_entry(fields);
        entries.push_back({b.add(many, fields), raw, with_stamps(raw, {limit, limit, 0, 0})});
    }
    return entries;
}

// Every stamp later than the limit comes down to it, and nothing else
// changes; one write for each directory block with changes (the root's,
// and the two of MANY); a second clamp writes nothing.
TEST_F(fat_volume_test, clamps_each_stamp_later_than_the_limit)
{
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        const std::vector<clamped_entry> entries = build_clamp_tree(b);
        fat_image_builder expected = b;
        for (const clamped_entry &e : entries)
            expected.image.write(e.offset, e.after.data(), e.after.size());
        ASSERT_EQ(open(b, true), fat_ok);
        ASSERT_EQ(clamp_fat_volume(volume, limit), fat_ok);
        EXPECT_EQ(differing_offsets(image.bytes, expected.image), std::vector<uint64_t>{});
        EXPECT_EQ(image.writes, 3);
        image.writes = 0;
        ASSERT_EQ(clamp_fat_volume(volume, limit), fat_ok);
        EXPECT_EQ(image.writes, 0) << "a clamped tree is written again";
    }
}

// A clamp that fails at its Nth write has written the blocks before it:
// the entries already clamped are the first ones of the walk, each entry
// is all old or all new, and a second clamp completes it.
TEST_F(fat_volume_test, a_failing_clamp_leaves_whole_entries_clamped_in_walk_order)
{
    for (const volume_kind &kind : volume_kinds) {
        fat_image_builder b(kind.geometry);
        const std::vector<clamped_entry> entries = build_clamp_tree(b);
        fat_image_builder expected = b;
        for (const clamped_entry &e : entries)
            expected.image.write(e.offset, e.after.data(), e.after.size());
        size_t clamped_before = 0; // by the clamp whose write n - 1 failed
        for (int n = 1;; n++) {
            SCOPED_TRACE(testing::Message() << kind.name << ", write " << n << " fails");
            ASSERT_EQ(open(b, true), fat_ok);
            image.fail_write = n;
            const int result = clamp_fat_volume(volume, limit);
            if (image.writes < n) {
                EXPECT_EQ(result, fat_ok);
                EXPECT_EQ(n, 4) << "one write for each of the three blocks";
                break;
            }
            EXPECT_EQ(result, fat_write_failed);
            EXPECT_EQ(image.writes, n) << "no write after the failing one";
            // Of the entries that change, those new must be the first ones.
            size_t changing = 0, clamped = 0;
            for (const clamped_entry &e : entries) {
                if (e.before == e.after)
                    continue;
                const std::vector<uint8_t> now = image.bytes.read(e.offset, fat_entry_size);
                const bool old = now == std::vector<uint8_t>(e.before.begin(), e.before.end());
                const bool new_ = now == std::vector<uint8_t>(e.after.begin(), e.after.end());
                EXPECT_TRUE(old || new_) << "a torn entry at " << e.offset;
                if (new_) {
                    EXPECT_EQ(clamped, changing) << "clamped out of walk order at " << e.offset;
                    clamped++;
                }
                changing++;
            }
            if (n > 1) {
                EXPECT_GT(clamped, clamped_before) << "the write before the failing one is lost";
            }
            EXPECT_LT(clamped, changing);
            clamped_before = clamped;
            image.fail_write = 0;
            ASSERT_EQ(clamp_fat_volume(volume, limit), fat_ok);
            EXPECT_EQ(differing_offsets(image.bytes, expected.image), std::vector<uint64_t>{});
        }
    }
}

// A read that fails once a clamp has written blocks leaves it partial: it
// is reported as that, never as a refusal that changed nothing; before the
// first write it is a refusal, and the image is untouched.
TEST_F(fat_volume_test, a_clamp_whose_read_fails_after_writing_says_it_is_partial)
{
    fat_image_builder b({.bits = 16});
    build_clamp_tree(b);
    bool part_way = false;
    for (int n = 1;; n++) {
        SCOPED_TRACE(testing::Message() << "read " << n << " fails");
        ASSERT_EQ(open(b, true), fat_ok);
        const int reads_to_open = image.reads;
        image.fail_read = reads_to_open + n;
        const int result = clamp_fat_volume(volume, limit);
        if (image.reads < reads_to_open + n) {
            EXPECT_EQ(result, fat_ok);
            break;
        }
        if (image.writes == 0) {
            EXPECT_LT(result, 0);
            EXPECT_NE(result, fat_failed_part_way);
            expect_untouched(b);
        } else {
            EXPECT_EQ(result, fat_failed_part_way);
            part_way = true;
        }
    }
    EXPECT_TRUE(part_way) << "no read failed after a write";
}

// Whichever write of the image fails, the module reports it; a failing
// sync too.
TEST_F(fat_volume_test, reports_every_failing_write_and_sync)
{
    fat_image_builder b({.bits = 32});
    build_sample(b);
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(open(b, true), fat_ok);
        image.fail_write = n;
        fat_entry e = {};
        ASSERT_EQ(find_fat_entry(volume, "/Sub dir/DEEPER/X.TXT", &e), fat_ok);
        const int result = write_entry_stamps(volume, &e, {stamp_2044, stamp_2044, 100, 0xFFFF});
        if (image.writes < n) {
            EXPECT_EQ(result, fat_ok);
            EXPECT_GT(n, 1) << "the change was written";
            break;
        }
        EXPECT_EQ(result, fat_write_failed);
    }
    ASSERT_EQ(open(b, true), fat_ok);
    image.fail_sync = 1;
    EXPECT_EQ(sync_fat_volume(volume), fat_write_failed);
    EXPECT_EQ(sync_fat_volume(volume), fat_ok);
}

// Whichever read of the image fails, opening or walking reports a failure
// and writes nothing.
TEST_F(fat_volume_test, fails_on_every_failing_read)
{
    for (const volume_kind &kind : volume_kinds) {
        SCOPED_TRACE(kind.name);
        fat_image_builder b(kind.geometry);
        build_sample(b);
        for (int n = 1;; n++) {
            SCOPED_TRACE(n);
            close();
            image = memory_image{};
            image.bytes = b.image;
            image.fail_read = n;
            add_memory_image("disk.img", &image);
            const std::string name = b.geometry.start == 0
                                         ? "disk.img"
                                         : "disk.img@@" + std::to_string(b.geometry.start);
            sys_error error = {};
            int result = open_fat_volume(name.c_str(), true, &volume, &error);
            is_open = result == fat_ok;
            if (is_open)
                result = visit_fat_entries(volume, nullptr, nullptr);
            if (image.reads < n) {
                EXPECT_EQ(result, fat_ok);
                break;
            }
            EXPECT_LT(result, 0);
            expect_untouched(b);
        }
    }
}

} // namespace
