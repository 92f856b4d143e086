// Holds a file open for writing, as an emulator holds a mounted disk
// image, until told to let go: the other process of the sharing test.
// Usage: hold_open FILE READY RELEASE. Makes READY once FILE is open, then
// waits (at most a minute) for RELEASE to exist.
#include <windows.h>

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 4)
        return 1;
    const HANDLE h =
        CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    const HANDLE ready =
        CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 3;
    CloseHandle(ready);
    for (int i = 0; i < 600 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
