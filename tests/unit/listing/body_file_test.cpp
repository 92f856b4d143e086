// Body-file lines as fls -m writes them, and the moments of FAT's stored
// words: the test's console keeps what the listing writes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "listing/body_file.h"
#include "sys/console.h"

namespace
{

std::string written;

std::string line_of(const body_entry &entry)
{
    written.clear();
    listing out;
    begin_listing(&out);
    add_body_line(&out, entry);
    EXPECT_TRUE(finish_listing(&out));
    return written;
}

body_entry entry_named(const char *name)
{
    body_entry e{};
    e.name = name;
    e.name_length = strlen(name);
    e.type = 'r';
    e.mode = 0777;
    return e;
}

} // namespace

int write_text(stream, const char *text, size_t length) noexcept
{
    written.append(text, length);
    return 0;
}

int write_line(stream, const char *const[], int) noexcept
{
    return -1;
}

TEST(body_file, lines_as_fls_writes_them)
{
    body_entry file = entry_named("DIR/FILE.TXT");
    file.inode = 7;
    file.size = 12345;
    file.accessed = 1799020800;
    file.written = 1799064050;
    file.created = 1799064051;
    EXPECT_EQ(line_of(file), "0|/DIR/FILE.TXT|7|r/rrwxrwxrwx|0|0|12345|1799020800|1799064050|0|"
                             "1799064051\n");

    body_entry dir = entry_named("/usr/share/");
    dir.type = 'd';
    dir.mode = 0755;
    dir.uid = 1000;
    dir.gid = 100;
    dir.size = 4096;
    dir.written = -1;
    EXPECT_EQ(line_of(dir), "0|/usr/share|0|d/drwxr-xr-x|1000|100|4096|0|-1|0|0\n");

    // The tree's top, and names that would break a line or a field.
    body_entry top = entry_named("/");
    top.type = 'd';
    top.mode = 0700;
    EXPECT_EQ(line_of(top), "0|/|0|d/drwx------|0|0|0|0|0|0|0\n");
    EXPECT_EQ(line_of(entry_named("a|b||c")),
              "0|/a\\174b\\174\\174c|0|r/rrwxrwxrwx|0|0|0|0|0|0|0\n");
    EXPECT_EQ(line_of(entry_named("x\\ny")), "0|/x\\ny|0|r/rrwxrwxrwx|0|0|0|0|0|0|0\n");

    // Numbers of every width, past 32 bits and to the ends of their types.
    body_entry wide = entry_named("w");
    wide.inode = UINT64_MAX;
    wide.uid = 4294967295u;
    wide.gid = 4294967296u;
    wide.size = 9999999999u;
    wide.accessed = 999999999;
    wide.written = 10000000000;
    wide.changed = INT64_MIN;
    wide.created = INT64_MAX;
    EXPECT_EQ(line_of(wide), "0|/w|18446744073709551615|r/rrwxrwxrwx|4294967295|4294967296|"
                             "9999999999|999999999|10000000000|-9223372036854775808|"
                             "9223372036854775807\n");
}

TEST(body_file, fat_attributes_as_modes)
{
    EXPECT_EQ(body_fat_mode(0x00), 0777u);
    EXPECT_EQ(body_fat_mode(0x20), 0777u);
    EXPECT_EQ(body_fat_mode(0x01), 0333u); // read-only: r-wx-wx-wx, as fls shows it
    EXPECT_EQ(body_fat_mode(0x02), 0555u); // hidden: the write bits go
    EXPECT_EQ(body_fat_mode(0x03), 0111u);
}

TEST(body_file, fat_words_as_utc_seconds)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const file_stamp noon{0x6000, 0x1C21}; // 1994-01-01 12:00:00
    int64_t s = 0;
    ASSERT_TRUE(body_local_time(noon, 0, &s));
    EXPECT_EQ(s, 757425600);
    ASSERT_TRUE(body_local_time(noon, 99, &s));
    EXPECT_EQ(s, 757425600);
    ASSERT_TRUE(body_local_time(noon, 100, &s)); // a byte of 100 to 199 is one more second
    EXPECT_EQ(s, 757425601);
    ASSERT_TRUE(body_local_time(noon, 199, &s));
    EXPECT_EQ(s, 757425601);
    EXPECT_FALSE(body_local_time(noon, 200, &s));
    EXPECT_FALSE(body_local_time(file_stamp{0x6000, 0x1C20}, 0, &s)); // day 0
    EXPECT_FALSE(body_local_time(file_stamp{0xC000, 0x1C21}, 0, &s)); // hour 24
    ASSERT_TRUE(body_local_date(0x1C21, &s));
    EXPECT_EQ(s, 757382400);
    ASSERT_TRUE(body_time_at_offset(noon, 150, 3600, &s));
    EXPECT_EQ(s, 757425600 - 3600 + 1);

    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_TRUE(body_local_time(noon, 0, &s));
    EXPECT_EQ(s, 757425600 - 3600);
    ASSERT_TRUE(body_local_date(0x1C21, &s));
    EXPECT_EQ(s, 757382400 - 3600);
}
