// datomark-fat: the stamps inside a FAT or exFAT disk image. The driver
// picks the file system once, from the table of the volume tools, and
// hands the command to it; the only code of this program that reads the
// command line.
#include <stdio.h>
#include <string.h>

#include "programs/datomark_fat/volume_tool.h"
#include "programs/front_end.h"
#include "time/stamp_argument.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-fat IMAGE PATH NUMBER  set PATH's date and time of last write to NUMBER",
    "       datomark-fat -l IMAGE           list every file and directory with its number",
    "       datomark-fat -L IMAGE           list every stored time of every entry",
    "       datomark-fat -b IMAGE           a body file for timelines, a line per entry",
    "       datomark-fat -c LIMIT IMAGE     clamp every stamp later than LIMIT to LIMIT",
    "       datomark-fat -r LISTING IMAGE   put back the stamps a listing (-l or -L) holds",
    "       datomark-fat -k -r LISTING IMAGE  as -r, passing over lines naming nothing",
    "IMAGE is a file holding a FAT or exFAT file system, or FILE@@OFFSET for one that",
    "starts OFFSET bytes into FILE. PATH is a path inside it, parts separated by / or \\.",
    "NUMBER is decimal digits with an optional sign, or @EPOCH: a Unix time, in local time.",
    "LIMIT is a NUMBER, or a local date and time: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'.",
};

const front_end tool = {"datomark-fat", "datomark-fat: ", usage_lines,
                        sizeof usage_lines / sizeof *usage_lines};

// The file systems, each asked in turn whether the volume is its: exFAT
// is told by its boot sector's name, FAT takes the rest.
const volume_tool *const volume_tools[] = {&exfat_volume_tool, &fat_volume_tool};

const volume_tool &tool_for(const char *image)
{
    for (const volume_tool *t : volume_tools)
        if (t->holds(image))
            return *t;
    return fat_volume_tool;
}

int list_mode(char *const a[])
{
    return tool_for(a[0]).list(tool, a[0], list_short);
}

int list_long_mode(char *const a[])
{
    return tool_for(a[0]).list(tool, a[0], list_long);
}

int body_mode(char *const a[])
{
    return tool_for(a[0]).list(tool, a[0], list_body);
}

int restore_mode(char *const a[])
{
    return tool_for(a[1]).restore(tool, a[0], a[1], false);
}

// -k, which only -r follows.
int keep_going_mode(char *const a[])
{
    if (strcmp(a[0], "-r") != 0)
        return write_usage(tool);
    return tool_for(a[2]).restore(tool, a[1], a[2], true);
}

int clamp_mode(char *const a[])
{
    stamp_argument number;
    const int refused = read_limit(tool, a[0], &number);
    if (refused != 0)
        return refused;
    return tool_for(a[1]).clamp(tool, number, a[0][0] == '@', a[1]);
}

int set_mode(char *const a[])
{
    stamp_argument number;
    const int refused = read_number(tool, a[2], &number);
    if (refused != 0)
        return refused;
    return tool_for(a[0]).set(tool, a[0], a[1], number, a[2][0] == '@');
}

const tool_mode modes[] = {
    {"-l", 1, list_mode},    {"-L", 1, list_long_mode},  {"-b", 1, body_mode},
    {"-r", 2, restore_mode}, {"-k", 3, keep_going_mode}, {"-c", 2, clamp_mode},
    {nullptr, 3, set_mode},
};

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    return run_front_end(tool, modes, sizeof modes / sizeof *modes, argc, argv);
}
