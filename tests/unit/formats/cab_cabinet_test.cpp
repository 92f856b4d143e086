// The cabinet module on built cabinets in memory: the records it finds,
// which reserve it takes for a signature, and the pieces its writes take.
#include <gtest/gtest.h>

#include <string>

#include "cab_builder.h"
#include "formats/cab/cab_cabinet.h"
#include "memory_image.h"

namespace
{

// Registers the bytes as test.cab and keeps the cabinet open for the life of the object. The image
// is registered by its address and under one name, so an object must stay where it is and be gone
// before the next is made.
struct opened_cabinet {
    memory_image image;
    cab_cabinet cabinet = {};
    cab_result result = cab_ok;

    explicit opened_cabinet(const std::string &bytes)
    {
        image.bytes.write(0, bytes.data(), bytes.size());
        image.bytes.size = bytes.size();
        add_memory_image("test.cab", &image);
        sys_error error;
        result = open_cab_cabinet("test.cab", true, &cabinet, &error);
    }
    ~opened_cabinet()
    {
        // A cabinet that failed to open is not closed; one that opened is closed while its image
        // is still registered.
        if (result == cab_ok)
            close_cab_cabinet(&cabinet);
        remove_memory_image("test.cab");
    }
};

TEST(cab_cabinet, finds_every_record_as_built)
{
    // The reserves and the neighbouring cabinets' names lie between the fixed header and the
    // records, so they shift the offsets checked below. The folders 0xFFFD and 0xFFFF are numbers
    // the format keeps for members continued from another cabinet.
    const cab_plan s = {.members = {{"one", 0x1111, 0x2222, 0xFFFD, 0x21},
                                    {"dir\\two", 0x3333, 0x4444, 1, 0xA0},
                                    {"", 0x5555, 0x6666, 0xFFFF}},
                        .folders = 2,
                        .header_reserve = "reserve",
                        .folder_reserve = 3,
                        .previous_cabinet = "a.cab",
                        .previous_disk = "A",
                        .next_cabinet = "",
                        .next_disk = ""};
    const cab_built built = build_cabinet(s);
    opened_cabinet c(built.bytes);
    ASSERT_EQ(c.result, cab_ok);
    ASSERT_EQ(c.cabinet.member_count, 3);
    for (uint16_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const cab_entry e = cab_member_at(c.cabinet, i);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.name), e.name_length),
                  s.members[i].name);
        EXPECT_EQ(c.cabinet.members_offset + c.cabinet.record_at[i], built.records[i]);
        EXPECT_EQ(e.folder, s.members[i].folder);
        EXPECT_EQ(e.attributes, s.members[i].attributes);
        EXPECT_EQ(e.stamp.date_word, s.members[i].date_word);
        EXPECT_EQ(e.stamp.time_word, s.members[i].time_word);
    }
    uint16_t index = 9;
    // The member was built with a backslash and is found with a slash; its last part alone is not
    // enough.
    EXPECT_EQ(find_cab_member(c.cabinet, "dir/two", 7, &index), cab_ok);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(find_cab_member(c.cabinet, "two", 3, &index), cab_no_such_member);
}

// Only a 20-byte header reserve that points at a signature at the stated
// size counts as one.
TEST(cab_cabinet, a_signature_is_the_reserve_that_points_past_the_stated_size)
{
    const struct {
        const char *name;
        size_t reserve;
        int offset_from_size; // the offset field against the stated size
        uint32_t length;
        bool is_signed;
    } cases[] = {
        {"as signing tools write it", 20, 0, 1416, true},
        {"no length", 20, 0, 0, false},
        {"pointing elsewhere", 20, -4, 1416, false},
        {"another size of reserve", 24, 0, 1416, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        cab_plan s;
        s.members = {{"a"}};
        s.header_reserve = std::string(k.reserve, '\0');
        std::string bytes = build_cabinet(s).bytes;
        // An offset of -4 becomes a large unsigned number, and the sum wraps round to four less
        // than the size.
        const uint32_t stated = static_cast<uint32_t>(bytes.size()) + k.offset_from_size;
        for (int i = 0; i < 4; i++) {
            // The header reserve begins at byte 40, after 36 fixed bytes and 4 bytes of reserve
            // sizes. Both fields go in low byte first: 1416, or 0x588, as 0x88, 0x05, 0, 0.
            bytes[40 + 4 + i] = static_cast<char>(stated >> (8 * i));
            bytes[40 + 8 + i] = static_cast<char>(k.length >> (8 * i));
        }
        opened_cabinet c(bytes);
        ASSERT_EQ(c.result, cab_ok);
        EXPECT_EQ(check_cab_writes(c.cabinet), k.is_signed ? cab_signed : cab_ok);
    }
}

// Near changed records go out in one write, far ones apart; whichever
// write fails, each record's four bytes are old or new.
TEST(cab_cabinet, writes_never_split_a_record)
{
    cab_plan s;
    for (int i = 0; i < 3000; i++) // 20 bytes apart, then 120 bytes
        s.members.push_back({(i < 2000 ? "" : std::string(100, 'x')) + std::to_string(i % 10),
                             static_cast<uint16_t>(i % 100 == 0 ? 0x5A21 : 0x2021)});
    const std::string bytes = build_cabinet(s).bytes;
    // 0 lets every write pass, 1 to 10 fail that write, and 11 names a write that is never
    // reached, so the change succeeds.
    for (int fail = 0; fail <= 11; fail++) {
        SCOPED_TRACE(fail);
        opened_cabinet c(bytes);
        ASSERT_EQ(c.result, cab_ok);
        c.image.fail_write = fail;
        const cab_result r = clamp_cab_cabinet(&c.cabinet, {0, 0x4021});
        // Every 100th record changes: 1,800 bytes apart, then 11,700.
        if (fail == 0) {
            EXPECT_EQ(r, cab_ok);
            // Thirty records change: 0, 100 and so on up to 2900. The 21 up to record 2000 share a
            // write and the nine from 2100 on take one each, 1 + 9.
            EXPECT_EQ(c.image.writes, 10); // the first 2,100 records, then each later one
        } else {
            EXPECT_EQ(r, fail <= 10 ? cab_write_failed : cab_ok);
        }
        for (uint32_t i = 0; i < 3000; i++) {
            // The date word is at byte 10 of a record, after the size, the offset and the folder
            // (4 + 4 + 2), with the time word right behind it.
            const uint64_t at = c.cabinet.members_offset + c.cabinet.record_at[i] + 10;
            const std::vector<uint8_t> words = c.image.bytes.read(at, 4);
            const uint32_t date = words[0] | words[1] << 8, time = words[2] | words[3] << 8;
            // A new date with an old time, or the reverse, would be a split record. After a
            // failure either whole pair is right, as earlier writes may have landed.
            EXPECT_TRUE((date == 0x4021 || date == s.members[i].date_word) &&
                        time == (date == 0x4021 ? 0 : 0x6000))
                << i;
        }
    }
}

} // namespace
