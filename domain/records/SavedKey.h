#pragma once
// The saved product key and the update record that binds it: a key file is this tablet's only when
// the record (which only administrators can write) names it and holds the digest of its bytes.
#include <string>

#include "domain/records/UpdateRecord.h"

// SHA-256 of the key's bytes, as hexadecimal digits; empty when it cannot be computed.
std::wstring KeyDigest(const std::string& keyBytes);

// The key file the record binds, read and checked: its name is a bare file name in `folder`, its
// bytes are a product key's table and their digest is the record's. `key` gets the bytes.
[[nodiscard]] bool ReadBoundKey(const UpdateRecord& record, const std::wstring& folder, std::string& key);
bool SavedKeyBound(const UpdateRecord& record, const std::wstring& folder);

// Whether the record's machine is this one: false only when both are known and differ.
bool RecordOfThisMachine(const UpdateRecord& record, const std::wstring& machineId);

// A record of the program's previous release names its key file without a digest: the file in the
// program's admin-only folder is the one that release saved, so it is bound (record and registry)
// as it is now. True when it was bound.
bool BindLegacyKeyFile(UpdateRecord& record, const std::wstring& folder);
