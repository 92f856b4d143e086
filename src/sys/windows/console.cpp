// Entry and output on Windows: wmain hands the driver UTF-8 arguments; a
// line goes to a console as UTF-16 and to a file or pipe as UTF-8 bytes,
// ending in CR LF as Windows programs' lines do.
#include "sys/console.h"

#include <string.h>
#include <windows.h>

namespace
{

// The arguments as UTF-8, in one block from the process heap that lives
// as long as the process.
char **utf8_arguments(int argc, wchar_t *wide[])
{
    size_t bytes = static_cast<size_t>(argc + 1) * sizeof(char *);
    for (int i = 0; i < argc; i++)
        bytes += static_cast<size_t>(
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr));
    auto **argv = static_cast<char **>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (argv == nullptr)
        return nullptr;
    char *text = reinterpret_cast<char *>(argv + argc + 1);
    char *end = reinterpret_cast<char *>(argv) + bytes;
    for (int i = 0; i < argc; i++) {
        argv[i] = text;
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text,
                                          static_cast<int>(end - text), nullptr, nullptr);
        if (n <= 0)
            return nullptr;
        text += n;
    }
    argv[argc] = nullptr;
    return argv;
}

// A console takes UTF-16, in pieces cut between characters.
bool write_console(HANDLE console, const char *text, size_t length)
{
    wchar_t wide[1024];
    for (size_t left = length; left > 0;) {
        size_t take = left < 1024 ? left : 1024;
        while (take < left && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
            take--; // never split a character's bytes
        const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(take), wide, 1024);
        DWORD written;
        if (n <= 0 || !WriteConsoleW(console, wide, static_cast<DWORD>(n), &written, nullptr))
            return false;
        text += take;
        left -= take;
    }
    return true;
}

bool write_bytes(HANDLE file, const char *text, size_t length)
{
    for (DWORD left = static_cast<DWORD>(length); left > 0;) {
        DWORD written;
        if (!WriteFile(file, text, left, &written, nullptr) || written == 0)
            return false;
        text += written;
        left -= written;
    }
    return true;
}

// The standard handle, and whether it is a console; null when there is none.
HANDLE output_handle(stream to, bool *console)
{
    const HANDLE h = GetStdHandle(to == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return nullptr;
    DWORD mode;
    *console = GetConsoleMode(h, &mode) != 0;
    return h;
}

bool write_piece(HANDLE h, bool console, const char *text, size_t length)
{
    return console ? write_console(h, text, length) : write_bytes(h, text, length);
}

} // namespace

// The standard handles are the process's own slots, which no handle that
// the program opens ever fills, so a missing one needs nothing opened in
// its place: its writes fail, as on POSIX.
int wmain(int argc, wchar_t *wide[])
{
    char **argv = utf8_arguments(argc, wide);
    if (argv == nullptr)
        return 1;
    return program_main(argc, argv);
}

int write_line(stream to, const char *const texts[], int count) noexcept
{
    bool console;
    const HANDLE h = output_handle(to, &console);
    if (h == nullptr)
        return -1;
    for (int i = 0; i <= count; i++) {
        const char *text = i < count ? texts[i] : "\r\n";
        if (!write_piece(h, console, text, static_cast<size_t>(lstrlenA(text))))
            return -1;
    }
    return 0;
}

int write_text(stream to, const char *text, size_t length) noexcept
{
    bool console;
    const HANDLE h = output_handle(to, &console);
    if (h == nullptr)
        return -1;
    // Line ends become CR LF in a buffer that goes out in large pieces.
    char out[8192];
    size_t used = 0;
    for (size_t i = 0; i < length; i++) {
        if (used + 2 > sizeof out) {
            // Keep a character whose bytes may not all be here for the next piece.
            size_t cut = used;
            while (cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0xC0) == 0x80)
                cut--;
            cut = cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0x80) ? cut - 1 : used;
            if (!write_piece(h, console, out, cut))
                return -1;
            memmove(out, out + cut, used - cut);
            used -= cut;
        }
        if (text[i] == '\n')
            out[used++] = '\r';
        out[used++] = text[i];
    }
    return write_piece(h, console, out, used) ? 0 : -1;
}
