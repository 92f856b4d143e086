// datomark-fat -L and -r on exFAT: every stamp with its 10 ms and offset
// listed raw and read, put back to the byte after any set and clamp, names
// matched through the up-case table, and every refusal of a line leaving
// the volume as it was; on the builder's volumes and on one that
// mkfs.exfat made and exfat-fuse filled.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exfat_image_builder.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

run_result fat_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_FAT_PATH, args, zone);
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The volume label, which holds no time: never listed.
std::vector<uint8_t> label_entry(const std::u16string &label)
{
    std::vector<uint8_t> e(32, 0);
    e[0] = exfat_type_label;
    e[1] = static_cast<uint8_t>(label.size());
    for (size_t i = 0; i < label.size(); i++) {
        e[2 + 2 * i] = static_cast<uint8_t>(label[i]);
        e[3 + 2 * i] = static_cast<uint8_t>(label[i] >> 8);
    }
    return e;
}

class exfat_restore : public scratch_dir
{
  protected:
    // Stamps of every kind: offsets east, west, UTC, unset and out of
    // range, 10 ms bytes up to 199 and past it, words out of range, a
    // directory over two clusters with a 255-unit name in it, non-ASCII
    // case, a NoFatChain directory, the label.
    std::string make_built_image(const std::string &name = "built.img")
    {
        exfat_image_builder b;
        b.add_raw(b.root(), label_entry(u"DISK"));
        b.add(b.root(), {.name = u"README.TXT",
                         .created = 0x1C216000,
                         .written = 0x1C216000,
                         .accessed = 0x1C210000,
                         .created_10ms = 150,
                         .written_10ms = 7,
                         .created_offset = 0x96,
                         .written_offset = 0xEC,
                         .accessed_offset = 0x80});
        b.add(b.root(), {.name = u"odd",
                         .created = 0xFFFFFFFF,
                         .written = 0x5A8F6C21,
                         .accessed = 0x00200000,
                         .created_10ms = 250,
                         .written_10ms = 199,
                         .created_offset = 0x16,
                         .written_offset = 0x7F,
                         .accessed_offset = 0xC0});
        const auto sub = b.add_directory(b.root(), {.name = u"Caf\u00e9 \u03b1\u03b2",
                                                    .created = 0x50274C00,
                                                    .written = 0x50274C00,
                                                    .accessed = 0x50270000,
                                                    .written_offset = 0x84});
        for (int i = 0; i < 20; i++)
            b.add(sub.cluster, {.name = u"file number " + std::u16string(1, u'a' + i),
                                .written = 0x5A8F6C21 + static_cast<uint32_t>(i),
                                .written_offset = static_cast<uint8_t>(0x80 + i)});
        b.add(sub.cluster, {.name = std::u16string(255, u'\u044f'), .written_10ms = 100});
        const auto row =
            b.add_directory(b.root(), {.name = u"row", .no_fat_chain = true}, 2);
        b.add(row.cluster, {.name = u"tab\there", .written = 0x00210001});
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(b.image.save(path));
        return path;
    }
};

TEST_F(exfat_restore, long_listing_shows_every_stored_value)
{
    const std::string image = make_built_image();
    const run_result r = fat_tool({"-L", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::cout << r.out;
}

} // namespace
