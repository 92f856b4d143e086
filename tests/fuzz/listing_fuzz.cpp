// Fuzz target of the listing reader and of -r in both image tools: any
// bytes as a listing, put back onto a small FAT image, a small exFAT
// volume and a small ZIP archive, read in pieces of a chosen size. Checks
// what must hold.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "exfat_image_builder.h"
#include "fat_image_builder.h"
#include "fuzz_harness.h"
#include "memory_image.h"
#include "packed_stamp.h"
#include "sys/console.h"
#include "sys/text_input.h"

// The two drivers, compiled here under names of their own.
int fat_program_main(int argc, char *argv[]) noexcept;
int zip_program_main(int argc, char *argv[]) noexcept;

const char *const fuzz_target_name = "listing_fuzz";

namespace
{

// What the programs print, and the listing they read.
std::string out_text, err_text;
std::string listing_text;
size_t listing_at = 0;
size_t piece = 1; // the most bytes one read gives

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
    const size_t n = std::min({size, piece, listing_text.size() - listing_at});
    std::memcpy(buffer, listing_text.data() + listing_at, n);
    listing_at += n;
    return static_cast<ptrdiff_t>(n);
}

void close_text_input(const text_input &) noexcept
{
}

namespace
{

// A FAT12 image with a label, a directory with "." and "..", long names
// and a stamp out of range, and, as a damaged one may hold, two
// directories of one name with a file of one name in each and a long name
// that is another entry's 8.3 name.
image_bytes fat_image()
{
    fat_image_builder fat({12});
    const uint32_t root = fat.root();
    const file_stamp day = pack(2001, 2, 3, 4, 5, 6);
    fat.add(root, {"DISK", 0x08, 0, day, day, 0, day.date_word});
    fat.add(root, {"ODD.TXT", 0x20, 0, {0xFFFF, 0xFFFF}, day, 250, 0});
    const auto sub = fat.add_directory(root, {"SUBDIR~1", 0x10, 0, day, day, 5, 0}, u"Sub dir");
    fat.add(sub.cluster, {"ALONGN~1.TXT", 0x20, 0, day, day, 1, 1}, u"a long name.txt");
    for (uint8_t i = 0; i < 2; i++) {
        const auto d = fat.add_directory(root, {"D", 0x10, 0, day, day, i, 0});
        fat.add(d.cluster, {"F.TXT", 0x20, 0, day, day, i, 2});
    }
    fat.add(root, {"ODD~1.TXT", 0x20, 0, day, day, 3, 3}, u"odd.txt");
    return fat.image;
}

// The restore tests' exFAT volume of stamps of every kind, with a stale
// checksum and more non-ASCII case.
image_bytes exfat_volume_bytes()
{
    exfat_image_builder b = exfat_stamps_of_every_kind();
    const uint64_t stale = b.add(b.root(), {.name = u"stale", .written = 0x5A8F6C21});
    b.image.put16(stale + 2, 0x1234);
    const auto sub = b.add_directory(b.root(), {.name = u"Caf\u00e9"});
    b.add(sub.cluster, {.name = u"\u00e9t\u00e9.txt", .written_offset = 0x84});
    return b.image;
}

void put16(std::string *s, uint16_t v)
{
    s->push_back(static_cast<char>(v));
    s->push_back(static_cast<char>(v >> 8));
}

void put32(std::string *s, uint32_t v)
{
    put16(s, static_cast<uint16_t>(v));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// A stored ZIP of three entries, a name twice, each with an extended
// time field (written and accessed locally, written centrally).
image_bytes zip_archive_bytes()
{
    const char *names[] = {"a.txt", "a.txt", "dir/"};
    std::string local, central;
    for (const char *name : names) {
        std::string extra_local, extra_central;
        put16(&extra_local, 0x5455);
        put16(&extra_local, 9);
        extra_local += '\3';
        put32(&extra_local, 1000000000);
        put32(&extra_local, 1000000001);
        put16(&extra_central, 0x5455);
        put16(&extra_central, 5);
        extra_central += '\3';
        put32(&extra_central, 1000000000);
        const uint32_t offset = static_cast<uint32_t>(local.size());
        const uint16_t n = static_cast<uint16_t>(std::strlen(name));
        put32(&local, 0x04034b50);
        put16(&local, 10);
        put16(&local, 0);
        put16(&local, 0);
        put32(&local, 0x2B4C6000);
        put32(&local, 0);
        put32(&local, 0);
        put32(&local, 0);
        put16(&local, n);
        put16(&local, static_cast<uint16_t>(extra_local.size()));
        local += name + extra_local;
        put32(&central, 0x02014b50);
        put16(&central, 0x031E);
        put16(&central, 10);
        put16(&central, 0);
        put16(&central, 0);
        put32(&central, 0x2B4C6000);
        put32(&central, 0);
        put32(&central, 0);
        put32(&central, 0);
        put16(&central, n);
        put16(&central, static_cast<uint16_t>(extra_central.size()));
        put16(&central, 0);
        put16(&central, 0);
        put16(&central, 0);
        put32(&central, 0);
        put32(&central, offset);
        central += name + extra_central;
    }
    std::string end;
    put32(&end, 0x06054b50);
    put32(&end, 0);
    put16(&end, 3);
    put16(&end, 3);
    put32(&end, static_cast<uint32_t>(central.size()));
    put32(&end, static_cast<uint32_t>(local.size()));
    put16(&end, 0);
    const std::string all = local + central + end;
    image_bytes bytes;
    bytes.write(0, all.data(), all.size());
    return bytes;
}

int run(int (*program)(int, char **), const char *option, const char *argument, const char *image)
{
    std::string a0 = "fuzz", a1 = option, a2 = argument, a3 = image;
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    out_text.clear();
    err_text.clear();
    return program(image[0] == '\0' ? 3 : 4, argv);
}

// -r of the listing: a refusal is the program's lines and changes
// nothing; after a run that succeeds, its -L put back on the original
// gives the same bytes again, so no stored value is lost or read wrongly.
void exercise(int (*program)(int, char **), const char *prefix, const image_bytes &start)
{
    memory_image image;
    image.bytes = start;
    add_memory_image("fuzz.img", &image);
    const int status = run(program, "-r", "fuzz.listing", "fuzz.img");
    check(status == 0 || status == 2, "-r ends with a status other than 0 or 2");
    check(image.opens == image.closes, "the image is left open");
    if (status != 0) {
        check(differing_offsets(start, image.bytes).empty(), "a refusal changed the image");
        // At most 20 refused lines named, the count of the rest, and why
        // the listing could not be read, each a line of the program's.
        check(!err_text.empty() && err_text.back() == '\n', "a refusal says nothing");
        size_t lines = 0;
        for (size_t at = 0; at < err_text.size(); at = err_text.find('\n', at) + 1, lines++)
            check(err_text.compare(at, std::strlen(prefix), prefix) == 0,
                  "a refusal's line is not the program's");
        check(lines <= 22, "a refusal names more than 20 lines, the rest and the reason");
        remove_memory_image("fuzz.img");
        return;
    }
    check(err_text.empty(), "a success says something");
    const image_bytes restored = image.bytes;
    check(run(program, "-L", "fuzz.img", "") == 0, "-L fails after -r");
    listing_text = out_text;
    image.bytes = start;
    check(run(program, "-r", "fuzz.listing", "fuzz.img") == 0, "-r of an -L is refused");
    check(differing_offsets(restored, image.bytes).empty(), "-L and -r lose a stored value");
    remove_memory_image("fuzz.img");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const image_bytes fat = fat_image();
    static const image_bytes exfat = exfat_volume_bytes();
    static const image_bytes zip = zip_archive_bytes();
    if (size == 0)
        return 0;
    // The first byte: the program (bit 0 ZIP, else bit 7 exFAT, else FAT),
    // and the size of each read.
    piece = 1 + (data[0] >> 1 & 0x3F) * 37;
    listing_text.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] & 1)
        exercise(zip_program_main, "datomark-zip: ", zip);
    else if (data[0] & 0x80)
        exercise(fat_program_main, "datomark-fat: ", exfat);
    else
        exercise(fat_program_main, "datomark-fat: ", fat);
    return 0;
}
