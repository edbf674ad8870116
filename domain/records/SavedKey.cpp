/*
 * Ties a saved key file to the update record through a digest of its bytes. ReadBoundKey is the
 * check that SavedKeyBound repeats without handing out the key; BindLegacyKeyFile supplies the
 * digest where a record has none, and until then ReadBoundKey refuses that record.
 */
#include "domain/records/SavedKey.h"

#include <windows.h>

#include "domain/flashing/ProductKey.h"
#include "domain/records/ResumeArgument.h"
#include "domain/strings/AsciiCase.h"
#include "platform/Cng.h"

std::wstring KeyDigest(const std::string& keyBytes) {
    BYTE digest[kSha256Bytes] = {};
    if (!Sha256Digest(reinterpret_cast<const BYTE*>(keyBytes.data()), keyBytes.size(), digest)) return {};
    return HexText(digest, sizeof(digest));
}

bool ReadBoundKey(const UpdateRecord& record, const std::wstring& folder, std::string& key) {
    key.clear();
    if (record.keyDigest.empty() || !IsPlainFileName(record.keyFile)) return false;
    std::string bytes;
    if (!ReadCheckedKeyFile(folder + L"\\" + record.keyFile, bytes)) return false;
    // A digest that could not be computed is empty and cannot match, since an empty recorded
    // digest was turned away above.
    const bool bound = EqualsIgnoringAsciiCase(KeyDigest(bytes), record.keyDigest);
    if (bound) key.swap(bytes);
    // After a match the swap has left `bytes` empty, and wiping the key falls to the caller; a key
    // that did not match is wiped here.
    if (!bytes.empty()) ::SecureZeroMemory(&bytes[0], bytes.size());
    return bound;
}

bool SavedKeyBound(const UpdateRecord& record, const std::wstring& folder) {
    std::string key;
    const bool bound = ReadBoundKey(record, folder, key);
    if (!key.empty()) ::SecureZeroMemory(&key[0], key.size());
    return bound;
}

bool RecordOfThisMachine(const UpdateRecord& record, const std::wstring& machineId) {
    return record.machineId.empty() || machineId.empty() || EqualsIgnoringAsciiCase(record.machineId, machineId);
}

bool BindLegacyKeyFile(UpdateRecord& record, const std::wstring& folder) {
    if (record.phase == UpdatePhase::kNone || record.keyFile.empty() || !record.keyDigest.empty()) return false;
    std::string key;
    if (!IsPlainFileName(record.keyFile) || !ReadCheckedKeyFile(folder + L"\\" + record.keyFile, key)) return false;
    const std::wstring digest = KeyDigest(key);
    ::SecureZeroMemory(&key[0], key.size());
    // The caller's record takes the digest only once BindSavedKey has succeeded.
    if (digest.empty() || !BindSavedKey(record.keyFile, digest)) return false;
    record.keyDigest = digest;
    return true;
}
