// Compiled into the wizard's library without a key; a program built to require signed manifests
// links its own copy compiled with BIOS_MANIFEST_PUBLIC_KEY, which the linker takes instead of the
// library's (this file defines nothing else, so the library's copy is never pulled in beside it).
#include "domain/discovery/ManifestSignature.h"

#define BIOS_WIDEN_TEXT(text) L##text
#define BIOS_WIDE(text) BIOS_WIDEN_TEXT(text)

const wchar_t* ManifestPublicKey() {
#ifdef BIOS_MANIFEST_PUBLIC_KEY
    return BIOS_WIDE(BIOS_MANIFEST_PUBLIC_KEY);
#else
    return L"";
#endif
}
