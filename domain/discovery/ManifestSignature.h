#pragma once
// The manifest's detached signature: 64 bytes (r then s) of ECDSA P-256 over the SHA-256 of the
// manifest's exact bytes, fetched from the manifest's URL with this suffix appended.
#include <windows.h>

#include <cstddef>
#include <string>

constexpr wchar_t kManifestSignatureSuffix[] = L".sig";

// Whether the signature verifies with the public key given as 128 hexadecimal digits (X then Y).
// False for a key that is not one, and for a signature of any other length.
[[nodiscard]] bool IsManifestSignatureValid(const BYTE* manifest, size_t manifestLength, const BYTE* signature,
                                            size_t signatureLength, const std::wstring& publicKeyHex);

// The public key the wizard was built with; empty for a build that does not ask for a signature.
// The definition lives in ManifestKey.cpp, which a program that checks signatures compiles
// with BIOS_MANIFEST_PUBLIC_KEY (see CMakeLists.txt).
const wchar_t* ManifestPublicKey();
