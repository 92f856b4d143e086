// Fuzz target of datomark-cab: any bytes as a cabinet, listed (-l, -L, -b), a
// member set by its name, clamped with a chosen write failing, and put
// back from its own -L, all through the program's driver on an image in
// memory. Checks what must hold on any cabinet.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "formats/cab/cab_cabinet.h"
#include "fuzz_harness.h"
#include "memory_image.h"
#include "sys/console.h"
#include "sys/text_input.h"

// The driver, compiled here under a name of its own.
int cab_program_main(int argc, char *argv[]) noexcept;

const char *const fuzz_target_name = "cab_cabinet_fuzz";

namespace
{

std::string out_text, err_text;
std::string listing_text;
size_t listing_at = 0;

} // namespace

int write_line(stream to, const char *const texts[], int count) noexcept
{
    std::string &s = to == stream::out ? out_text : err_text;
    for (int i = 0; i < count; i++)
        s += texts[i];
    s += '\n';
    return 0;
}

void keep_output_past_the_limit_failing() noexcept
{
    // The output is a string here, which no limit cuts short.
}

int write_text(stream to, const char *text, size_t length) noexcept
{
    (to == stream::out ? out_text : err_text).append(text, length);
    return 0;
}

text_input_result open_text_input(const char *name, text_input *input, sys_error *error) noexcept
{
    if (std::strcmp(name, "fuzz.listing") != 0) {
        error->code = ENOENT;
        return text_input_cannot_open;
    }
    listing_at = 0;
    *input = {0, false};
    return text_input_ok;
}

ptrdiff_t read_text_input(const text_input &, void *buffer, size_t size, sys_error *) noexcept
{
    const size_t n = std::min(size, listing_text.size() - listing_at);
    std::memcpy(buffer, listing_text.data() + listing_at, n);
    listing_at += n;
    return static_cast<ptrdiff_t>(n);
}

void close_text_input(const text_input &) noexcept
{
}

namespace
{

int run(std::string a1, std::string a2, std::string a3 = "")
{
    std::string a0 = "fuzz";
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    out_text.clear();
    err_text.clear();
    return cab_program_main(a3.empty() ? 3 : 4, argv);
}

// Every member's stamp bytes, and the first member's name, as the module
// finds them; whether the cabinet opens, and may be written.
struct found {
    cab_result opened, writes;
    std::set<uint64_t> stamps;
    uint16_t members;
    std::string first_name;
};

found look(memory_image &image)
{
    found f = {};
    cab_cabinet c;
    sys_error error;
    // For writing, so that the image's file-size limit holds.
    f.opened = open_cab_cabinet("fuzz.cab", true, &c, &error);
    check(image.opens == image.closes + (f.opened == cab_ok ? 1 : 0), "a refusal is left open");
    if (f.opened != cab_ok)
        return f;
    f.writes = check_cab_writes(c);
    f.members = c.member_count;
    for (uint32_t i = 0; i < c.member_count; i++)
        for (int b = 0; b < 4; b++)
            f.stamps.insert(c.members_offset + c.record_at[i] + 10 + b);
    if (c.member_count > 0) {
        const cab_entry e = cab_member_at(c, 0);
        f.first_name.assign(reinterpret_cast<const char *>(e.name), e.name_length);
    }
    close_cab_cabinet(&c);
    return f;
}

void check_only_stamps(const image_bytes &before, const image_bytes &after, const found &f)
{
    for (const uint64_t at : differing_offsets(before, after))
        check(f.stamps.count(at) == 1, "a byte that is no stamp changed");
}

void exercise(memory_image &image, int fail_write)
{
    add_memory_image("fuzz.cab", &image);
    const image_bytes original = image.bytes;
    const found f = look(image);
    const int listed = run("-l", "fuzz.cab");
    const size_t lines = static_cast<size_t>(std::count(out_text.begin(), out_text.end(), '\n'));
    check(listed == (f.opened == cab_ok ? 0 : 2), "-l and the module disagree");
    check(listed != 0 || lines == f.members, "-l gives no line per member");
    check(run("-b", "fuzz.cab") == listed, "-b and -l disagree");
    check(listed != 0 ||
              static_cast<size_t>(std::count(out_text.begin(), out_text.end(), '\n')) == lines,
          "-b gives no line per member");
    check(run("-L", "fuzz.cab") == listed, "-L and -l disagree");
    const std::string saved = out_text;
    check(image.writes == 0, "a listing writes");
    const bool writable = listed == 0 && f.writes == cab_ok;
    if (f.members > 0 && f.first_name.find('\0') == std::string::npos) {
        const int set = run("fuzz.cab", f.first_name, "471949312");
        check(set == 0 ||
                  (set == 2 && (!writable || err_text.find("more than one") != std::string::npos)),
              "a set on a sound cabinet fails");
    }
    image.fail_write = fail_write == 0 ? 0 : image.writes + fail_write;
    const int clamped = run("-c", "471949311", "fuzz.cab");
    check(clamped == (writable ? 0 : 2) || (writable && fail_write != 0 && clamped == 3),
          "a clamp's status is not the cabinet's");
    image.fail_write = 0;
    if (!writable) {
        check(image.writes == 0, "a refused cabinet is written");
    } else {
        check_only_stamps(original, image.bytes, f);
        check(run("-c", "471949311", "fuzz.cab") == 0, "a second clamp fails");
        const image_bytes clamped_bytes = image.bytes;
        check(run("-c", "471949311", "fuzz.cab") == 0 &&
                  differing_offsets(clamped_bytes, image.bytes).empty(),
              "a clamp again changes something");
        listing_text = saved;
        check(run("-r", "fuzz.listing", "fuzz.cab") == 0, "-r of its own -L is refused");
        check(differing_offsets(original, image.bytes).empty(), "-L and -r lose a stored value");
    }
    check(image.opens == image.closes, "a cabinet is left open");
    remove_memory_image("fuzz.cab");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks a write of the clamp to fail, and whether a
    // file-size limit half-way into the cabinet holds.
    const int fail_write = size == 0 ? 0 : data[0] % 4;
    const bool limited = size > 0 && data[0] % 32 >= 24;
    memory_image image = image_of(data, size);
    image.write_limit = limited ? size / 2 : UINT64_MAX;
    exercise(image, fail_write);
    return 0;
}
