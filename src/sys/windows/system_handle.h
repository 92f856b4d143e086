// What an open file is to Windows: a HANDLE, as <windows.h> declares it,
// without bringing that header into the shared code.
#pragma once

using system_handle = void *;
