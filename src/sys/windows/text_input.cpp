// Listings and other text through the Windows file services, names in
// UTF-16, read in order with ReadFile, so a pipe serves as well as a file.
#include "sys/text_input.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

text_input_result open_text_input(const char *name, text_input *input, sys_error *error) noexcept
{
    if (strcmp(name, "-") == 0) {
        *input = {GetStdHandle(STD_INPUT_HANDLE), true};
        return text_input_ok;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    wchar_t *wide =
        units > 0 ? static_cast<wchar_t *>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)))
                  : nullptr;
    if (wide == nullptr ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, units) != units) {
        free(wide);
        error->code = ERROR_INVALID_NAME;
        return text_input_cannot_open;
    }
    // Others may go on reading and writing the listing: it is only read.
    const HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        error->code = static_cast<int>(GetLastError());
        return text_input_cannot_open;
    }
    *input = {h, false};
    return text_input_ok;
}

ptrdiff_t read_text_input(const text_input &input, void *buffer, size_t size,
                          sys_error *error) noexcept
{
    const DWORD want = size < 0x40000000 ? static_cast<DWORD>(size) : 0x40000000;
    DWORD done = 0;
    if (ReadFile(input.handle, buffer, want, &done, nullptr))
        return static_cast<ptrdiff_t>(done);
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE)
        return 0; // the writing end of a pipe closed: the text's end
    error->code = static_cast<int>(code);
    return -1;
}

void close_text_input(const text_input &input) noexcept
{
    if (!input.standard)
        CloseHandle(input.handle); // nothing was written: nothing to lose
}
