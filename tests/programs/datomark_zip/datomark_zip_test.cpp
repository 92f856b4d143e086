// datomark-zip on archives of the real writers, as one table of writers by
// operations, checked against the peers (zipinfo, zipfile, unzip, bsdtar)
// and byte for byte; refusals, failing writes and a signed JAR.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "formats/zip/zip_archive.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

// A command in the scratch directory with TZ=zone; its exit status.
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

std::vector<std::string> columns(const std::string &line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        parts.push_back(line.substr(start, tab - start));
    parts.push_back(line.substr(start));
    return parts;
}

run_result zip_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_ZIP_PATH, args, zone);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t le32_of(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

uint16_t le16_of(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}

void put32(std::string *s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

void put16(std::string *s, size_t at, uint16_t v)
{
    (*s)[at] = static_cast<char>(v);
    (*s)[at + 1] = static_cast<char>(v >> 8);
}

// The offsets of every stamp byte of the archive, as the module finds them:
// the only bytes that set and clamp may change.
std::set<uint64_t> stamp_bytes(const std::string &path)
{
    std::set<uint64_t> at;
    zip_archive archive;
    sys_error error;
    EXPECT_EQ(open_zip_archive(path.c_str(), false, &archive, &error), zip_ok) << path;
    EXPECT_EQ(check_zip_archive(&archive, zip_check_locals), zip_ok);
    zip_cursor cursor = {};
    zip_entry e;
    while (next_zip_entry(&archive, &cursor, &e, true) == zip_ok) {
        for (const zip_place *place : {&e.local, &e.central}) {
            for (int i = 0; i < 4; i++)
                at.insert(place->offset + place->dos_at + i);
            for (int s = 0; s < place->slot_count; s++) {
                const int width = place->slots[s].field == 0x000a ? 8 : 4;
                for (int i = 0; i < width; i++)
                    at.insert(place->offset + place->slots[s].at + i);
            }
        }
    }
    close_zip_archive(&archive);
    return at;
}

// Offsets at which two byte strings differ; a change of length is a
// difference at the shorter one's end.
std::vector<uint64_t> differences(const std::string &a, const std::string &b)
{
    std::vector<uint64_t> at;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            at.push_back(i);
    if (a.size() != b.size())
        at.push_back(std::min(a.size(), b.size()));
    return at;
}

// The writers of the table: each makes out.zip in the scratch directory
// from the tree t/ (t/a.txt, t/sub/, t/sub/b.txt). $M is the test's own
// zipfile script.
struct writer {
    const char *name;
    const char *command;
    std::vector<std::string> a_fields; // "PLACE\tFIELD" stored times of t/a.txt
    const char *a_name;                // t/a.txt as listed
    bool unzip_names;                  // unzip -Z1 lists the same names
    bool extract;         // checked by extracting: not for 65,600 entries, nor where bsdtar
                          // cannot read a stub before ZIP64 records
    int unzip_status = 0; // 1: unzip warns of bytes before the archive
};

const std::vector<writer> writers = {
    {"zip", "zip -qr out.zip t", {"local\textended", "central\textended"}, "t/a.txt", true, true},
    {"zip -X", "zip -qrX out.zip t", {}, "t/a.txt", true, true},
    {"zipfile", "python3 $M plain out.zip t", {}, "t/a.txt", true, true},
    {"zipfile force_zip64", "python3 $M zip64 out.zip t", {}, "t/a.txt", true, true},
    {"zipfile 65,600 entries", "python3 $M many out.zip t", {}, "t/a.txt", true, false},
    {"65,600 entries, count wrapped, no ZIP64",
     "python3 $M wrapped-count out.zip t",
     {},
     "t/a.txt",
     true,
     false},
    {"7zz", "7zz a -tzip -bd -bso0 out.zip t", {"central\tntfs"}, "t/a.txt", true, true},
    {"bsdtar",
     "bsdtar --format zip -cf out.zip t",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true},
    {"stub by cat",
     "zip -qr in.zip t && cat /bin/true in.zip > out.zip",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true,
     1},
    {"stub after zip -A",
     "zip -qr in.zip t && cat /bin/true in.zip > out.zip && zip -qA out.zip",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true},
    {"comment",
     "zip -qr out.zip t && echo 'an archive comment' | zip -qz out.zip",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true},
    {"data descriptors",
     "zip -qr - t | cat > out.zip",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true},
    {"zip -fz (ZIP64 fields and records)",
     "zip -qr -fz out.zip t",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     true},
    {"stub before ZIP64 records",
     "zip -qr -fz in.zip t && cat /bin/true in.zip > out.zip",
     {"local\textended", "central\textended"},
     "t/a.txt",
     true,
     false,
     1},
    {"0x5855 by hand",
     "python3 $M old-unix out.zip t",
     {"local\tinfozip-unix", "central\tinfozip-unix"},
     "t/a.txt",
     true,
     true},
    {"zero padding after the fields (zipalign)",
     "python3 $M padded out.zip t",
     {"local\tinfozip-unix", "central\tinfozip-unix"},
     "t/a.txt",
     true,
     true},
    {"0x000d by hand",
     "python3 $M pkware-unix out.zip t",
     {"local\tpkware-unix", "central\tpkware-unix"},
     "t/a.txt",
     true,
     true},
    {"Unicode Path by hand",
     "python3 $M unicode-path out.zip t",
     {},
     "t/\xE6\x97\xA5\xE6\x9C\xAC.txt",
     false,
     true},
};

const writer &writer_named(const std::string &name)
{
    for (const writer &w : writers)
        if (w.name == name)
            return w;
    throw std::out_of_range(name);
}

// The moments used below: 2024-05-05 12:00:01 UTC (an odd second, which
// writers round either way), 1994-01-01 12:00:00 in New York and in UTC,
// and the clamp's limit 2017-07-14 02:40:00 UTC.
constexpr time_t tree_time = 1714910401;
constexpr time_t set_in_new_york = 757443600;
constexpr time_t set_in_utc = 757425600;
constexpr time_t limit = 1500000000;

class zip_tool_archives : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        std::filesystem::create_directories(dir + "/t/sub");
        write_file(dir + "/t/a.txt", "alpha\n");
        write_file(dir + "/t/sub/b.txt", "beta\n");
        for (const char *p : {"/t/a.txt", "/t/sub/b.txt", "/t/sub", "/t"})
            set_times(dir + p, tree_time, tree_time);
        archive = dir + "/out.zip";
    }

    // Makes out.zip with the writer; false (and a failure) when it cannot.
    bool make(const writer &w)
    {
        std::filesystem::remove(archive);
        unzip_status = w.unzip_status;
        std::string command = w.command;
        for (size_t at; (at = command.find("$M")) != std::string::npos;)
            command.replace(at, 2, MAKE_ZIP_SCRIPT);
        const int status = shell_in(dir, "sh -c \"" + command + "\"");
        EXPECT_EQ(status, 0) << command;
        return status == 0;
    }

    // "YYYY-MM-DD HH:MM:SS" of each entry's date_time, as zipfile reads it.
    std::vector<std::string> zipfile_times()
    {
        return lines_of(output_in(
            dir, "python3 -c \"import sys, zipfile; [print('%04d-%02d-%02d %02d:%02d:%02d' % "
                 "i.date_time) for i in zipfile.ZipFile(sys.argv[1]).infolist()]\" out.zip"));
    }

    // The file's mtime after extraction by unzip and by bsdtar, in zone.
    std::vector<time_t> extracted_times(const std::string &entry, const char *zone)
    {
        std::vector<time_t> times;
        const std::pair<const char *, int> tools[] = {{"unzip -q -o -d x out.zip", unzip_status},
                                                      {"bsdtar -xf out.zip -C x", 0}};
        for (const auto &[command, status] : tools) {
            std::filesystem::remove_all(dir + "/x");
            std::filesystem::create_directory(dir + "/x");
            EXPECT_EQ(shell_in(dir, command, zone), status) << command;
            times.push_back(stat_of(dir + "/x/" + entry).st_mtime);
        }
        return times;
    }

    void expect_intact()
    {
        EXPECT_EQ(shell_in(dir, "unzip -tq out.zip"), unzip_status);
        const std::string tested = output_in(dir, "python3 -m zipfile -t out.zip");
        EXPECT_NE(tested.find("Done testing"), std::string::npos) << tested;
        EXPECT_EQ(tested.find("corrupt"), std::string::npos) << tested;
    }

    // Every byte that changed between before and now is a stamp byte.
    void expect_only_stamp_bytes(const std::string &before, const std::set<uint64_t> &stamps)
    {
        const std::vector<uint64_t> changed = differences(before, contents_of(archive));
        EXPECT_FALSE(changed.empty());
        for (const uint64_t at : changed)
            EXPECT_TRUE(stamps.count(at)) << "byte " << at << " is no stamp byte";
    }

    // The -L block of an entry: its marked line, then its stored times.
    std::vector<std::string> all_times_of(const std::string &listing, const std::string &name)
    {
        std::vector<std::string> block;
        bool in = false;
        for (const std::string &line : lines_of(listing)) {
            if (line[0] != '\t')
                in = columns(line).at(3) == name; // MARK NUMBER DATE NAME [TAG]...
            if (in)
                block.push_back(line);
        }
        return block;
    }

    std::string archive;
    int unzip_status = 0;
};

// A -L time line: place, field, kind, reading, RAW (the dos line's RAW is
// its number), and a 32-bit field's signed reading where bit 31 is set.
const std::regex
    time_line("\t(local|central)\t(dos\twritten\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\t[0-9]+|"
              "(extended|infozip-unix|pkware-unix|ntfs)\t(written|accessed|created)\t"
              "([0-9T:.-]+Z|-)\t[0-9]+(\t[0-9T:-]+Z)?)");

TEST_F(zip_tool_archives, listings_match_the_peers)
{
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        if (!make(w))
            continue;
        const run_result r = zip_tool({"-l", archive});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names, dates, numbers;
        for (const std::string &line : lines_of(r.out)) {
            const std::vector<std::string> c = columns(line);
            ASSERT_EQ(c.size(), 3u) << line;
            numbers.push_back(c[0]);
            dates.push_back(c[1]);
            names.push_back(c[2]);
        }
        if (w.unzip_names) {
            EXPECT_EQ(names, lines_of(output_in(dir, "unzip -Z1 out.zip")));
        }
        EXPECT_NE(std::find(names.begin(), names.end(), w.a_name), names.end());
        EXPECT_EQ(dates, zipfile_times());
        // zipinfo -v prints the central DOS words of each entry by name.
        std::vector<std::string> zipinfo;
        const std::regex dos("\\(DOS date/time\\): +([0-9]{4}) ([A-Z][a-z]{2}) +([0-9]+) "
                             "([0-9:]{8})");
        const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
        for (const std::string &line :
             lines_of(output_in(dir, "zipinfo -v out.zip | grep '(DOS date/time)'"))) {
            std::smatch m;
            if (!std::regex_search(line, m, dos))
                continue;
            char text[32];
            snprintf(text, sizeof text, "%s-%02zu-%02d %s", m[1].str().c_str(),
                     months.find(m[2].str()) / 3 + 1, std::stoi(m[3].str()), m[4].str().c_str());
            zipinfo.push_back(text);
        }
        EXPECT_EQ(dates, zipinfo);

        // -L: the same entries, every one agreeing and tagged with its
        // index, with the writer's fields; every time line with its RAW.
        const run_result all = zip_tool({"-L", archive});
        EXPECT_EQ(all.status, 0);
        std::vector<std::string> entry_lines;
        for (const std::string &line : lines_of(all.out)) {
            if (line[0] == '\t') {
                EXPECT_TRUE(std::regex_match(line, time_line)) << line;
                continue;
            }
            EXPECT_EQ(line.substr(0, 2), "=\t") << line;
            // The -l line, then the tags.
            const std::vector<std::string> c = columns(line);
            ASSERT_EQ(c.size(), 5u) << line;
            EXPECT_EQ(c.at(4), "index=" + std::to_string(entry_lines.size())) << line;
            entry_lines.push_back(c.at(1) + "\t" + c.at(2) + "\t" + c.at(3));
        }
        EXPECT_EQ(entry_lines, lines_of(r.out));
        const std::vector<std::string> a = all_times_of(all.out, w.a_name);
        for (const std::string &field : w.a_fields) {
            bool found = false;
            for (const std::string &line : a)
                found = found || line.rfind("\t" + field + "\twritten\t", 0) == 0;
            EXPECT_TRUE(found) << field;
        }
    }
}

TEST_F(zip_tool_archives, set_writes_every_stored_time_of_the_entry)
{
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        if (!make(w))
            continue;
        const std::string before = contents_of(archive);
        const std::set<uint64_t> stamps = stamp_bytes(archive);
        // 1994-01-01 12:00:00 in New York, where zip and zipfile disagree.
        const run_result r = zip_tool({archive, w.a_name, "471949312"}, "America/New_York");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        expect_only_stamp_bytes(before, stamps);
        const std::vector<std::string> block =
            all_times_of(zip_tool({"-L", archive}, "America/New_York").out, w.a_name);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block[0].substr(0, 12), "=\t471949312\t");
        for (const std::string &line : block) {
            if (columns(line).size() >= 6 && columns(line)[2] != "dos" &&
                columns(line)[3] == "written") {
                EXPECT_EQ(columns(line)[4].substr(0, 19), "1994-01-01T17:00:00") << line;
            }
        }
        const std::vector<std::string> times = zipfile_times();
        EXPECT_NE(std::find(times.begin(), times.end(), "1994-01-01 12:00:00"), times.end());
        if (w.extract) {
            for (const time_t t : extracted_times(w.a_name, "America/New_York"))
                EXPECT_EQ(t, set_in_new_york);
        }
        expect_intact();
        // A directory by its name with or without the '/'.
        EXPECT_EQ(zip_tool({archive, "t/sub", "471949312"}).status, 0);
        EXPECT_EQ(zip_tool({archive, "t/sub/", "471949312"}).status, 0);
    }
}

TEST_F(zip_tool_archives, clamp_moves_only_later_times_and_repeats_as_nothing)
{
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        if (!make(w))
            continue;
        // One entry older than the limit, which must stay.
        ASSERT_EQ(zip_tool({archive, "t/sub/b.txt", "471949312"}).status, 0);
        const std::string before = contents_of(archive);
        const std::set<uint64_t> stamps = stamp_bytes(archive);
        const run_result r = zip_tool({"-c", "@1500000000", archive});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        expect_only_stamp_bytes(before, stamps);
        const std::vector<std::string> times = zipfile_times();
        const run_result listed = zip_tool({"-l", archive});
        const std::vector<std::string> lines = lines_of(listed.out);
        ASSERT_EQ(lines.size(), times.size());
        for (size_t i = 0; i < lines.size(); i++) {
            const bool older = columns(lines[i])[2] == "t/sub/b.txt";
            EXPECT_EQ(times[i], older ? "1994-01-01 12:00:00" : "2017-07-14 02:40:00") << lines[i];
        }
        // Every stored time of every entry at or before the limit.
        for (const std::string &line : lines_of(zip_tool({"-L", archive}).out)) {
            const std::vector<std::string> c = columns(line);
            if (line[0] != '\t') {
                EXPECT_EQ(c[0], "=") << line;
            } else if (c.size() >= 6 && c[4] != "-") {
                EXPECT_LE(c[4].substr(0, 19), "2017-07-14T02:40:00") << line;
            }
        }
        if (w.extract) {
            for (const time_t t : extracted_times(w.a_name, "UTC"))
                EXPECT_EQ(t, limit);
            for (const time_t t : extracted_times("t/sub/b.txt", "UTC"))
                EXPECT_EQ(t, set_in_utc);
        }
        expect_intact();
        const std::string clamped = contents_of(archive);
        EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        EXPECT_TRUE(contents_of(archive) == clamped) << "a second clamp changed bytes";
    }
}

// A NUMBER limit clamps the extra fields to its moment in TZ.
TEST_F(zip_tool_archives, clamp_to_a_number_uses_its_moment_in_the_zone)
{
    ASSERT_TRUE(make(writer_named("zip")));
    // 2017-07-14 02:40:00 as a number, read in Berlin (UTC+2 in July).
    ASSERT_EQ(zip_tool({"-c", "1257116928", archive}, "Europe/Berlin").status, 0);
    for (const time_t t : extracted_times("t/a.txt", "UTC"))
        EXPECT_EQ(t, limit - 7200);
    EXPECT_EQ(zipfile_times()[1], "2017-07-14 02:40:00");
}

// zip and bsdtar store a time after 2038 in their 32-bit fields unsigned,
// and unzip, 7zz and bsdtar extract it so: set writes such a moment as
// they do, up to 2106-02-07; later, only fields of 64 bits hold it.
TEST_F(zip_tool_archives, set_after_2038_writes_what_the_extractors_read)
{
    const struct {
        const char *number, *date;
        time_t moment;
    } moments[] = {{"2149646336", "2044-01-01 00:00:00", 2335219200},
                   {"4255055872", "2106-12-31 00:00:00", 4323196800}};
    const std::map<std::string, bool> holds_2106 = {
        {"zip", false},            // 0x5455
        {"bsdtar", false},         // 0x5455 with all three times
        {"0x5855 by hand", false}, // 32 bits
        {"0x000d by hand", false}, // 32 bits
        {"zip -X", true},          // no extra field
        {"7zz", true},             // NTFS
    };
    for (const auto &m : moments) {
        for (const writer &w : writers) {
            if (holds_2106.count(w.name) == 0)
                continue;
            SCOPED_TRACE(std::string(w.name) + " " + m.date);
            ASSERT_TRUE(make(w));
            const std::string before = contents_of(archive);
            const run_result r = zip_tool({archive, "t/a.txt", m.number});
            const bool holds = m.moment <= UINT32_MAX || holds_2106.at(w.name);
            EXPECT_EQ(r.status, holds ? 0 : 2) << r.err;
            if (!holds) {
                EXPECT_EQ(r.err, "datomark-zip: " + archive +
                                     ": t/a.txt: the entry's extra fields cannot hold that "
                                     "moment (after 2106-02-07 06:28:15 UTC)\n");
                EXPECT_TRUE(contents_of(archive) == before);
                continue;
            }
            // unzip takes 2100 for a leap year: after it, only bsdtar's time.
            const std::vector<time_t> times = extracted_times("t/a.txt", "UTC");
            EXPECT_EQ(times.back(), m.moment);
            if (m.moment < 4102444800) {
                EXPECT_EQ(times.front(), m.moment);
            }
            EXPECT_EQ(shell_in(dir, "7zz x -y -bso0 -ox7 out.zip"), 0);
            EXPECT_EQ(stat_of(dir + "/x7/t/a.txt").st_mtime, m.moment);
            std::filesystem::remove_all(dir + "/x7");
            const std::vector<std::string> block =
                all_times_of(zip_tool({"-L", archive}).out, "t/a.txt");
            ASSERT_FALSE(block.empty());
            EXPECT_EQ(block[0].substr(0, 2), "=\t") << block[0];
        }
    }
}

// A file dated 2040 in the writers' archives: -L reads the 32-bit value
// as the extractors do, gives the signed reading as a note, and a clamp
// lowers it, so that no extractor gets a time after the limit.
TEST_F(zip_tool_archives, times_after_2038_are_listed_and_clamped_as_extracted)
{
    const time_t in_2040 = 2208988800;
    for (const char *name : {"zip", "bsdtar"}) {
        SCOPED_TRACE(name);
        set_times(dir + "/t/a.txt", in_2040, in_2040);
        ASSERT_TRUE(make(writer_named(name)));
        const std::vector<std::string> block =
            all_times_of(zip_tool({"-L", archive}).out, "t/a.txt");
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block[0].rfind("=\t2015428608\t2040-01-01 00:00:00\tt/a.txt\tindex=", 0), 0u)
            << block[0];
        for (const char *place : {"local", "central"}) {
            const std::string line = std::string("\t") + place +
                                     "\textended\twritten\t2040-01-01T00:00:00Z\t2208988800"
                                     "\t1903-11-25T17:31:44Z";
            EXPECT_NE(std::find(block.begin(), block.end(), line), block.end()) << line;
        }
        ASSERT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        for (const time_t t : extracted_times("t/a.txt", "UTC"))
            EXPECT_EQ(t, limit);
        EXPECT_EQ(shell_in(dir, "7zz x -y -bso0 -ox7 out.zip"), 0);
        EXPECT_EQ(stat_of(dir + "/x7/t/a.txt").st_mtime, limit);
        std::filesystem::remove_all(dir + "/x7");
    }
}

// DOS words outside their fields' ranges are listed as stored, with the
// note out-of-range after their number.
TEST_F(zip_tool_archives, dos_words_out_of_range_are_noted)
{
    const struct {
        const char *date_time; // as zipfile takes it, packed without a check
        const char *line;
    } rows[] = {
        {"1980, 0, 0, 0, 0, 0", "1980-00-00 00:00:00\t0\tout-of-range"},
        {"1996, 2, 29, 23, 59, 58", "1996-02-29 23:59:58\t543014781"},
        {"1997, 2, 29, 12, 0, 0", "1997-02-29 12:00:00\t576544768\tout-of-range"},
        {"1994, 4, 31, 12, 0, 0", "1994-04-31 12:00:00\t480206848\tout-of-range"},
        {"1994, 1, 1, 24, 0, 0", "1994-01-01 24:00:00\t471973888\tout-of-range"},
        {"1994, 1, 1, 12, 60, 0", "1994-01-01 12:60:00\t471951232\tout-of-range"},
        {"1994, 1, 1, 12, 0, 60", "1994-01-01 12:00:60\t471949342\tout-of-range"},
        {"2107, 12, 31, 23, 59, 58", "2107-12-31 23:59:58\t4288659325"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.date_time);
        std::filesystem::remove(archive);
        ASSERT_EQ(shell_in(dir, std::string("python3 -c \"import zipfile; "
                                            "zipfile.ZipFile('out.zip', 'w').writestr("
                                            "zipfile.ZipInfo('x.txt', (") +
                                    row.date_time + ")), b'x')\""),
                  0);
        const std::vector<std::string> lines = lines_of(zip_tool({"-L", archive}).out);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], std::string("\tlocal\tdos\twritten\t") + row.line);
        EXPECT_EQ(lines[2], std::string("\tcentral\tdos\twritten\t") + row.line);
    }
}

// A 32-bit time with bit 31 set beside DOS words of 1994: 7zz and bsdtar
// extract 2096, unzip the DOS time, so the entry is marked.
TEST_F(zip_tool_archives, a_time_with_bit_31_set_disagrees_with_older_dos_words)
{
    ASSERT_EQ(shell_in(dir, "python3 -c \"import zipfile, struct; "
                            "zi = zipfile.ZipInfo('x.txt', (1994, 1, 1, 12, 0, 0)); "
                            "zi.extra = struct.pack('<HHBI', 0x5455, 5, 1, 3979348096); "
                            "zipfile.ZipFile('out.zip', 'w').writestr(zi, b'x')\""),
              0);
    const std::vector<std::string> lines = lines_of(zip_tool({"-L", archive}).out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "!\t471949312\t1994-01-01 12:00:00\tx.txt\tindex=0");
    EXPECT_EQ(lines[1], "\tlocal\tdos\twritten\t1994-01-01 12:00:00\t471949312");
    EXPECT_EQ(lines[3],
              "\tlocal\textended\twritten\t2096-02-06T06:28:16Z\t3979348096\t1960-01-01T00:00:00Z");
    ASSERT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
    for (const time_t t : extracted_times("x.txt", "UTC"))
        EXPECT_EQ(t, limit);
}

// The fields' corner cases that writers produce: an NTFS time of 0 is
// none and stays 0; an extended field whose flags promise more than its
// length holds; a stale Unicode Path field gives way to the stored name.
TEST_F(zip_tool_archives, fields_are_read_as_their_lengths_and_flags_say)
{
    ASSERT_TRUE(make(writer_named("7zz"))); // 7zz: NTFS centrally, access and creation 0
    ASSERT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
    const std::vector<std::string> block = all_times_of(zip_tool({"-L", archive}).out, "t/a.txt");
    EXPECT_NE(std::find(block.begin(), block.end(), "\tcentral\tntfs\taccessed\t-\t0"),

              block.end());
    EXPECT_NE(
        std::find(block.begin(), block.end(),
                  "\tcentral\tntfs\twritten\t2017-07-14T02:40:00.0000000Z\t131444736000000000"),
        block.end());

    ASSERT_TRUE(make(writer_named("zip"))); // zip: central 0x5455 with flags 3, length 5
    const std::vector<std::string> zip_block =
        all_times_of(zip_tool({"-L", archive}).out, "t/a.txt");
    int central_times = 0;
    for (const std::string &line : zip_block)
        central_times += line.rfind("\tcentral\textended\t", 0) == 0;
    EXPECT_EQ(central_times, 1);

    ASSERT_TRUE(
        make(writer_named("Unicode Path by hand"))); // the last entry's Unicode Path is stale
    const std::vector<std::string> names = lines_of(zip_tool({"-l", archive}).out);
    EXPECT_EQ(columns(names.back())[2], "t/sub/b.txt");
    EXPECT_EQ(columns(names[1])[2], "t/\xE6\x97\xA5\xE6\x9C\xAC.txt");
}

TEST_F(zip_tool_archives, entries_that_disagree_are_marked)
{
    ASSERT_TRUE(make(writer_named("zip")));
    // The central DOS words of the first entry changed behind its back.
    std::string bytes = contents_of(archive);
    const size_t end = bytes.size() - 22;
    const size_t central = le32_of(bytes, end + 16);
    put16(&bytes, central + 14, static_cast<uint16_t>(le16_of(bytes, central + 14) - 1));
    write_file(archive, bytes);
    const std::vector<std::string> lines = lines_of(zip_tool({"-L", archive}).out);
    EXPECT_EQ(lines.at(0).substr(0, 2), "!\t");
    size_t marked = 0;
    for (const std::string &line : lines)
        marked += line.rfind("!\t", 0) == 0;
    EXPECT_EQ(marked, 1u);
}

TEST_F(zip_tool_archives, names_are_escaped_one_entry_per_line)
{
    const std::string script = "import zipfile\n"
                               "z = zipfile.ZipFile('out.zip', 'w')\n"
                               "z.writestr('x\\n2149646336\\t2044-01-01 00:00:00\\tforged', b'')\n"
                               "z.writestr('back\\\\slash\\x01', b'')\n"
                               "i = zipfile.ZipInfo('caf\\u00e9')\n"
                               "z.writestr(i, b'')\n"
                               "z.close()\n"
                               "d = bytearray(open('out.zip', 'rb').read())\n"
                               "d = d.replace(b'caf\\xc3\\xa9', b'caf\\xff\\xa9')\n"
                               "open('out.zip', 'wb').write(d)\n";
    write_file(dir + "/names.py", script);
    ASSERT_EQ(shell_in(dir, "python3 names.py"), 0);
    const run_result r = zip_tool({"-l", archive});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(columns(lines[0]).back(), "x\\n2149646336\\t2044-01-01 00:00:00\\tforged");
    EXPECT_EQ(columns(lines[1]).back(), "back\\\\slash\\001");
    EXPECT_EQ(columns(lines[2]).back(), "caf\\377\\251"); // ill-formed UTF-8 under bit 11
    // ENTRY is the unescaped name.
    EXPECT_EQ(zip_tool({archive, "back\\slash\x01", "471949312"}).status, 0);
}

// The names of out.zip as -l shows them (unescaped by none: the escapes
// are part of what is compared), and as the peers list them in a UTF-8
// locale. 7zz lists a directory without its '/'.
struct listed_names {
    std::vector<std::string> ours, unzip, bsdtar, sevenzip;
};

listed_names names_of(const std::string &dir, const std::string &archive)
{
    listed_names n;
    for (const std::string &line : lines_of(zip_tool({"-l", archive}).out))
        n.ours.push_back(columns(line).at(2));
    n.unzip = lines_of(output_in(dir, "LC_ALL=C.UTF-8 unzip -Z1 out.zip"));
    n.bsdtar = lines_of(output_in(dir, "LC_ALL=C.UTF-8 bsdtar -tf out.zip"));
    n.sevenzip =
        lines_of(output_in(dir, "LC_ALL=C.UTF-8 7zz l -slt -ba out.zip | sed -n 's/^Path = //p'"));
    return n;
}

// Names past ASCII from the writers, in C and UTF-8 locales: -l shows
// them as unzip and bsdtar do (7zz too, but for the directory's '/'),
// whether a writer sets the UTF-8 flag or stores the Unix host's bytes
// without it; set takes that name, and -r also a line saved when -l read
// unflagged names as code page 437 (for a flagged name, that reading
// was never shown, and names nothing).
TEST_F(zip_tool_archives, names_past_ascii_as_the_peers_show_them)
{
    const std::string cafe = "weird/caf\xC3\xA9";
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
    const std::string cafe_437 = "weird/caf\xE2\x94\x9C\xE2\x8C\x90"; // as -l once read it
    const std::vector<std::string> names = {"weird/", cafe, nihongo};
    const struct {
        const char *writer;
        const char *command;
        bool flagged; // the UTF-8 flag set
    } cases[] = {
        {"zip, C locale", "LC_ALL=C zip -qr out.zip weird ", false},
        {"zip, UTF-8 locale", "LC_ALL=C.UTF-8 zip -qr out.zip weird ", false},
        {"bsdtar, C locale", "LC_ALL=C bsdtar --format zip -cf out.zip weird ", false},
        {"bsdtar, UTF-8 locale", "LC_ALL=C.UTF-8 bsdtar --format zip -cf out.zip weird ", true},
        {"7zz", "LC_ALL=C.UTF-8 7zz a -tzip -bd -bso0 out.zip weird ", true},
        {"zipfile",
         "python3 -c \"import sys, zipfile; z = zipfile.ZipFile('out.zip', 'w'); "
         "[z.write(n) for n in sys.argv[1:]]; z.close()\" weird weird/caf\xC3\xA9 ",
         true},
    };
    std::filesystem::create_directories(dir + "/weird");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer);
        std::filesystem::remove_all(dir + "/weird");
        std::filesystem::create_directories(dir + "/weird");
        write_file(dir + "/" + cafe, "");
        write_file(dir + "/" + nihongo, "");
        std::filesystem::remove(archive);
        ASSERT_EQ(shell_in(dir, c.command + nihongo), 0);
        const listed_names n = names_of(dir, archive);
        EXPECT_EQ(n.ours, names);
        EXPECT_EQ(n.unzip, names);
        EXPECT_EQ(n.bsdtar, names);
        EXPECT_EQ(n.sevenzip, (std::vector<std::string>{"weird", cafe, nihongo}));
        EXPECT_EQ(zip_tool({archive, cafe, "471949312"}).status, 0);
        EXPECT_EQ(zip_tool({archive, nihongo, "471949312"}).status, 0);
        write_file(dir + "/saved.l", "2149646336\t2044-01-01 00:00:00\t" + cafe_437 + "\n");
        const run_result r = zip_tool({"-r", dir + "/saved.l", archive});
        EXPECT_EQ(r.status, c.flagged ? 2 : 0) << r.err;
        EXPECT_EQ(
            lines_of(zip_tool({"-l", archive}).out).at(1),
            (c.flagged ? "471949312\t1994-01-01 12:00:00\t" : "2149646336\t2044-01-01 00:00:00\t") +
                cafe);
    }
}

// Unflagged names of every host kind ("version made by"), each host with
// HH-caf and UTF-8's e acute, and HH-caf and code page 437's (0x82): -l
// reads the DOS-like hosts (0, 6, 11, 14) as code page 437 and every other
// host's bytes as they are, escaping those that are no UTF-8 as bsdtar
// does. Beside it, what the peers show, and how they differ.
TEST_F(zip_tool_archives, unflagged_names_are_read_by_their_host)
{
    ASSERT_TRUE(make({"hosts", "python3 $M hosts out.zip", {}, "", false, false}));
    const std::string utf8 = "caf\xC3\xA9", cp437_e = "caf\x82";
    const std::string as_437 = "caf\xE2\x94\x9C\xE2\x8C\x90", e_acute = "caf\xC3\xA9";
    // unzip reads hosts 0 and 6, and 11 made by version 5.0, by its own
    // OEM table and prints ISO 8859-1 bytes; every other host's as stored.
    const std::string unzip_utf8 = "caf+\xAE", unzip_82 = "caf\xE9";
    struct host_row {
        std::vector<std::string> prefixes;
        std::string ours_utf8, ours_82;   // -l
        std::string unzip_utf8, unzip_82; // unzip -Z1; bsdtar and 7zz show the bytes
        const char *difference;
    };
    std::vector<std::string> others;
    for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 15, 16, 17, 18, 19, 30, 255}) {
        char prefix[8];
        snprintf(prefix, sizeof prefix, "%02d-", h);
        others.push_back(prefix);
    }
    const std::vector<host_row> rows = {
        {{"00-", "06-"},
         as_437,
         e_acute,
         unzip_utf8,
         unzip_82,
         "code page 437 here; unzip its ISO 8859-1 reading; bsdtar and 7zz the bytes"},
        {{"11-", "14-"},
         as_437,
         e_acute,
         utf8,
         cp437_e,
         "code page 437 here; unzip, bsdtar and 7zz the bytes"},
        {{"11-50-"},
         as_437,
         e_acute,
         unzip_utf8,
         unzip_82,
         "as host 0: unzip reads NTFS made by 5.0 by its OEM table"},
        {others, utf8, "caf\\202", utf8, cp437_e,
         "the bytes everywhere; 0x82 escaped here and by bsdtar"},
    };
    const listed_names n = names_of(dir, archive);
    ASSERT_EQ(n.ours.size(), 46u);
    ASSERT_EQ(n.unzip.size(), n.ours.size());
    ASSERT_EQ(n.bsdtar.size(), n.ours.size());
    ASSERT_EQ(n.sevenzip.size(), n.ours.size());
    std::set<std::string> seen;
    for (const host_row &row : rows) {
        SCOPED_TRACE(row.difference);
        for (const std::string &prefix : row.prefixes) {
            SCOPED_TRACE(prefix);
            // The two entries of a host, in the order they were written.
            size_t i = 0;
            while (i < n.ours.size() && n.ours[i].rfind(prefix + "caf", 0) != 0)
                i++;
            ASSERT_LT(i + 1, n.ours.size());
            seen.insert(prefix);
            EXPECT_EQ(n.ours[i], prefix + row.ours_utf8);
            EXPECT_EQ(n.ours[i + 1], prefix + row.ours_82);
            EXPECT_EQ(n.unzip[i], prefix + row.unzip_utf8);
            EXPECT_EQ(n.unzip[i + 1], prefix + row.unzip_82);
            EXPECT_EQ(n.bsdtar[i], prefix + utf8);
            EXPECT_EQ(n.bsdtar[i + 1], prefix + "caf\\202");
            EXPECT_EQ(n.sevenzip[i], prefix + utf8);
            EXPECT_EQ(n.sevenzip[i + 1], prefix + cp437_e);
        }
    }
    EXPECT_EQ(seen.size(), 23u);
    // set names each entry as -l shows it (unescaped), not by a former
    // reading, nor a DOS-like host's by its bytes.
    EXPECT_EQ(zip_tool({archive, "03-" + utf8, "471949312"}).status, 0);
#ifndef DATOMARK_WINDOWS_PROGRAMS
    // A Windows command line carries text only: a byte that is no UTF-8
    // never reaches the program.
    EXPECT_EQ(zip_tool({archive, "03-" + cp437_e, "471949312"}).status, 0);
#endif
    EXPECT_EQ(zip_tool({archive, "00-" + e_acute, "471949312"}).status, 0);
    EXPECT_EQ(zip_tool({archive, "03-" + as_437, "471949312"}).status, 2);
    EXPECT_EQ(zip_tool({archive, "00-" + cp437_e, "471949312"}).status, 2);
    const std::string before = contents_of(archive);
    const std::string central_5 = "\tcentral\tdos\twritten\t-\t5\n";
    const struct {
        std::string line;
        std::string err; // after "LISTING:1: "; none: restored
    } lines[] = {
        {"5\t1980-00-00 00:00:10\t03-" + as_437 + "\n", ""},
        // 03-caf 0x82 was once read as this, which is 03-caf C3 A9's name
        // now: the name as -l shows it wins.
        {"5\t1980-00-00 00:00:10\t03-" + e_acute + "\n", ""},
        {"=\t5\t1980-00-00 00:00:10\t19-" + e_acute + "\tindex=39\n" + central_5, ""},
        {"=\t5\t1980-00-00 00:00:10\t19-" + as_437 + "\tindex=38\n" + central_5, ""},
        {"=\t5\t1980-00-00 00:00:10\t19-" + as_437 + "\tindex=39\n",
         "no entry of this name at this index"},
        {"5\t1980-00-00 00:00:10\t14-" + e_acute + "\n", ""},
        {"5\t1980-00-00 00:00:10\t14-caf\\202\n", "no such entry"},
        {"5\t1980-00-00 00:00:10\t03-caf\xE2\x94\x9C\n", "no such entry"},
    };
    for (const auto &c : lines) {
        SCOPED_TRACE(c.line);
        write_file(dir + "/saved", c.line);
        const run_result r = zip_tool({"-r", dir + "/saved", archive});
        EXPECT_EQ(r.err, c.err.empty() ? "" : "datomark-zip: " + dir + "/saved:1: " + c.err + "\n");
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2);
    }
    EXPECT_TRUE(contents_of(archive) != before);
    const std::vector<std::string> listed = lines_of(zip_tool({"-l", archive}).out);
    for (const char *name : {"03-caf\xC3\xA9", "19-caf\xC3\xA9", "19-caf\\202", "14-caf\xC3\xA9"})
        EXPECT_NE(
            std::find(listed.begin(), listed.end(), std::string("5\t1980-00-00 00:00:10\t") + name),
            listed.end())
            << name;
}

// Archives that must be refused, each made from one a writer made.
struct hostile {
    const char *name;
    const char *base; // the writer's command, or a file's contents after "text:"
    void (*damage)(std::string *bytes);
    const char *message;  // a part of the refusal
    bool refused_listing; // -l refuses too
    const char *entry = "t/a.txt";
};

size_t end_at(const std::string &b)
{
    return b.rfind("PK\x05\x06");
}

size_t central_at(const std::string &b)
{
    return le32_of(b, end_at(b) + 16);
}

// The second central entry, after the first one's name, extra and comment.
size_t second_central_at(const std::string &b)
{
    const size_t c = central_at(b);
    return c + 46 + le16_of(b, c + 28) + le16_of(b, c + 30) + le16_of(b, c + 32);
}

const std::vector<hostile> hostiles = {
    {"text", "text:hello\n", nullptr, "not a ZIP archive", true},
    {"empty", "text:", nullptr, "not a ZIP archive", true},
    {"truncated", "zip -qr out.zip t", [](std::string *b) { b->resize(b->size() / 2); },
     "truncated", true},
    {"split", "zip -qr out.zip t", [](std::string *b) { put16(b, end_at(*b) + 4, 1); }, "split",
     true},
    {"central directory outside", "zip -qr out.zip t",
     [](std::string *b) { put32(b, end_at(*b) + 12, static_cast<uint32_t>(end_at(*b) + 1)); },
     "central directory", true},
    {"central signature", "zip -qr out.zip t", [](std::string *b) { (*b)[central_at(*b) + 3] = 9; },
     "central directory", true},
    {"local header outside", "zip -qr out.zip t",
     [](std::string *b) { put32(b, central_at(*b) + 42, static_cast<uint32_t>(central_at(*b))); },
     "local header", false},
    {"local signature", "zip -qr out.zip t", [](std::string *b) { (*b)[3] = 9; }, "local header",
     false},
    {"overlapping local headers", "python3 $M same-name out.zip",
     [](std::string *b) { put32(b, second_central_at(*b) + 42, 0); }, "overlapping", false, "dir"},
    {"local name differs", "zip -qr out.zip t", [](std::string *b) { (*b)[30] = 'T'; },
     "names another entry", false},
    {"extra field past its end", "zip -qr out.zip t",
     [](std::string *b) {
         const size_t c = central_at(*b);
         put16(b, c + 46 + le16_of(*b, c + 28) + 2, 200);
     },
     "extra field", true},
    {"stray bytes after the extra fields", "python3 $M padded out.zip t",
     [](std::string *b) {
         const size_t field = b->find("UX\x08\x00", central_at(*b));
         (*b)[field + 12] = 1;
     },
     "extra field", true},
    // The last entry's local offset, in its ZIP64 field, wraps past 2^64
    // with the stub: no local header is there, but -l reads none.
    {"a ZIP64 local offset wrapping with the stub",
     "zip -qr -fz in.zip t && cat /bin/true in.zip > out.zip",
     [](std::string *b) {
         const size_t c = b->rfind(std::string("PK\x01\x02", 4));
         const size_t field = b->find(std::string("\x01\x00\x08\x00", 4), c + 46);
         put32(b, c + 24, le32_of(*b, c + 20)); // stored: the sizes agree
         put32(b, c + 42, 0xFFFFFFFF);
         put32(b, field + 4, 0xFFFFFFFF);
         put32(b, field + 8, 0xFFFFFFFF);
     },
     "local header", false},
    {"inconsistent ZIP64", "zip -qr -fz out.zip t",
     [](std::string *b) {
         const size_t record = b->rfind("PK\x06\x06");
         put32(b, record + 24, le32_of(*b, record + 24) + 1);
         put32(b, record + 32, le32_of(*b, record + 32) + 1);
     },
     "ZIP64", true},
    // As PKWARE writes it: the ZIP64 record counts 0 entries on this disk
    // (of 4), the central directory is ciphertext.
    {"an encrypted central directory", "zip -qr -fz out.zip t",
     [](std::string *b) {
         const size_t record = b->rfind("PK\x06\x06");
         put32(b, record + 24, 0);
         for (size_t at = le32_of(*b, record + 48); at < record; at++)
             (*b)[at] = static_cast<char>((*b)[at] ^ 0x5A);
     },
     "strong encryption or an encrypted central directory", true},
    {"APK signing block", "zip -qr out.zip t",
     [](std::string *b) {
         const size_t c = central_at(*b);
         std::string block(8, '\0');
         block += std::string(12, 'p');
         std::string size(8, '\0');
         put32(&size, 0, static_cast<uint32_t>(12 + 8 + 16));
         block.replace(0, 8, size);
         block += size + "APK Sig Block 42";
         b->insert(c, block);
         put32(b, end_at(*b) + 16, static_cast<uint32_t>(c + block.size()));
     },
     "APK signing block", false},
    {"encrypted, checked by the time", "zip -q -P secret out.zip t/a.txt", nullptr,
     "password check", false},
    {"strong encryption", "zip -qr out.zip t",
     [](std::string *b) {
         const size_t c = central_at(*b);
         put16(b, c + 8, le16_of(*b, c + 8) | 0x41);
         put16(b, 6, le16_of(*b, 6) | 0x41);
     },
     "strong encryption", false, "t/"},
    {"TorrentZip", "zip -qr out.zip t && echo TORRENTZIPPED-0A1B2C3D | zip -qz out.zip",
     [](std::string *b) {
         b->resize(end_at(*b) + 22 + 22); // without the line end
         put16(b, end_at(*b) + 20, 22);
     },
     "TorrentZip", false},
};

// Every refusal leaves every byte as it was: set, clamp, and for damage
// the listings too.
TEST_F(zip_tool_archives, refusals_leave_the_archive_as_it_was)
{
    for (const hostile &h : hostiles) {
        SCOPED_TRACE(h.name);
        const std::string base = h.base;
        if (base.rfind("text:", 0) == 0) {
            write_file(archive, base.substr(5));
        } else {
            ASSERT_TRUE(make({h.name, h.base, {}, "", false, false}));
        }
        std::string bytes = contents_of(archive);
        if (h.damage != nullptr) {
            h.damage(&bytes);
            write_file(archive, bytes);
        }
        std::vector<std::vector<std::string>> runs = {{archive, h.entry, "471949312"},
                                                      {"-c", "@1500000000", archive}};
        if (h.refused_listing) {
            runs.push_back({"-l", archive});
            runs.push_back({"-L", archive});
        }
        for (const std::vector<std::string> &args : runs) {
            SCOPED_TRACE(args[0]);
            const run_result r = zip_tool(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("datomark-zip: " + archive + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(h.message), std::string::npos) << r.err;
            EXPECT_TRUE(contents_of(archive) == bytes) << "the archive changed";
        }
        if (!h.refused_listing) {
            EXPECT_EQ(zip_tool({"-l", archive}).status, 0);
        }
    }
}

TEST_F(zip_tool_archives, set_refuses_names_that_are_missing_or_ambiguous)
{
    ASSERT_TRUE(make({"same names", "python3 $M same-name out.zip", {}, "", false, false}));
    const std::string bytes = contents_of(archive);
    const struct {
        const char *entry, *message;
    } cases[] = {
        {"twice.txt", "more than one entry"},
        {"twice.txt/", "no such entry"},
        {"twins", "more than one entry"}, // two directories twins/
        {"missing.txt", "no such entry"},
        {"TWICE.TXT", "no such entry"}, // names are case-sensitive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const run_result r = zip_tool({archive, c.entry, "471949312"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + ": " + c.entry + ": " +
                             (std::string(c.message) == "no such entry"
                                  ? "no such entry"
                                  : "more than one entry has this name") +
                             "\n");
        EXPECT_TRUE(contents_of(archive) == bytes);
    }
    // The file dir and the directory dir/: each by its exact name, and
    // only the directory's stamps change.
    const std::string dir_file = "2149646336\t2044-01-01 00:00:00\tdir";
    const std::string dir_directory = "2149646336\t2044-01-01 00:00:00\tdir/";
    ASSERT_EQ(zip_tool({archive, "dir/", "2149646336"}).status, 0);
    std::vector<std::string> listed = lines_of(zip_tool({"-l", archive}).out);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), dir_directory), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), dir_file), 0);
    ASSERT_EQ(zip_tool({archive, "dir", "2149646336"}).status, 0);
    listed = lines_of(zip_tool({"-l", archive}).out);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), dir_file), 1);
}

// An end record with bytes after it, which unzip, bsdtar and 7zz read: the
// record is found as they find it, one that does not agree with the
// central directory before it passed over (a false one in the bytes after,
// or in the comment); listed, set, clamped and restored as without the
// bytes, which stay as they are.
TEST_F(zip_tool_archives, an_end_record_with_bytes_after_it)
{
    std::string noise;
    for (int i = 0; i < 211; i++)
        noise += static_cast<char>(i * 37 + 11);
    // Claims one entry of 46 bytes at offset 0, where a local header is.
    std::string false_end = std::string("PK\x05\x06", 4) + std::string(6, '\0') + "\x01";
    false_end += std::string("\x00\x2e\x00\x00\x00\x00\x00\x00\x00\x00\x00", 11) + "zz";
    const std::string empty_end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // 7zz reads each as this tool does; unzip takes the last signature
    // whatever it says (status 3 for a false record, 1 with a warning for
    // an empty one), and bsdtar an empty record too.
    const struct {
        const char *name;
        const char *command;
        std::string after;
        int unzip_status;
        bool bsdtar_empty;
    } cases[] = {
        {"1 byte", "zip -qr out.zip t", "x", 0, false},
        {"211 bytes", "zip -qr out.zip t", noise, 0, false},
        {"a false end record", "zip -qr out.zip t", false_end + noise, 3, false},
        {"an empty end record", "zip -qr out.zip t", "x" + empty_end + "x", 1, true},
        {"a false end record in the comment",
         "zip -qr out.zip t && printf 'PK\\005\\006\\0\\0\\0\\0\\001\\0\\001\\0.\\0\\0\\0"
         "\\0\\0\\0\\0\\0\\0' | zip -qz out.zip",
         noise, 3, false},
        {"ZIP64 records", "zip -qr -fz out.zip t", noise, 0, false},
        {"an empty archive", "python3 $M empty out.zip", "x", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make({c.name, c.command, {}, "", false, false}));
        const std::string listed = zip_tool({"-l", archive}).out;
        const std::string all = zip_tool({"-L", archive}).out;
        const std::set<uint64_t> stamps = stamp_bytes(archive);
        write_file(archive, contents_of(archive) + c.after);
        const std::string before = contents_of(archive);
        EXPECT_EQ(shell_in(dir, "unzip -tq out.zip"), c.unzip_status);
        EXPECT_EQ(shell_in(dir, "7zz t out.zip"), 0);
        const listed_names n = names_of(dir, archive);
        EXPECT_EQ(n.sevenzip.size(), n.ours.size());
        EXPECT_EQ(n.bsdtar.size(), c.bsdtar_empty ? 0 : n.ours.size());
        const run_result r = zip_tool({"-l", archive});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, listed);
        EXPECT_EQ(zip_tool({"-L", archive}).out, all);
        write_file(dir + "/saved.L", all);
        EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        if (!listed.empty()) {
            EXPECT_EQ(zip_tool({archive, "t/a.txt", "471949312"}).status, 0);
            expect_only_stamp_bytes(before, stamps);
        }
        EXPECT_EQ(zip_tool({"-r", dir + "/saved.L", archive}).status, 0);
        EXPECT_TRUE(contents_of(archive) == before);
    }
    // Where no record holds: a damaged central directory, a record whose
    // counts disagree with the entries before it, a local header alone.
    ASSERT_TRUE(make(writer_named("zip")));
    const std::string sound = contents_of(archive);
    std::string damaged = sound, miscounted = sound;
    damaged[central_at(damaged) + 3] = 9;
    put16(&miscounted, end_at(miscounted) + 8, 3);
    put16(&miscounted, end_at(miscounted) + 10, 3);
    for (const std::string &bytes : {damaged + "x", miscounted + "x", sound.substr(0, 100) + "x"}) {
        write_file(archive, bytes);
        const run_result r = zip_tool({"-l", archive});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "datomark-zip: " + archive + ": truncated: no end-of-central-directory record\n");
    }
}

// End records that claim gigabytes of central directory over a hole (a
// sparse file), its first entry real: every run is refused at the first
// record that is not there, in the memory of the records that are. The
// peak is the system's count for the child, far below any claim.
TEST_F(zip_tool_archives, a_claimed_central_directory_costs_only_what_is_there)
{
    for (const char *kind : {"claimed-4-gib", "claimed-6-gib"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(archive);
        ASSERT_EQ(
            shell_in(dir, std::string("python3 ") + MAKE_ZIP_SCRIPT + " " + kind + " out.zip t"),
            0);
        ASSERT_GT(std::filesystem::file_size(archive), 4000000000u);
        const std::string bytes_before = std::to_string(std::filesystem::file_size(archive));
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"-l", archive},
                                                   {"-L", archive},
                                                   {archive, "t/a.txt", "471949312"},
                                                   {"-c", "@1500000000", archive}}) {
            SCOPED_TRACE(args[0]);
            std::string command = "python3 -c 'import resource, subprocess, sys; "
                                  "r = subprocess.run(sys.argv[1:], capture_output=True, "
                                  "env={\"TZ\": \"UTC\"}); "
                                  "print(r.returncode, resource.getrusage("
                                  "resource.RUSAGE_CHILDREN).ru_maxrss); "
                                  "print(r.stderr.decode(), end=\"\")' " DATOMARK_ZIP_PATH;
            for (const std::string &a : args)
                command += " '" + a + "'";
            const std::vector<std::string> lines = lines_of(output_in(dir, command));
            ASSERT_EQ(lines.size(), 2u);
            std::istringstream first(lines[0]);
            int status = -1;
            long peak_kb = -1;
            first >> status >> peak_kb;
            EXPECT_EQ(status, 2);
            EXPECT_GT(peak_kb, 0);
            EXPECT_LT(peak_kb, 512 * 1024) << "peak memory in KB";
            EXPECT_EQ(lines[1], "datomark-zip: " + archive +
                                    ": a damaged central directory (outside the file, "
                                    "misplaced, or a wrong signature)");
        }
        EXPECT_EQ(std::to_string(std::filesystem::file_size(archive)), bytes_before);
    }
}

// Encryption whose check byte is the CRC's does not depend on the time
// (7zz writes it so; Info-ZIP zip always uses data descriptors with it).
TEST_F(zip_tool_archives, encryption_checked_by_the_crc_is_set_and_clamped)
{
    ASSERT_TRUE(make(
        {"encrypted", "7zz a -tzip -psecret -bd -bso0 out.zip t/a.txt", {}, "", false, false}));
    EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
    EXPECT_EQ(shell_in(dir, "unzip -q -P secret -t out.zip"), 0);
}

// Strong encryption (bit 6), or a local header masked for an encrypted
// central directory (bit 13), guards only its own entry: set refuses it,
// and a clamp or -r only where they would change it, before any write;
// every other entry is set, clamped and restored.
TEST_F(zip_tool_archives, strong_encryption_guards_only_its_entry)
{
    const struct {
        const char *name;
        uint16_t central_bits, local_bits;
    } forms[] = {{"strong encryption", 0x41, 0x41}, {"a masked local header", 0, 0x2000}};
    const std::string refusal = ": strong encryption or an encrypted central directory\n";
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(make(writer_named("zip")));
        std::string bytes = contents_of(archive);
        const size_t central = bytes.find("t/a.txt", central_at(bytes)) - 46;
        ASSERT_EQ(le32_of(bytes, central), 0x02014b50u);
        const size_t local = le32_of(bytes, central + 42);
        put16(&bytes, central + 8, le16_of(bytes, central + 8) | f.central_bits);
        put16(&bytes, local + 6, le16_of(bytes, local + 6) | f.local_bits);
        write_file(archive, bytes);
        const std::string a_local = bytes.substr(local, 30), a_central = bytes.substr(central, 46);
        const auto a_unchanged = [&] {
            const std::string now = contents_of(archive);
            return now.substr(local, 30) == a_local && now.substr(central, 46) == a_central;
        };
        run_result r = zip_tool({archive, "t/a.txt", "471949312"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + ": t/a.txt" + refusal);
        // t/sub/b.txt to 2044, after t/a.txt's 2024; a clamp to 2027
        // changes it and leaves t/a.txt, one to 2017 would change t/a.txt.
        ASSERT_EQ(zip_tool({archive, "t/sub/b.txt", "2149646336"}).status, 0);
        const std::string saved = zip_tool({"-L", archive}).out;
        write_file(dir + "/saved.L", saved);
        std::string before = contents_of(archive);
        r = zip_tool({"-c", "@1500000000", archive});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + refusal);
        EXPECT_TRUE(contents_of(archive) == before);
        EXPECT_EQ(zip_tool({"-c", "@1800000000", archive}).status, 0);
        EXPECT_TRUE(contents_of(archive) != before);
        EXPECT_TRUE(a_unchanged());
        EXPECT_EQ(zip_tool({"-r", dir + "/saved.L", archive}).status, 0);
        EXPECT_TRUE(contents_of(archive) == before);
        // A line that would change t/a.txt is refused, by its line, and
        // nothing is written; one that leaves it as it is, is not.
        std::string a_block;
        for (const std::string &line : all_times_of(saved, "t/a.txt"))
            a_block += line + "\n";
        const std::string b_line = "5\t1980-00-00 00:00:10\tt/sub/b.txt\n";
        for (const std::string &listing :
             {b_line + "5\t1980-00-00 00:00:10\tt/a.txt\n", b_line + a_block}) {
            SCOPED_TRACE(listing);
            write_file(dir + "/listing", listing);
            r = zip_tool({"-r", dir + "/listing", archive});
            const bool changes_a = listing.find("10\tt/a.txt") != std::string::npos;
            EXPECT_EQ(r.status, changes_a ? 2 : 0);
            EXPECT_EQ(r.err, changes_a ? "datomark-zip: " + dir + "/listing:2" + refusal : "");
            EXPECT_EQ(contents_of(archive) == before, changes_a);
            EXPECT_TRUE(a_unchanged());
            write_file(archive, before);
        }
        EXPECT_EQ(shell_in(dir, "python3 -m zipfile -l out.zip"), 0);
    }
}

TEST_F(zip_tool_archives, usage_errors_and_read_only_archives)
{
    ASSERT_TRUE(make(writer_named("zip")));
    const std::string bytes = contents_of(archive);
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"-l"},
        {"-x", archive},
        {"-c", "12abc", archive},
        {archive, "t/a.txt", "0x1C216000"},
        {"-l", archive, "extra"},
        {"-V"},
        {"--version", archive},
        {"-h", archive},
    };
    for (const auto &args : usage) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = zip_tool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: datomark-zip "), std::string::npos) << r.err;
    }
    const run_result early = zip_tool({"-c", "@100", archive});
    EXPECT_EQ(early.status, 2);
    EXPECT_EQ(early.err.rfind("datomark-zip: ", 0), 0u);
    chmod(archive.c_str(), 0444);
    for (const auto &args : std::vector<std::vector<std::string>>{{archive, "t/a.txt", "471949312"},
                                                                  {"-c", "@1500000000", archive}}) {
        const run_result r = zip_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + ": read-only (no write permission)\n");
    }
    EXPECT_EQ(zip_tool({"-l", archive}).status, 0);
    EXPECT_TRUE(contents_of(archive) == bytes);
    const run_result missing = zip_tool({"-l", dir + "/none.zip"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "datomark-zip: " + dir + "/none.zip: No such file or directory\n");
}

// A real file-size limit (RLIMIT_FSIZE, set in the child): set and clamp
// refuse stamps past it before any write (status 2, the archive as it
// was), and work under a limit that leaves them all; a listing written to
// a file past the limit fails as a write does (status 2). SIGXFSZ ends
// none of them.
TEST_F(zip_tool_archives, a_file_size_limit_refuses_before_writing_and_never_kills)
{
    ASSERT_TRUE(make(writer_named("zip")));
    const std::string pristine = contents_of(archive);
    const rlim_t central_end = pristine.size() - 22; // no comment after the end record
    const std::string refused =
        "datomark-zip: " + archive +
        ": stamps lie past the file-size limit (ulimit -f), where no write reaches\n";
    const std::string to_file = "exec \"$0\" \"$@\" >" + dir + "/listing.txt";
    const struct {
        const char *name;
        std::vector<std::string> args;
        rlim_t limit;
        int status;
        std::string err;
    } rows[] = {
        {"set, the central directory past the limit",
         {archive, "t/a.txt", "471949312"},
         central_end - 1,
         2,
         refused},
        {"clamp, every header past it", {"-c", "@1500000000", archive}, 12, 2, refused},
        {"clamp, the limit at the central directory's end",
         {"-c", "@1500000000", archive},
         central_end,
         0,
         ""},
        {"set, the limit at the archive's end",
         {archive, "t/a.txt", "471949312"},
         central_end + 22,
         0,
         ""},
        {"-L to a file",
         {"-c", to_file, DATOMARK_ZIP_PATH, "-L", archive},
         64,
         2,
         "datomark-zip: cannot write the listing\n"},
        {"-l to a file",
         {"-c", to_file, DATOMARK_ZIP_PATH, "-l", archive},
         64,
         2,
         "datomark-zip: cannot write the listing\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        write_file(archive, pristine);
        const bool shell = row.args[0] == "-c" && row.args[1] == to_file;
        const run_result r = run_program(shell ? "/bin/sh" : DATOMARK_ZIP_PATH, row.args, "UTC", -1,
                                         nullptr, row.limit);
        EXPECT_EQ(r.status, row.status) << "a signal ends a run with no status";
        EXPECT_EQ(r.err, row.err);
        if (row.status != 0 || shell) {
            EXPECT_TRUE(contents_of(archive) == pristine) << "the archive changed";
            continue;
        }
        EXPECT_FALSE(contents_of(archive) == pristine) << "nothing was written";
        expect_intact();
    }
}

TEST_F(zip_tool_archives, a_listing_that_cannot_be_written_is_status_2)
{
    ASSERT_TRUE(make(writer_named("zip")));
    for (const char *option : {"-l", "-L"}) {
        const run_result r = run_program(
            "/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", DATOMARK_ZIP_PATH, option, archive});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err, "datomark-zip: cannot write the listing\n");
    }
}

TEST_F(zip_tool_archives, empty_archive)
{
    ASSERT_TRUE(make({"empty", "python3 $M empty out.zip", {}, "", false, false}));
    EXPECT_EQ(contents_of(archive).size(), 22u);
    const run_result r = zip_tool({"-l", archive});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
    EXPECT_EQ(zip_tool({archive, "t/a.txt", "471949312"}).status, 2);
}

// strace fails a write honestly in the real program: status 3, the
// archive named; running the clamp again completes it. The local headers
// go out in two writes: those before an entry of 20,000 stored bytes in
// one, the one after it in another. (Leak checking cannot work under
// ptrace, so a sanitizer build is told not to.)
TEST_F(zip_tool_archives, a_failing_write_is_status_3)
{
    if (shell_in(dir, "strace -qq -o /dev/null -e trace=pwrite64 true") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const std::string more = "head -c 20000 /dev/urandom > big.bin && echo late > late.txt && "
                             "zip -q0 out.zip big.bin late.txt";
    ASSERT_TRUE(make(writer_named("zip")));
    ASSERT_EQ(shell_in(dir, more), 0);
    // Near headers in one write, far ones apart, the central directory in one.
    ASSERT_EQ(shell_in(dir, "strace -qq -o writes.txt -E ASAN_OPTIONS=detect_leaks=0 -e "
                            "trace=pwrite64 " DATOMARK_ZIP_PATH " -c @1500000000 out.zip && "
                            "test $(grep -c pwrite64 writes.txt) = 3"),
              0);
    const struct {
        const char *call;
        const char *when;
    } cases[] = {// the first headers, the last one, the central directory, the sync
                 {"pwrite64", "1"},
                 {"pwrite64", "2"},
                 {"pwrite64", "3"},
                 {"fsync", "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.when);
        ASSERT_TRUE(make(writer_named("zip")));
        ASSERT_EQ(shell_in(dir, more), 0);
        const run_result r = run_program(
            "/usr/bin/strace", {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                std::string("trace=") + c.call, "-e",
                                std::string("inject=") + c.call + ":error=EIO:when=" + c.when,
                                DATOMARK_ZIP_PATH, "-c", "@1500000000", archive});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + ": a write failed\n");
        EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        expect_intact();
        for (const time_t t : extracted_times("t/a.txt", "UTC"))
            EXPECT_EQ(t, limit);
        for (const time_t t : extracted_times("late.txt", "UTC"))
            EXPECT_EQ(t, limit);
    }
    // Headers held for one write go out before the window moves on: a
    // write failing there fails the clamp as a write, not as a read.
    for (const char *when : {"1", "2"}) {
        SCOPED_TRACE(when);
        ASSERT_EQ(shell_in(dir,
                           "python3 -c \"import zipfile; z = zipfile.ZipFile('out.zip', 'w'); "
                           "[z.writestr(zipfile.ZipInfo('f%05d.txt' % i, (2020, 1, 1, 0, 0, 0)), "
                           "'x' * 50) for i in range(1500)]\""),
                  0);
        const run_result r = run_program(
            "/usr/bin/strace",
            {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=pwrite64",
             "-e", std::string("inject=pwrite64:error=EIO:when=") + when, DATOMARK_ZIP_PATH, "-c",
             "@1500000000", archive});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "datomark-zip: " + archive + ": a write failed\n");
        EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        EXPECT_EQ(shell_in(dir, "python3 -m zipfile -t out.zip >/dev/null"), 0);
        const run_result listed = zip_tool({"-l", archive});
        EXPECT_EQ(lines_of(listed.out).size(), 1500u);
        for (const std::string &line : lines_of(listed.out))
            EXPECT_EQ(line.substr(0, 31), "1257116928\t2017-07-14 02:40:00\t");
    }
}

// Whichever read strace fails in a clamp, a refusal (status 2) has left
// every byte as it was; a read that fails once headers are written is
// status 3 and says the clamp may be partial, and a run after it
// completes the clamp.
TEST_F(zip_tool_archives, a_read_failing_after_writes_is_status_3)
{
    if (shell_in(dir, "strace -qq -o /dev/null -e trace=pread64 true") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    // Enough local headers to be read in several pieces.
    ASSERT_EQ(shell_in(dir, "python3 -c \"import zipfile; z = zipfile.ZipFile('out.zip', 'w'); "
                            "[z.writestr(zipfile.ZipInfo('f%05d.txt' % i, (2020, 1, 1, 0, 0, 0)), "
                            "'x') for i in range(4000)]\""),
              0);
    const std::string pristine = contents_of(archive);
    bool part_way = false;
    for (int n = 1; n < 100; n++) {
        SCOPED_TRACE(n);
        write_file(archive, pristine);
        const run_result r = run_program(
            "/usr/bin/strace",
            {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=pread64",
             "-e", "inject=pread64:error=EIO:when=" + std::to_string(n), DATOMARK_ZIP_PATH, "-c",
             "@1500000000", archive});
        if (r.status == 0)
            break;
        // A refusal, or in a dynamically linked build the loader's own read
        // failing before the program runs: nothing written.
        if (r.status != 3) {
            EXPECT_TRUE(contents_of(archive) == pristine)
                << "status " << r.status << " changed bytes: " << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "datomark-zip: " + archive +
                             ": a read failed after the first writes; the clamp may be partial, "
                             "run it again\n");
        part_way = true;
        EXPECT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
        EXPECT_EQ(shell_in(dir, "python3 -m zipfile -t out.zip"), 0);
    }
    EXPECT_TRUE(part_way) << "no read failed after a write";
}

// A central directory in reverse file order walks the local headers
// backwards: they are read in large pieces all the same, not one read per
// header (strace counts the reads of a listing and of a clamp).
TEST_F(zip_tool_archives, local_headers_in_reverse_order_are_read_in_large_pieces)
{
    if (shell_in(dir, "strace -qq -o /dev/null -e trace=pread64 true") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    ASSERT_EQ(shell_in(dir,
                       "python3 -c \"import zipfile, struct; z = zipfile.ZipFile('in.zip', 'w'); "
                       "[z.writestr(zipfile.ZipInfo('f%05d.txt' % i, (2020, 1, 1, 0, 0, 0)), "
                       "'x') for i in range(4000)]; z.close(); "
                       "d = open('in.zip', 'rb').read(); e = d.rindex(b'PK\\x05\\x06'); "
                       "size, at = struct.unpack_from('<II', d, e + 12); c = d[at:at + size]; "
                       "r = []; i = 0\n"
                       "while i < size: n = 46 + sum(struct.unpack_from('<HHH', c, i + 28)); "
                       "r.append(c[i:i + n]); i += n\n"
                       "open('out.zip', 'wb').write(d[:at] + b''.join(reversed(r)) + "
                       "d[at + size:])\""),
              0);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-L", archive}, {"-c", "@1500000000", archive}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> traced = {"-qq",
                                           "-o",
                                           dir + "/calls",
                                           "-E",
                                           "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",
                                           "trace=pread64,pwrite64",
                                           DATOMARK_ZIP_PATH};
        traced.insert(traced.end(), args.begin(), args.end());
        ASSERT_EQ(run_program("/usr/bin/strace", traced).status, 0);
        size_t reads = 0, writes = 0;
        for (const std::string &call : lines_of(contents_of(dir + "/calls"))) {
            reads += call.starts_with("pread64");
            writes += call.starts_with("pwrite64");
        }
        // 4000 headers in about 300 KB: two walks of a few dozen reads
        // each, and the clamp's headers written from the back, near ones
        // together.
        EXPECT_LT(reads, 100u);
        EXPECT_LT(writes, 100u);
    }
    // The clamp, writing headers from the back, changed each one whole.
    EXPECT_EQ(shell_in(dir, "python3 -m zipfile -t out.zip >/dev/null"), 0);
    const run_result listed = zip_tool({"-L", archive});
    ASSERT_EQ(listed.status, 0);
    size_t clamped = 0;
    for (const std::string &line : lines_of(listed.out))
        clamped += line.find("\tlocal\tdos\twritten\t2017-07-14") != std::string::npos;
    EXPECT_EQ(clamped, 4000u);
}

// v1 JAR signatures cover the contents, not the stamps.
TEST_F(zip_tool_archives, a_signed_jar_still_verifies)
{
    if (shell_in(dir, "command -v jarsigner") != 0)
        GTEST_SKIP() << "no jarsigner (openjdk) here";
    ASSERT_EQ(shell_in(dir, "jar cf out.zip t"), 0);
    ASSERT_EQ(shell_in(dir, "keytool -genkeypair -keystore ks -storepass secret1 -keypass secret1 "
                            "-alias k -dname CN=test -keyalg RSA -validity 2"),
              0);
    ASSERT_EQ(shell_in(dir, "jarsigner -keystore ks -storepass secret1 out.zip k"), 0);
    ASSERT_EQ(zip_tool({"-c", "@1500000000", archive}).status, 0);
    EXPECT_EQ(zipfile_times()[0], "2017-07-14 02:40:00");
    EXPECT_NE(output_in(dir, "jarsigner -verify out.zip").find("jar verified."), std::string::npos);
}

} // namespace

namespace
{

// An entry whose name is almost 64 KiB long puts its extended time past
// 64 KiB into its headers: set and clamp write there, at offsets worked
// out here from the format, and nowhere else.
TEST_F(zip_tool_archives, times_past_64_KiB_into_a_header)
{
    const std::string name(65520, 'a');
    ASSERT_EQ(shell_in(dir, "python3 -c \"import zipfile, struct; "
                            "zi = zipfile.ZipInfo('a' * 65520, (2020, 1, 1, 0, 0, 0)); "
                            "zi.extra = struct.pack('<HHBi', 0x5455, 5, 1, 1577836800); "
                            "zipfile.ZipFile('out.zip', 'w').writestr(zi, b'hello')\""),
              0);
    // The local header at 0, its data after name and extra; then the
    // central entry, whose extra follows its name at 46.
    const uint64_t local_extra = 30 + name.size();
    const uint64_t central = local_extra + 9 + 5;
    const uint64_t central_extra = central + 46 + name.size();
    const std::set<uint64_t> allowed = {10,
                                        11,
                                        12,
                                        13,
                                        local_extra + 5,
                                        local_extra + 6,
                                        local_extra + 7,
                                        local_extra + 8,
                                        central + 12,
                                        central + 13,
                                        central + 14,
                                        central + 15,
                                        central_extra + 5,
                                        central_extra + 6,
                                        central_extra + 7,
                                        central_extra + 8};
    for (const char *number : {"@1500000000", "1000000000"}) {
        SCOPED_TRACE(number);
        const std::string before = contents_of(archive);
        const run_result r = number[0] == '@' ? zip_tool({"-c", number, archive})
                                              : zip_tool({archive, name, number});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string after = contents_of(archive);
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        for (uint64_t i = 0; i < after.size(); i++)
            if (after[i] != before[i]) {
                EXPECT_TRUE(allowed.count(i)) << "byte " << i << " is no stamp byte";
                changed++;
            }
        EXPECT_GT(changed, 8) << "both extended times written";
        EXPECT_EQ(shell_in(dir, "python3 -m zipfile -t out.zip"), 0);
        if (number[0] != '@')
            continue;
        const std::string kept =
            output_in(dir, "python3 -c \"import zipfile, struct; "
                           "z = zipfile.ZipFile('out.zip'); "
                           "print(struct.unpack('<i', z.infolist()[0].extra[5:9])[0])\"");
        EXPECT_EQ(kept, "1500000000\n") << "the clamp lowered the extended time";
    }
}

} // namespace

namespace
{

// An NTFS time with its top bit set, as a hostile archive may store it:
// it lies before 1601, agrees with no DOS moment, and is shown, not
// computed with.
TEST_F(zip_tool_archives, an_ntfs_time_before_1601_disagrees)
{
    ASSERT_EQ(shell_in(dir, "python3 -c \"import zipfile, struct; "
                            "zi = zipfile.ZipInfo('x.txt', (2020, 1, 1, 0, 0, 0)); "
                            "zi.extra = struct.pack('<HHIHHQQQ', 10, 32, 0, 1, 24, 1 << 63, 0, 0); "
                            "zipfile.ZipFile('out.zip', 'w').writestr(zi, b'x')\""),
              0);
    const run_result r = zip_tool({"-L", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(lines_of(r.out).empty());
    EXPECT_EQ(lines_of(r.out)[0].substr(0, 2), "!\t") << r.out;
}

// -r: a saved -L puts back every byte after any mix of set and clamp, on
// every writer's archive; a saved -l gives its -l again.
TEST_F(zip_tool_archives, a_saved_listing_puts_back_every_byte)
{
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(make(w));
        const std::string original = contents_of(archive);
        const run_result saved = zip_tool({"-L", archive});
        const run_result saved_l = zip_tool({"-l", archive});
        ASSERT_EQ(saved.status, 0);
        write_file(dir + "/saved.L", saved.out);
        write_file(dir + "/saved.l", saved_l.out);
        const std::vector<std::vector<std::string>> changes = {
            {archive, w.a_name, "@757425600"},
            {"-c", "@" + std::to_string(limit), archive},
            {"-c", "@315532800", archive}};
        for (const auto &change : changes) {
            ASSERT_EQ(zip_tool(change).status, 0);
            EXPECT_TRUE(contents_of(archive) != original);
            const run_result r = zip_tool({"-r", dir + "/saved.L", archive});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(contents_of(archive) == original);
        }
        ASSERT_EQ(zip_tool({"-c", "@315532800", archive}).status, 0);
        const run_result r = zip_tool({"-r", dir + "/saved.l", archive});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(zip_tool({"-l", archive}).out, saved_l.out);
        expect_intact();
    }
}

// Entries of one name told apart by index=N; -l lines name them as set
// does, a directory with or without its '/'.
TEST_F(zip_tool_archives, entries_of_one_name_come_back_by_their_index)
{
    ASSERT_TRUE(make({"same names", "python3 $M same-name out.zip", {}, "", false, false}));
    const std::string original = contents_of(archive);
    const run_result saved = zip_tool({"-L", archive});
    ASSERT_EQ(saved.status, 0);
    write_file(dir + "/saved.L", saved.out);
    ASSERT_EQ(zip_tool({"-c", "@315532800", archive}).status, 0);
    EXPECT_EQ(zip_tool({"-r", dir + "/saved.L", archive}).status, 0);
    EXPECT_TRUE(contents_of(archive) == original);

    struct name_case {
        std::string line;
        int status;
        std::string err; // after "datomark-zip: LISTING:1: "
    };
    const std::vector<name_case> cases = {
        {"=\t5\t1980-00-00 00:00:10\ttwice.txt\tindex=1\n\tcentral\tdos\twritten\t-\t5\n", 0, ""},
        {"5\t1980-00-00 00:00:10\ttwice.txt\n", 2, "more than one entry has this name"},
        {"=\t5\t1980-00-00 00:00:10\ttwice.txt\tindex=2\n", 2,
         "no entry of this name at this index"},
        {"=\t5\t1980-00-00 00:00:10\ttwice.txt\tindex=9\n", 2,
         "no entry of this name at this index"},
        // An index that names another entry gives way to the one entry
        // of the name: another tool counts its entries otherwise.
        {"=\t5\t1980-00-00 00:00:10\tdir/\tindex=1\n\tlocal\tdos\twritten\t-\t6\n", 0, ""},
        {"=\t5\t1980-00-00 00:00:10\t/dir\tindex=9\n\tlocal\tdos\twritten\t-\t7\n", 0, ""},
        {"=\t5\t1980-00-00 00:00:10\tnone.txt\tindex=1\n", 2,
         "no entry of this name at this index"},
        {"=\t5\t1980-00-00 00:00:10\tdir\n\tlocal\tdos\twritten\t-\t5\n", 0, ""},
        {"=\t5\t1980-00-00 00:00:10\tdir/\n\tlocal\tdos\twritten\t-\t5\n", 0, ""},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file(dir + "/listing", c.line);
        const std::string before = contents_of(archive);
        const run_result r = zip_tool({"-r", dir + "/listing", archive});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err,
                  c.err.empty() ? "" : "datomark-zip: " + dir + "/listing:1: " + c.err + "\n");
        EXPECT_EQ(contents_of(archive) == before, c.status != 0);
    }
    // index=1 set the second twice.txt centrally, nothing else.
    const std::vector<std::string> lines = lines_of(zip_tool({"-L", archive}).out);
    int fives = 0;
    for (const std::string &line : lines)
        fives += columns(line).size() > 5 && columns(line)[5] == "5"; // RAW
    EXPECT_EQ(fives, 3);
}

// Each refusal names the line and leaves the archive as it was, even
// where lines before it were sound.
TEST_F(zip_tool_archives, refusals_name_the_line_and_leave_the_archive_as_it_was)
{
    ASSERT_TRUE(make(writer_named("zip")));
    const std::string good = "5\t1980-00-00 00:00:10\tt/a.txt\n";
    const std::string block = "=\t5\t1980-00-00 00:00:10\tt/a.txt\n";
    // More time lines than any entry stores.
    const auto times_23 = [](const std::string &line) {
        std::string many;
        for (int i = 0; i < 23; i++)
            many += line;
        return many;
    };
    struct refusal {
        std::string listing;
        std::string message; // after "datomark-zip: LISTING:"
    };
    const std::vector<refusal> cases = {
        {good + "5\t1980-00-00 00:00:10\tt/none\n", "2: no such entry"},
        {good + "5\t1980-00-00 00:00:10\tT/A.TXT\n", "2: no such entry"},
        {good + "=\t5\t1980-00-00 00:00:10\tt/a.txt\tindex=3\n",
         "2: names the same entry as line 1"},
        {good + "x\n", "2: a malformed line"},
        {"\tlocal\tdos\twritten\t-\t5\n", "1: a time line outside an -L block"},
        {block + "\tcentral\textended\twritten\t-\t4294967296\n",
         "2: a time its field cannot hold"},
        {block + "\tcentral\tdos\twritten\t-\t5/6\n", "2: a time its field cannot hold"},
        {block + "\tlocal\tntfs\twritten\t-\t5\n",
         "2: a time that this entry does not store (or not so often)"},
        {block + "\tcentral\textended\taccessed\t-\t5\n",
         "2: a time that this entry does not store (or not so often)"},
        {block + "\tlocal\textended\twritten\t-\t5\n\tlocal\textended\twritten\t-\t6\n",
         "3: a time that this entry does not store (or not so often)"},
        {block + "\tlocal\tdos\twritten\t-\t5\n\tlocal\tdos\twritten\t-\t6\n",
         "3: a time that this entry does not store (or not so often)"},
        // Refused as they come.
        {block + times_23("\tlocal\tdos\twritten\t-\t5\n"),
         "24: a time that this entry does not store (or not so often)"},
        {"4294967295\t2107-15-31 31:63:62\tt/a.txt\n",
         "1: the entry's extra fields cannot hold that moment"},
        // The same in the form -L writes, with readings of its lengths,
        // which are taken without the general split.
        {block + "\tlocal\tdos\twritten\t1980-00-00 00:00:10\t5\n"
                 "\tcentral\textended\twritten\t2106-02-07T06:28:16Z\t4294967296\n",
         "3: a time its field cannot hold"},
        {block + "\tlocal\tdos\twritten\t1980-00-00 00:00:10\t5\r\n"
                 "\tcentral\tdos\twritten\t1980-00-00 00:00:10\t5\n"
                 "\tcentral\textended\taccessed\t1970-01-01T00:00:05Z\t5\n",
         "4: a time that this entry does not store (or not so often)"},
        {block + times_23("\tlocal\textended\twritten\t1970-01-01T00:00:05Z\t5\n"),
         "24: a time that this entry does not store (or not so often)"},
    };
    const std::string before = contents_of(archive);
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.listing);
        write_file(dir + "/listing", c.listing);
        const run_result r = zip_tool({"-r", dir + "/listing", archive});
        EXPECT_EQ(r.status, 2);
        const std::string expected = "datomark-zip: " + dir + "/listing:" + c.message;
        EXPECT_EQ(r.err.substr(0, expected.size()), expected);
        EXPECT_TRUE(contents_of(archive) == before);
    }
    // From standard input, with CR LF line ends.
    EXPECT_EQ(shell_in(dir, "printf '5\\t1980-00-00 00:00:10\\tt/a.txt\\r\\n' | '" DATOMARK_ZIP_PATH
                            "' -r - out.zip"),
              0);
    EXPECT_EQ(lines_of(zip_tool({"-l", archive}).out).at(3), "5\t1980-00-00 00:00:10\tt/a.txt");
}

} // namespace
