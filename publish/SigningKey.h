#pragma once
// The maker's signing key: made once, kept in a file that only its owner can read (and never on
// the update server), and used to sign each manifest before it is published.
#include <string>
#include <vector>

#include "publish/ManifestCheck.h"

// Makes a key pair and writes the private key, sealed with a passphrase read from standard input
// (PBKDF2-SHA256, 600,000 rounds, then AES-256-GCM), to a new file readable and writable by the
// current user only; an existing file is never replaced. The public key goes to publicKeyHex as 128
// hexadecimal digits (X then Y), the value the wizard is built with. False with the reason.
bool GenerateSigningKey(const std::wstring& keyPath, std::wstring& publicKeyHex, std::wstring& error);

// Reads the key (asking for its passphrase; a key an earlier keygen wrote in the clear is used with a
// warning), then stamps the manifest with the time of signing and the expiry expiryDays after it (UTC, on its
// root element; see SignedStamp.h), then writes the detached signature of the stamped file's exact
// bytes to signaturePath. The manifest and the signature are each written beside their file and
// moved over it whole. publicKeyHex tells which key signed, stamp and expires the times written.
// Only a manifest the check finds clean is signed: else false with its problems (lines as in the
// file). False with the reason, with both files as they were.
bool SignManifest(const std::wstring& manifestPath, const std::wstring& keyPath, const std::wstring& signaturePath,
                  unsigned expiryDays, std::wstring& publicKeyHex, std::wstring& stamp, std::wstring& expires,
                  std::vector<ManifestProblem>& problems, std::wstring& error);
