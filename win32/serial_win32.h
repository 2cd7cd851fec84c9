// The Win32 calls of the Windows serial backend, as one table of replaceable entries. The
// defaults are the system's; tests replace only what wine's COM ports on pseudo-terminals
// cannot show (reads that complete at once, writes that stay pending, the modem lines) and
// restore them from serialWin32Defaults.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SerialWin32Calls {
    HANDLE(WINAPI* createFile)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    BOOL(WINAPI* readFile)(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* writeFile)(HANDLE handle, LPCVOID data, DWORD length, LPDWORD done,
                            LPOVERLAPPED overlapped);
    BOOL(WINAPI* getOverlappedResult)(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
    DWORD(WINAPI* waitForObject)(HANDLE handle, DWORD milliseconds);
    BOOL(WINAPI* cancelIo)(HANDLE handle, LPOVERLAPPED overlapped);   // CancelIoEx
    BOOL(WINAPI* purgeComm)(HANDLE handle, DWORD flags);
    BOOL(WINAPI* clearCommError)(HANDLE handle, LPDWORD errors, LPCOMSTAT status);
    BOOL(WINAPI* getCommState)(HANDLE handle, LPDCB settings);
    BOOL(WINAPI* setCommState)(HANDLE handle, LPDCB settings);
    BOOL(WINAPI* setCommTimeouts)(HANDLE handle, LPCOMMTIMEOUTS timeouts);
    BOOL(WINAPI* escapeCommFunction)(HANDLE handle, DWORD function);
    BOOL(WINAPI* getCommModemStatus)(HANDLE handle, LPDWORD status);
} SerialWin32Calls;

// The vendor of the PCI serial card that the maker's PCI tracker is built on. The maker's own
// vendor id, QV_MAKER_VENDOR_ID, is a build setting (win32/CMakeLists.txt).
#define QV_PCI_CARD_VENDOR_ID 0x1415

extern SerialWin32Calls serialWin32Calls;
extern const SerialWin32Calls serialWin32Defaults;

#ifdef __cplusplus
}
#endif
