/*
 * Checks a signature in a chain that stops at the first failure: parse the key digits, hash the
 * manifest bytes, then verify the signature over that digest.
 */
#include "domain/discovery/ManifestSignature.h"

#include "platform/Cng.h"

bool IsManifestSignatureValid(const BYTE* manifest, size_t manifestLength, const BYTE* signature,
                              size_t signatureLength, const std::wstring& publicKeyHex) {
    BYTE key[kP256PublicKeyBytes] = {};
    BYTE digest[kSha256Bytes] = {};
    return ParseHex(publicKeyHex, key, sizeof(key)) && Sha256Digest(manifest, manifestLength, digest) &&
           VerifyP256(key, digest, signature, signatureLength);
}
