// The test programs' main under wine, where a crashing process can exit 0
// and pass: any unhandled exception ends the process with a failing status.
#include <gtest/gtest.h>

#include <windows.h>

namespace
{

LONG WINAPI fail_on_crash(EXCEPTION_POINTERS *)
{
    ExitProcess(99);
}

} // namespace

int main(int argc, char *argv[])
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(fail_on_crash);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
