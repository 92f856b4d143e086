// -b of every lister: body-file lines whose moments are the ones the peers
// give (the files an archive was made from, fls, a mount), read whole by
// mactime.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace
{

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(line.substr(start, bar - start));
    parts.push_back(line.substr(start));
    return parts;
}

bool have(const char *tool)
{
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

void skip_without(const char *tool)
{
    if (have(tool))
        return;
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << tool << " is not installed";
    GTEST_SKIP() << tool << " is not installed";
}

// Every entry of a body file with a time is in mactime's timeline (one
// with none has no place in it).
void expect_mactime_reads(const std::string &body_path, size_t entries)
{
    const std::string out =
        command_output("mactime -b '" + body_path +
                       "' -z UTC -d 2>&1 | tail -n +2 | "
                       "sed 's/.*,\\([0-9]*\\),\"\\(.*\\)\"$/\\1 \\2/' | sort -u | wc -l");
    EXPECT_EQ(std::stoul(out), entries)
        << command_output("mactime -b '" + body_path + "' -z UTC -d 2>&1");
}

class body_file_test : public scratch_dir
{
  protected:
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

} // namespace

TEST_F(body_file_test, zip_entries_carry_the_times_of_the_files_zipped)
{
    skip_without("zip");
    skip_without("mactime");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/src/docs' && cd '" + dir +
                           "/src' && printf hello > docs/a.txt && head -c 1000 /dev/zero | tr "
                           "'\\0' a > 'docs/b c.txt'")
                              .c_str()),
              0);
    set_times(dir + "/src/docs/a.txt", 1500000000, 1583298367);
    set_times(dir + "/src/docs/b c.txt", 1500000001, 1300000001);
    chmod((dir + "/src/docs/b c.txt").c_str(), 0640);
    // An access time ahead of now, which reading the directory leaves alone.
    set_times(dir + "/src/docs", 1900000002, 1609459200);
    ASSERT_EQ(std::system(("cd '" + dir + "/src' && TZ=UTC zip -qr ../a.zip docs").c_str()), 0);

    // Another zone changes nothing: the extended timestamp is in UTC.
    for (const char *zone : {"UTC", "America/New_York"}) {
        const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/a.zip"}, zone);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // zip takes the files in the order the directory gives them.
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], "0|/docs|0|d/drwxr-xr-x|0|0|0|1900000002|1609459200|0|0");
        const std::string b = lines[1].find("b c") != std::string::npos ? lines[1] : lines[2];
        const std::string a = lines[1].find("b c") != std::string::npos ? lines[2] : lines[1];
        EXPECT_EQ(a.substr(0, 14), "0|/docs/a.txt|");
        EXPECT_EQ(a.substr(15), "|r/rrw-r--r--|0|0|5|1500000000|1583298367|0|0") << zone;
        EXPECT_EQ(b.substr(0, 16), "0|/docs/b c.txt|");
        EXPECT_EQ(b.substr(17), "|r/rrw-r-----|0|0|1000|1500000001|1300000001|0|0") << zone;
    }
    const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/a.zip"});
    expect_mactime_reads(write("zip.body", r.out), 3);
}

TEST_F(body_file_test, zip_names_that_break_lines_and_words_out_of_range)
{
    skip_without("python3");
    skip_without("mactime");
    // Python's zipfile stores no extra field: the DOS words are the time.
    const std::string script =
        "import zipfile\n"
        "z = zipfile.ZipFile('" +
        dir +
        "/n.zip', 'w')\n"
        "z.writestr(zipfile.ZipInfo('a|b\\nc', (1980, 0, 0, 0, 0, 0)), 'x')\n"
        "z.writestr(zipfile.ZipInfo('d/', (1994, 1, 1, 12, 0, 0)), '')\n"
        "z.close()\n";
    ASSERT_EQ(std::system(("python3 -c \"$(cat '" + write("make.py", script) + "')\"").c_str()), 0);
    for (const auto &[zone, noon] : std::vector<std::pair<const char *, std::string>>{
             {"UTC", "757425600"}, {"Europe/Berlin", "757422000"}}) {
        const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/n.zip"}, zone);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(fields_of(lines[0])[1], "/a\\174b\\nc");
        EXPECT_EQ(fields_of(lines[0])[8], "0");
        EXPECT_EQ(fields_of(lines[1])[1], "/d");
        EXPECT_EQ(fields_of(lines[1])[3], "d/drw-------"); // zipfile's Unix attributes
        EXPECT_EQ(fields_of(lines[1])[8], noon) << zone;
        EXPECT_EQ(r.err,
                  "datomark-zip: " + dir + "/n.zip: 1 stored times out of range written as 0\n");
        for (const std::string &line : lines)
            EXPECT_EQ(fields_of(line).size(), 11u) << line;
    }
    const run_result r = run_program(DATOMARK_ZIP_PATH, {"-b", dir + "/n.zip"});
    expect_mactime_reads(write("n.body", r.out), 1);
}

TEST_F(body_file_test, tree_entries_as_stat_gives_them)
{
    skip_without("mactime");
    const std::string top = dir + "/top";
    ASSERT_EQ(std::system(("mkdir -p '" + top + "/sub' && printf abc > '" + top +
                           "/a|b' && printf 'x' > '" + top + "/sub/line\nfeed' && ln -s nowhere '" +
                           top + "/link' && mkfifo '" + top + "/fifo'")
                              .c_str()),
              0);
    chmod((top + "/a|b").c_str(), 0640);
    set_times(top + "/a|b", 1500000000, 1300000000);
    const run_result r = run_program(DATOMARK_TREE_PATH, {"-b", top});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const struct {
        std::string line_name, path;
        std::string mode;
    } rows[] = {
        {"/", top, "d/drwxr-xr-x"},
        {"/a\\174b", top + "/a|b", "r/rrw-r-----"},
        {"/link", top + "/link", "l/lrwxrwxrwx"},
        {"/sub", top + "/sub", "d/drwxr-xr-x"},
        {"/sub/line\\nfeed", top + "/sub/line\nfeed", "r/rrw-r--r--"},
    };
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), std::size(rows)) << r.out; // the FIFO is left out, as -l leaves it
    for (size_t i = 0; i < lines.size(); i++) {
        struct stat st = {};
        ASSERT_EQ(lstat(rows[i].path.c_str(), &st), 0);
        // The birth time, where this file system keeps one.
        const std::string born = command_output("stat -c %W '" + rows[i].path + "'");
        const std::string created =
            born == "-\n" || born == "0\n" ? "0" : born.substr(0, born.size() - 1);
        EXPECT_EQ(lines[i], "0|" + rows[i].line_name + "|" + std::to_string(st.st_ino) + "|" +
                                rows[i].mode + "|" + std::to_string(st.st_uid) + "|" +
                                std::to_string(st.st_gid) + "|" + std::to_string(st.st_size) + "|" +
                                std::to_string(st.st_atim.tv_sec) + "|" +
                                std::to_string(st.st_mtim.tv_sec) + "|" +
                                std::to_string(st.st_ctim.tv_sec) + "|" + created);
    }
    expect_mactime_reads(write("tree.body", r.out), lines.size());
}
