// Entry and output on DOS: the arguments from the PSP's command tail,
// lines written with the DOS write service and ended in CR LF, and the
// exit through DOS with the status. start.cpp enters here.
#include "sys/console.h"

#include "dos_call.h"

namespace
{

constexpr int most_arguments = 64;

// The command tail: its length at 80h, up to 127 bytes from 81h, ending
// in CR. Split at blanks and tabs, as DOS programs' start-up code does.
int split_command_tail(char (&text)[128], char *(&argv)[most_arguments + 1])
{
    // The PSP sits below the program in its own segment; hide the fixed
    // address from the compiler, which takes it for an empty object.
    uintptr_t address = 0x80;
    asm("" : "+r"(address));
    const auto *tail = reinterpret_cast<const unsigned char *>(address);
    int length = tail[0] < 127 ? tail[0] : 127;
    for (int i = 0; i < length; i++)
        text[i] = static_cast<char>(tail[1 + i]);
    text[length] = '\0';

    static char program_name[] = "DATOMARK";
    int argc = 0;
    argv[argc++] = program_name;
    for (int i = 0; i < length && argc < most_arguments;) {
        while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
            text[i++] = '\0';
        if (i == length)
            break;
        argv[argc++] = &text[i];
        while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            i++;
    }
    argv[argc] = nullptr;
    return argc;
}

int length_of(const char *text)
{
    int n = 0;
    while (text[n] != '\0')
        n++;
    return n;
}

bool write_bytes(uint16_t handle, const char *text, int length)
{
    const dos_registers r =
        dos_call(dos_write, handle, static_cast<uint16_t>(length), near_offset(text));
    return !r.carry && r.ax == length;
}

} // namespace

extern "C" [[noreturn]] void dos_main()
{
    static char text[128];
    static char *argv[most_arguments + 1];
    const int argc = split_command_tail(text, argv);
    const int status = program_main(argc, argv);
    dos_call(static_cast<uint16_t>(dos_exit | (status & 0xFF)), 0, 0, 0);
    __builtin_unreachable();
}

int write_line(stream to, const char *const texts[], int count) noexcept
{
    const uint16_t handle = to == stream::out ? 1 : 2;
    for (int i = 0; i < count; i++)
        if (!write_bytes(handle, texts[i], length_of(texts[i])))
            return -1;
    return write_bytes(handle, "\r\n", 2) ? 0 : -1;
}
