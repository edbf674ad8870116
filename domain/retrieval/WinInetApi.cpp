/*
 * Resolves the WinINet functions by name from wininet.dll into one shared table of pointers.
 */
#include "domain/retrieval/WinInetApi.h"

#include "platform/SystemLibrary.h"

namespace {
template <class Function>
Function Load(const char* name) {
    return SystemFunction<Function>(L"wininet.dll", name);
}
}  // namespace

const WinInet& WinInetApi() {
    // Filled by position, so these lines must keep the order of WinInet's fields. The static is
    // initialised once, even when several threads arrive first.
    static const WinInet api = {
        Load<decltype(WinInet::open)>("InternetOpenW"),
        Load<decltype(WinInet::setOption)>("InternetSetOptionW"),
        Load<decltype(WinInet::openUrl)>("InternetOpenUrlW"),
        Load<decltype(WinInet::queryInfo)>("HttpQueryInfoW"),
        Load<decltype(WinInet::available)>("InternetQueryDataAvailable"),
        Load<decltype(WinInet::read)>("InternetReadFile"),
        Load<decltype(WinInet::close)>("InternetCloseHandle"),
    };
    return api;
}
