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
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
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
    const char *gcab; // the command, or null for the plan
    cab_plan plan;
    std::vector<std::string> shown; // each member's name as -l shows it
    const char *member;             // the one set names
    bool peers;                     // cabextract, 7zz and gcab read it all
};

cab_plan two_folders()
{
    cab_plan s;
    s.folders = 2;
    s.members = {{"a.txt"}, {"sub\\b.txt", 0x4F21, 0x6000, 1}, {"c.txt", 0x5A21, 0x7000, 1}};
    return s;
}

cab_plan reserves()
{
    cab_plan s = two_folders();
    s.header_reserve = "header reserve, no signature";
    s.folder_reserve = 4;
    s.data_reserve = 8;
    return s;
}

cab_plan names_past_ascii()
{
    cab_plan s;
    s.members = {{"\xc3\xa9t\xc3\xa9.txt", 0x5A21, 0x6000, 0, 0xA0},
                 {"caf\x82.txt", 0x4F21},
                 {"\xc3\xa9-not-utf8.txt", 0x5A22},
                 {"bad\xff.txt", 0x5A23, 0x6000, 0, 0xA0}};
    return s;
}

cab_plan control_names()
{
    cab_plan s;
    s.members = {{"tab\there"}, {"line\nfeed", 0x4F21}, {"a/slash"}, {"dir\\x"}};
    return s;
}

cab_plan odd_words()
{
    cab_plan s;
    // Day 0, month 13, hour 24 with second 62, and 2107-12-31 23:59:58.
    s.members = {{"day0", 0x5A20},
                 {"month13", 0x5BA1},
                 {"hour24", 0x5A21, 0xC01F},
                 {"last", 0xFF9F, 0xBF7D}};
    return s;
}

cab_plan middle_of_set()
{
    cab_plan s;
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

#ifdef DATOMARK_WINDOWS_PROGRAMS
// A Windows command line is UTF-16, and holds no byte of another code page.
const char *const code_page_member = "\xc3\xa9t\xc3\xa9.txt";
#else
const char *const code_page_member = "caf\x82.txt";
#endif

const std::vector<cabinet_kind> kinds = {
    {"gcab",
     "gcab -c out.cab t/a.txt t/sub/b.txt",
     {},
     {"t/a.txt", "t/sub/b.txt"},
     "t/sub/b.txt",
     true},
    {"gcab -z",
     "gcab -cz out.cab t/a.txt t/sub/b.txt",
     {},
     {"t/a.txt", "t/sub/b.txt"},
     "t/a.txt",
     true},
    {"two folders", nullptr, two_folders(), {"a.txt", "sub/b.txt", "c.txt"}, "sub/b.txt", true},
    {"reserve areas", nullptr, reserves(), {"a.txt", "sub/b.txt", "c.txt"}, "c.txt", true},
    {"names past ASCII",
     nullptr,
     names_past_ascii(),
     {"\xc3\xa9t\xc3\xa9.txt", "caf\\202.txt", "\\303\\251-not-utf8.txt", "bad\\377.txt"},
     code_page_member,
     false},
    {"control bytes and slashes",
     nullptr,
     control_names(),
     {"tab\\there", "line\\nfeed", "a\\057slash", "dir/x"},
     "tab\there",
     false},
    {"out-of-range words",
     nullptr,
     odd_words(),
     {"day0", "month13", "hour24", "last"},
     "day0",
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
            write_file(cab(), build_cabinet(k.plan).bytes);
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
        const std::string verbose = "\n" + output_in(dir, "gcab -l -v out.cab");
        std::filesystem::remove_all(dir + "/x");
        ASSERT_EQ(shell_in(dir, "cabextract -q -d x out.cab", zone), 0);
        for (size_t i = 0; i < numbers.size(); i++) {
            SCOPED_TRACE(k.shown[i]);
            const std::string d = date_of(numbers[i]);
            const std::string dotted =
                d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4) + " " + d.substr(11);
            EXPECT_NE(listed.find(dotted + " | " + k.shown[i] + "\n"), std::string::npos) << listed;
            // gcab -l -v: "NAME SIZE YYYY-MM-DD HH:MM:SS ATTRIBUTES", NAME as stored.
            std::string stored = k.shown[i];
            for (char &c : stored)
                c = c == '/' ? '\\' : c;
            const size_t line = verbose.find("\n" + stored + " ");
            ASSERT_NE(line, std::string::npos) << verbose;
            EXPECT_NE(verbose.substr(line, verbose.find('\n', line + 1) - line).find(" " + d + " "),
                      std::string::npos)
                << verbose;
            EXPECT_EQ(stat_of(dir + "/x/" + k.shown[i]).st_mtime, local_moment(numbers[i], zone));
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
                EXPECT_EQ(lines[i], std::to_string(n) + "\t" + date_of(n) + "\t" + k.shown[i]);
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
            // Its date too, which -r checks against the number.
            const std::string date =
                lines_of(
                    run_program(DATOMARK_NUMBER_PATH, {"-d", std::to_string(set_number + 2)}).out)
                    .at(0);
            const size_t name_at = edited.find('\t', edited.find('\t') + 1);
            edited = std::to_string(set_number + 2) + "\t" + date + edited.substr(name_at);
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

// -L: the mark, the tags and the one time line, with its note where a
// field is out of range.
TEST_F(cab_tool_test, the_long_listing_marks_tags_and_notes)
{
    cab_plan s = middle_of_set();
    s.members[1].date_word = 0x5A20; // day 0
    write_file(cab(), build_cabinet(s).bytes);
    const run_result r = cab_tool({"-L", cab()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "=\t1512136704\t2025-01-01 12:00:00\tfrom-before\tindex=0\tcontinued=previous\n"
              "\tentry\tdos\twritten\t2025-01-01 12:00:00\t1512136704\n"
              "!\t1512071168\t2025-01-00 12:00:00\twhole\tindex=1\n"
              "\tentry\tdos\twritten\t2025-01-00 12:00:00\t1512071168\tout-of-range\n"
              "=\t1512136704\t2025-01-01 12:00:00\tinto-next\tindex=2\tcontinued=next\n"
              "\tentry\tdos\twritten\t2025-01-01 12:00:00\t1512136704\n"
              "=\t1512136704\t2025-01-01 12:00:00\tboth\tindex=3\tcontinued=both\n"
              "\tentry\tdos\twritten\t2025-01-01 12:00:00\t1512136704\n");
}

// A name that two members carry: set and -l lines refuse it, -L blocks
// tell the members apart by index.
TEST_F(cab_tool_test, a_name_twice_is_named_by_its_index)
{
    cab_plan s;
    s.members = {{"same.txt", 0x5A21}, {"other"}, {"same.txt", 0x5A22}};
    write_file(cab(), build_cabinet(s).bytes);
    const std::string original = contents_of(cab());
    const run_result set = cab_tool({cab(), "same.txt", "1"});
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.err,
              "datomark-cab: " + cab() + ": same.txt: more than one member has this name\n");
    write_file(dir + "/l.txt", "1\t1980-00-00 00:00:02\tsame.txt\n");
    const run_result line = cab_tool({"-r", dir + "/l.txt", cab()});
    EXPECT_EQ(line.status, 2);
    EXPECT_EQ(line.err, "datomark-cab: " + dir + "/l.txt:1: more than one member has this name\n");
    // An index that names the other name is no guess between the two.
    write_file(dir + "/l.txt", "=\t1\t1980-00-00 00:00:02\tsame.txt\tindex=1\n");
    const run_result other = cab_tool({"-r", dir + "/l.txt", cab()});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err,
              "datomark-cab: " + dir + "/l.txt:1: no member of this name at this index\n");
    EXPECT_EQ(contents_of(cab()), original);
    write_file(dir + "/L.txt",
               "=\t0\t1980-00-00 00:00:00\tsame.txt\tindex=2\n\tentry\tdos\twritten\t1980-00-00 "
               "00:00:14\t7\n");
    EXPECT_EQ(cab_tool({"-r", dir + "/L.txt", cab()}).status, 0);
    std::string predicted = original;
    put_number(&predicted, records_of(original)[2], 7);
    EXPECT_EQ(contents_of(cab()), predicted);
}

// Each damaged form, refused by every command with status 2 and the
// cabinet's bytes as they were.
TEST_F(cab_tool_test, damaged_cabinets_are_refused_by_every_command)
{
    cab_plan s;
    s.members = {{"a.txt"}, {"b.txt"}};
    const cab_built base = build_cabinet(s);
    const size_t last = base.records[1];
    auto with = [&](size_t at, std::string bytes) {
        std::string c = base.bytes;
        c.replace(at, bytes.size(), bytes);
        return c;
    };
    cab_plan long_name;
    long_name.members = {{std::string(256, 'n')}};
    cab_plan huge_reserve;
    huge_reserve.members = {{"a.txt"}};
    huge_reserve.reserve_present = true;
    std::string reserve_past_end = build_cabinet(huge_reserve).bytes;
    reserve_past_end[36] = reserve_past_end[37] = '\xff';
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"no cabinet", "PK\x03\x04 a ZIP archive", "not a cabinet"},
        {"empty", "", "not a cabinet"},
        {"InstallShield", "ISc(" + base.bytes.substr(4),
         "an InstallShield cabinet, not a Microsoft one"},
        {"version 2", with(25, "\x02"), "a cabinet of another major version than 1"},
        {"header cut short", base.bytes.substr(0, 30),
         "a damaged header (its reserve or a neighbouring cabinet's name runs past the end)"},
        {"reserve past the end", reserve_past_end,
         "a damaged header (its reserve or a neighbouring cabinet's name runs past the end)"},
        {"folder table past the end", with(26, "\xff\xff"),
         "a damaged folder table (running past the end)"},
        {"records into the folder table", with(16, std::string("\x24\0\0\0", 4)),
         "a damaged member record (running past the end, or into the folder table)"},
        {"a record cut short", base.bytes.substr(0, last + 9),
         "a damaged member record (running past the end, or into the folder table)"},
        {"more members claimed", with(28, "\x03"), "more members claimed than there are"},
        {"a name without its NUL", base.bytes.substr(0, last + 19),
         "a member name without its NUL, or over 255 bytes"},
        {"a name of 256 bytes", build_cabinet(long_name).bytes,
         "a member name without its NUL, or over 255 bytes"},
    };
    write_file(dir + "/l.txt", "1\t1980-00-00 00:00:02\ta.txt\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(cab(), c.bytes);
        const std::vector<std::vector<std::string>> commands = {{"-l", cab()},
                                                                {"-L", cab()},
                                                                {cab(), "a.txt", "1"},
                                                                {"-c", "1", cab()},
                                                                {"-r", dir + "/l.txt", cab()}};
        for (const std::vector<std::string> &args : commands) {
            const run_result r = cab_tool(args);
            EXPECT_EQ(r.status, 2) << args[0];
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "datomark-cab: " + cab() + ": " + c.reason + "\n") << args[0];
            EXPECT_EQ(contents_of(cab()), c.bytes);
        }
    }
}

// A cabinet signed by osslsigncode, with a key made for the test: listed,
// never changed. A reserve without a signature is edited (the table's
// "reserve areas").
TEST_F(cab_tool_test, a_signed_cabinet_is_listed_but_never_changed)
{
    if (shell_in(dir, "command -v osslsigncode >/dev/null && command -v openssl") != 0) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "CI needs osslsigncode and openssl";
        GTEST_SKIP() << "no osslsigncode or openssl here";
    }
    write_file(dir + "/plain.cab", build_cabinet(two_folders()).bytes);
    ASSERT_EQ(
        shell_in(dir,
                 "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out "
                 "cert.pem -days 2 -subj /CN=test 2>/dev/null && osslsigncode sign -certs cert.pem "
                 "-key key.pem -in plain.cab -out out.cab"),
        0);
    const std::string signed_bytes = contents_of(cab());
    EXPECT_EQ(cab_tool({"-l", cab()}).status, 0);
    EXPECT_EQ(cab_tool({"-L", cab()}).status, 0);
    write_file(dir + "/l.txt", cab_tool({"-l", cab()}).out);
    const std::vector<std::vector<std::string>> writes = {
        {cab(), "a.txt", "1"}, {"-c", "1", cab()}, {"-r", dir + "/l.txt", cab()}};
    for (const std::vector<std::string> &args : writes) {
        const run_result r = cab_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-cab: " + cab() +
                             ": a signed cabinet: any change would break its signature (stamp it "
                             "before signing)\n");
        EXPECT_EQ(contents_of(cab()), signed_bytes);
    }
    EXPECT_EQ(shell_in(dir, "osslsigncode verify -CAfile cert.pem -in out.cab"), 0);
}

// Stamps past the file-size limit are refused before any write; the
// listings still work.
TEST_F(cab_tool_test, stamps_past_the_file_size_limit_are_refused)
{
    write_file(cab(), build_cabinet(two_folders()).bytes);
    const std::string original = contents_of(cab());
    const run_result listed =
        run_program(DATOMARK_CAB_PATH, {"-l", cab()}, "UTC", static_cast<uid_t>(-1), nullptr, 100);
    EXPECT_EQ(listed.status, 0);
    const run_result r = run_program(DATOMARK_CAB_PATH, {"-c", "1", cab()}, "UTC",
                                     static_cast<uid_t>(-1), nullptr, 100);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "datomark-cab: " + cab() +
                         ": stamps lie past the file-size limit (ulimit -f), where no write "
                         "reaches\n");
    EXPECT_EQ(contents_of(cab()), original);
}

// Every refusal of a line names it, and nothing is written.
TEST_F(cab_tool_test, a_restore_refuses_each_bad_line_before_writing)
{
    cab_plan s;
    s.members = {{"a.txt"}, {"b.txt"}};
    write_file(cab(), build_cabinet(s).bytes);
    const std::string original = contents_of(cab());
    const std::string a = "=\t0\t1980-00-00 00:00:00\ta.txt\tindex=0\n";
    const std::string time = "\tentry\tdos\twritten\t-\t5\n";
    const struct {
        std::string listing;
        int line;
        const char *reason;
    } cases[] = {
        {"5\t1980-00-00 00:00:10\tc.txt\n", 1, "no such member"},
        {"5\t1980-00-00 00:00:10\ta.txt\n5\t1980-00-00 00:00:10\ta.txt\n", 2,
         "names the same member as line 1"},
        // An index that names another member, or none, gives way to the
        // one member of the name: another tool counts its entries otherwise.
        {"=\t0\t1980-00-00 00:00:00\tb.txt\tindex=0\n", 2, "names the same member as line 1"},
        {"=\t0\t1980-00-00 00:00:00\tb.txt\tindex=2\n", 2, "names the same member as line 1"},
        {"=\t0\t1980-00-00 00:00:00\tc.txt\tindex=0\n", 1, "no member of this name at this index"},
        {time, 1, "a time line outside an -L block"},
        {"5\t1980-00-00 00:00:10\ta.txt\n" + time, 2, "a time line outside an -L block"},
        {a + "\tentry\tdos\twritten\t1980-00-00 00:00:09\t5\n", 2,
         "its reading and its raw value disagree; edit one, or write - for the reading"},
        {a + "\tentry\tdos\twritten\t-\t4294967296\n", 2, "a time its field cannot hold"},
        {a + time + time, 3, "a time that this member does not store (or not so often)"},
        {"5 a.txt\n", 1, "a malformed line"},
        {"5\t1980-00-00 00:00:10\ta\\q.txt\n", 1,
         "a malformed line: an escape in the name that listings never write"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listing);
        write_file(dir + "/l.txt", c.listing + "5\t1980-00-00 00:00:10\tb.txt\n");
        const run_result r = cab_tool({"-r", dir + "/l.txt", cab()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-cab: " + dir + "/l.txt:" + std::to_string(c.line) + ": " +
                             c.reason + "\n");
        EXPECT_EQ(contents_of(cab()), original);
    }
}

// -k passes over the lines that name no member, in one line, and restores
// the rest; lines of what no cabinet holds (the tree's top, a directory,
// '.', a label, another tool's time) are passed over without -k, and a
// tree path's leading '/' matches a member.
TEST_F(cab_tool_test, k_passes_over_what_the_cabinet_lacks_and_foreign_lines_travel)
{
    cab_plan s;
    s.members = {{"a.txt"}, {"d\\b.txt"}};
    write_file(cab(), build_cabinet(s).bytes);
    const std::string original = contents_of(cab());
    const std::string listing = "=\t0\t1980-00-00 00:00:00\t/\n"
                                "\tfile\tmtime\twritten\t1970-01-01T00:00:00.000000000Z\t0.0\n"
                                "5\t1980-00-00 00:00:10\t/d/\n"
                                "5\t1980-00-00 00:00:10\td/.\n"
                                "=\t5\t1980-00-00 00:00:10\tDISK\tlabel\n"
                                "5\t1980-00-00 00:00:10\tgone.txt\n"
                                "=\t7\t1980-00-00 00:00:14\t/a.txt\n"
                                "\tentry\twrite\twritten\t1980-00-00 00:00:18\t9\n"
                                "6\t1980-00-00 00:00:12\t/d/b.txt\n"
                                "=\t5\t1980-00-00 00:00:10\tx.txt\tindex=0\n";
    write_file(dir + "/l.txt", listing);
    const run_result refused = cab_tool({"-r", dir + "/l.txt", cab()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "datomark-cab: " + dir + "/l.txt:6: no such member\n" +
                               "datomark-cab: " + dir +
                               "/l.txt:10: no member of this name at this index\n");
    EXPECT_EQ(contents_of(cab()), original);
    const run_result kept = cab_tool({"-k", "-r", dir + "/l.txt", cab()});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "datomark-cab: " + dir + "/l.txt: 2 lines name nothing in " + cab() +
                            "; passed over\n");
    EXPECT_EQ(cab_tool({"-l", cab()}).out,
              "7\t1980-00-00 00:00:14\ta.txt\n6\t1980-00-00 00:00:12\td/b.txt\n");
}

// strace fails a write in the real program: status 3, the cabinet named,
// each record's four bytes old or new, never mixed; running the clamp
// again completes it. Records more than 4 KiB apart go out in two writes.
TEST_F(cab_tool_test, a_failing_write_is_status_3_with_every_record_whole)
{
    if (shell_in(dir, "strace -qq -o /dev/null -e trace=pwrite64 true") != 0) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "CI needs strace";
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    cab_plan s;
    for (int i = 0; i < 40; i++)
        s.members.push_back({std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i),
                             static_cast<uint16_t>(i < 2 || i >= 38 ? 0x5A21 : 0x2021)});
    const std::string original = build_cabinet(s).bytes;
    const std::vector<size_t> records = records_of(original);
    std::string predicted = original;
    for (const size_t r : records)
        if (number_at(original, r) > 1257116928)
            put_number(&predicted, r, 1257116928);
    write_file(cab(), original);
    ASSERT_EQ(shell_in(dir, "strace -qq -o writes.txt -E ASAN_OPTIONS=detect_leaks=0 -e "
                            "trace=pwrite64 " DATOMARK_CAB_PATH " -c 1257116928 out.cab && "
                            "test $(grep -c pwrite64 writes.txt) = 2"),
              0);
    EXPECT_EQ(contents_of(cab()), predicted);
    const struct {
        const char *call;
        const char *when;
    } cases[] = {{"pwrite64", "1"}, {"pwrite64", "2"}, {"fsync", "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.when);
        write_file(cab(), original);
        const run_result r = run_program(
            "/usr/bin/strace", {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                std::string("trace=") + c.call, "-e",
                                std::string("inject=") + c.call + ":error=EIO:when=" + c.when,
                                DATOMARK_CAB_PATH, "-c", "1257116928", cab()});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "datomark-cab: " + cab() + ": a write failed\n");
        const std::string partial = contents_of(cab());
        for (const size_t rec : records)
            EXPECT_TRUE(number_at(partial, rec) == number_at(original, rec) ||
                        number_at(partial, rec) == number_at(predicted, rec));
        EXPECT_EQ(cab_tool({"-c", "1257116928", cab()}).status, 0);
        EXPECT_EQ(contents_of(cab()), predicted);
    }
}

} // namespace
