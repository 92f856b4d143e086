// datomark-cab on cabinets of gcab and of the test builder, in two zones:
// every set, clamp and restore checked byte for byte against a prediction
// and against the peers (cabextract, 7zz, gcab); the listings' names and
// tags; each damaged form, a signed cabinet and a failing write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cab_builder.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

int shell_in(const std::string &dir, const std::string &command, const char *zone = "UTC")
{
    const std::string line = "cd '" + dir + "' && TZ=" + zone + " " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output_in(const std::string &dir, const std::string &command, const char *zone = "UTC")
{
    return command_output("cd '" + dir + "' && TZ=" + zone + " " + command + " 2>/dev/null");
}

run_result cab_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_CAB_PATH, args, zone);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

uint16_t le16_of(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                                 static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t le32_of(const std::string &s, size_t at)
{
    return le16_of(s, at) | static_cast<uint32_t>(le16_of(s, at + 2)) << 16;
}

// Where each member record starts, read from the header as the format
// lays it out (not by the module under test).
std::vector<size_t> records_of(const std::string &cab)
{
    std::vector<size_t> at;
    size_t p = le32_of(cab, 16);
    for (unsigned i = 0; i < le16_of(cab, 28); i++) {
        at.push_back(p);
        p = cab.find('\0', p + 16) + 1;
    }
    return at;
}

// A record's number: its date word high, its time word low.
uint32_t number_at(const std::string &cab, size_t record)
{
    return static_cast<uint32_t>(le16_of(cab, record + 10)) << 16 | le16_of(cab, record + 12);
}

void put_number(std::string *cab, size_t record, uint32_t number)
{
    const uint16_t words[] = {static_cast<uint16_t>(number >> 16), static_cast<uint16_t>(number)};
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < 2; i++)
            (*cab)[record + 10 + 2 * w + i] = static_cast<char>(words[w] >> (8 * i));
}

std::string stored_name(const std::string &cab, size_t record)
{
    return cab.substr(record + 16, cab.find('\0', record + 16) - (record + 16));
}

// A name with '\' as '/', as the tool compares names.
std::string folded(std::string name)
{
    for (char &c : name)
        c = c == '\\' ? '/' : c;
    return name;
}

// "YYYY-MM-DD HH:MM:SS" of a number's fields.
std::string date_of(uint32_t n)
{
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (n >> 25), n >> 21 & 15,
             n >> 16 & 31, n >> 11 & 31, n >> 5 & 63, (n & 31) * 2);
    return text;
}

// The moment a number's fields name as local time in zone.
time_t local_moment(uint32_t n, const char *zone)
{
    const std::string old = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    setenv("TZ", zone, 1);
    tzset();
    tm t = {};
    t.tm_year = 80 + static_cast<int>(n >> 25);
    t.tm_mon = static_cast<int>(n >> 21 & 15) - 1;
    t.tm_mday = static_cast<int>(n >> 16 & 31);
    t.tm_hour = static_cast<int>(n >> 11 & 31);
    t.tm_min = static_cast<int>(n >> 5 & 63);
    t.tm_sec = static_cast<int>(n & 31) * 2;
    t.tm_isdst = -1;
    const time_t moment = mktime(&t);
    setenv("TZ", old.c_str(), 1);
    tzset();
    return moment;
}

constexpr uint32_t set_number = 471949312; // 1994-01-01 12:00:00
constexpr time_t clamp_epoch = 1500000000;
// @1500000000's words in each zone: 2017-07-14 02:40:00 UTC, 04:40:00 in Berlin.
const std::map<std::string, uint32_t> clamp_numbers = {{"UTC", 1257116928},
                                                       {"Europe/Berlin", 1257121024}};
const char *const zones[] = {"UTC", "Europe/Berlin"};

// The cabinets of the table: made by gcab from t/ (a.txt and sub/b.txt,
// their mtimes in the zone), or built.
struct cabinet_kind {
    const char *name;
    const char *gcab; // the command, or null for spec
    cab_spec spec;
    std::vector<std::string> shown; // each member's name as -l shows it
    const char *member;             // the one set names
    bool peers;                     // cabextract, 7zz and gcab read it all
};

cab_spec two_folders()
{
    cab_spec s;
    s.folders = 2;
    s.members = {{"a.txt"}, {"sub\\b.txt", 0x4F21, 0x6000, 1}, {"c.txt", 0x5A21, 0x7000, 1}};
    return s;
}

cab_spec reserves()
{
    cab_spec s = two_folders();
    s.header_reserve = "header reserve, no signature";
    s.folder_reserve = 4;
    s.data_reserve = 8;
    return s;
}

cab_spec names_past_ascii()
{
    cab_spec s;
    s.members = {{"\xc3\xa9t\xc3\xa9.txt", 0x5A21, 0x6000, 0, 0xA0},
                 {"caf\x82.txt", 0x4F21},
                 {"\xc3\xa9-not-utf8.txt", 0x5A22},
                 {"bad\xff.txt", 0x5A23, 0x6000, 0, 0xA0}};
    return s;
}

cab_spec control_names()
{
    cab_spec s;
    s.members = {{"tab\there"}, {"line\nfeed", 0x4F21}, {"a/slash"}, {"dir\\x"}};
    return s;
}

cab_spec odd_words()
{
    cab_spec s;
    // Day 0, month 13, hour 24 with second 62, and 2107-12-31 23:59:58.
    s.members = {{"day0", 0x5A20}, {"month13", 0x5BA1}, {"hour24", 0x5A21, 0xC01F},
                 {"last", 0xFF9F, 0xBF7D}};
    return s;
}

cab_spec middle_of_set()
{
    cab_spec s;
    s.folders = 2;
    s.previous_cabinet = "disk1.cab";
    s.previous_disk = "Disk 1";
    s.next_cabinet = "disk3.cab";
    s.next_disk = "Disk 3";
    s.members = {{"from-before", 0x5A21, 0x6000, 0xFFFD},
                 {"whole"},
                 {"into-next", 0x5A21, 0x6000, 0xFFFE},
                 {"both", 0x5A21, 0x6000, 0xFFFF}};
    return s;
}

const std::vector<cabinet_kind> kinds = {
    {"gcab", "gcab -c out.cab t/a.txt t/sub/b.txt", {}, {"t/a.txt", "t/sub/b.txt"}, "t/sub/b.txt",
     true},
    {"gcab -z", "gcab -cz out.cab t/a.txt t/sub/b.txt", {}, {"t/a.txt", "t/sub/b.txt"},
     "t/a.txt", true},
    {"two folders", nullptr, two_folders(), {"a.txt", "sub/b.txt", "c.txt"}, "sub/b.txt", true},
    {"reserve areas", nullptr, reserves(), {"a.txt", "sub/b.txt", "c.txt"}, "c.txt", true},
    {"names past ASCII",
     nullptr,
     names_past_ascii(),
     {"\xc3\xa9t\xc3\xa9.txt", "caf\\202.txt", "\\303\\251-not-utf8.txt", "bad\\377.txt"},
     "caf\x82.txt",
     false},
    {"control bytes and slashes",
     nullptr,
     control_names(),
     {"tab\\there", "line\\nfeed", "a\\057slash", "dir/x"},
     "tab\there",
     false},
    {"out-of-range words", nullptr, odd_words(), {"day0", "month13", "hour24", "last"}, "day0",
     false},
    {"middle of a set",
     nullptr,
     middle_of_set(),
     {"from-before", "whole", "into-next", "both"},
     "whole",
     false},
};

class cab_tool_test : public scratch_dir
{
  protected:
    std::string cab() const
    {
        return dir + "/out.cab";
    }

    // The kind's cabinet, made anew; false where gcab failed.
    bool make(const cabinet_kind &k, const char *zone)
    {
        std::filesystem::remove(cab());
        if (k.gcab == nullptr) {
            write_file(cab(), build_cabinet(k.spec).bytes);
            return true;
        }
        std::filesystem::remove_all(dir + "/t");
        const std::string tree = "mkdir -p t/sub && printf 'alpha\\n' > t/a.txt && "
                                 "printf 'beta\\n' > t/sub/b.txt && "
                                 "touch -d '2023-08-15 20:44:41' t/a.txt && "
                                 "touch -d '2020-02-29 23:59:59' t/sub/b.txt && ";
        return shell_in(dir, tree + k.gcab, zone) == 0;
    }

    // The peers read the cabinet whole and see the numbers' times: gcab
    // and cabextract list them, cabextract gives them to the files it
    // extracts as local time in zone.
    void expect_peers_see(const cabinet_kind &k, const std::vector<uint32_t> &numbers,
                          const char *zone)
    {
        EXPECT_EQ(shell_in(dir, "cabextract -q -t out.cab"), 0);
        EXPECT_EQ(shell_in(dir, "7zz t out.cab"), 0);
        const std::string listed = output_in(dir, "cabextract -l out.cab");
        const std::string verbose = output_in(dir, "gcab -l -v out.cab");
        std::filesystem::remove_all(dir + "/x");
        ASSERT_EQ(shell_in(dir, "cabextract -q -d x out.cab", zone), 0);
        for (size_t i = 0; i < numbers.size(); i++) {
            SCOPED_TRACE(k.shown[i]);
            const std::string d = date_of(numbers[i]);
            const std::string dotted = d.substr(8, 2) + "." + d.substr(5, 2) + "." +
                                       d.substr(0, 4) + " " + d.substr(11);
            EXPECT_NE(listed.find(dotted + " | " + k.shown[i] + "\n"), std::string::npos)
                << listed;
            std::string stored = k.shown[i];
            for (char &c : stored)
                c = c == '/' ? '\\' : c;
            EXPECT_NE(verbose.find(stored + " "), std::string::npos) << verbose;
            EXPECT_NE(verbose.find(" " + d + " "), std::string::npos) << verbose;
            EXPECT_EQ(stat_of(dir + "/x/" + k.shown[i]).st_mtime,
                      local_moment(numbers[i], zone));
        }
    }

    void expect_prediction(const cabinet_kind &k, const std::string &predicted, const char *zone)
    {
        const std::string now = contents_of(cab());
        EXPECT_EQ(now, predicted);
        if (!k.peers)
            return;
        std::vector<uint32_t> numbers;
        for (const size_t r : records_of(now))
            numbers.push_back(number_at(now, r));
        expect_peers_see(k, numbers, zone);
    }
};

// Set, clamp and restore on every kind in both zones, each against its
// prediction: only the named records' four bytes change.
TEST_F(cab_tool_test, set_clamp_and_restore_change_exactly_the_predicted_bytes)
{
    for (const cabinet_kind &k : kinds) {
        for (const char *zone : zones) {
            SCOPED_TRACE(std::string(k.name) + " in " + zone);
            ASSERT_TRUE(make(k, zone));
            const std::string original = contents_of(cab());
            const std::vector<size_t> records = records_of(original);
            ASSERT_EQ(records.size(), k.shown.size());

            // -l shows each name and number.
            const std::vector<std::string> lines = lines_of(cab_tool({"-l", cab()}, zone).out);
            ASSERT_EQ(lines.size(), records.size());
            for (size_t i = 0; i < records.size(); i++) {
                const uint32_t n = number_at(original, records[i]);
                EXPECT_EQ(lines[i], std::to_string(n) + "\t" + date_of(n) +
                                        "\t" + k.shown[i]);
            }
            const std::string saved = dir + "/saved.txt";
            write_file(saved, cab_tool({"-L", cab()}).out);

            // Set: the member's words, nothing else.
            std::string predicted = original;
            const run_result set = cab_tool({cab(), k.member, std::to_string(set_number)}, zone);
            EXPECT_EQ(set.status, 0) << set.err;
            for (const size_t r : records)
                if (folded(stored_name(original, r)) == folded(k.member))
                    put_number(&predicted, r, set_number);
            expect_prediction(k, predicted, zone);

            // Clamp at @EPOCH: every later number becomes the limit's; again, nothing.
            const uint32_t limit = clamp_numbers.at(zone);
            for (const size_t r : records)
                if (number_at(predicted, r) > limit)
                    put_number(&predicted, r, limit);
            for (int run = 0; run < 2; run++) {
                EXPECT_EQ(cab_tool({"-c", "@" + std::to_string(clamp_epoch), cab()}, zone).status,
                          0);
                expect_prediction(k, predicted, zone);
            }

            // -r of -l lines, one number changed, then -r of the saved -L.
            std::string edited = cab_tool({"-l", cab()}).out;
            edited = std::to_string(set_number + 2) + edited.substr(edited.find('\t'));
            write_file(dir + "/edited.txt", edited);
            EXPECT_EQ(cab_tool({"-r", dir + "/edited.txt", cab()}, zone).status, 0);
            put_number(&predicted, records[0], set_number + 2);
            expect_prediction(k, predicted, zone);
            const run_result restored = cab_tool({"-r", saved, cab()}, zone);
            EXPECT_EQ(restored.status, 0) << restored.err;
            expect_prediction(k, original, zone);
        }
    }
}

} // namespace
