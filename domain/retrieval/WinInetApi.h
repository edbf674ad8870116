#pragma once
// WinINet from the system folder only: it is not a known DLL (see platform/SystemLibrary.h). Every
// request of the program goes through these.
#include <windows.h>
#include <wininet.h>

#include "platform/Holders.h"

// No cache, no prompt, no cookie or credential sent on the server's word; redirects are the
// caller's to judge.
constexpr DWORD kPlainRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
                                     INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_AUTO_REDIRECT;

struct WinInet {
    decltype(&::InternetOpenW) open;
    decltype(&::InternetSetOptionW) setOption;
    decltype(&::InternetOpenUrlW) openUrl;
    decltype(&::HttpQueryInfoW) queryInfo;
    decltype(&::InternetQueryDataAvailable) available;
    decltype(&::InternetReadFile) read;
    decltype(&::InternetCloseHandle) close;

    bool Loaded() const noexcept { return open && setOption && openUrl && queryInfo && available && read && close; }
};

// Loaded once, on first use.
const WinInet& WinInetApi();

struct InternetTraits {
    static HINTERNET Invalid() noexcept { return nullptr; }
    static bool IsValid(HINTERNET h) noexcept { return h != nullptr; }
    static void Close(HINTERNET h) noexcept { WinInetApi().close(h); }
};
using UniqueInternet = UniqueResource<HINTERNET, InternetTraits>;
