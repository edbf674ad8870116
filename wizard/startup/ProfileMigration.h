#pragma once
// The record that an earlier version of the program kept in the user's profile (the key file's
// name and the version written). The profile can be written by any process of that user, so it is
// only believed beside evidence that only an administrator can leave and that only that version
// leaves: the machine's run-once entry that starts this very program as a continuation, on a
// machine where this version has kept nothing yet (its own entries, the result kept for the next
// logon among them, never count).
#include <string>

// Names of the earlier version's record.
constexpr const wchar_t kContinuationSection[] = L"DariviVADU Windows Key";
constexpr const wchar_t kKeyPathValue[] = L"KeyPath";
constexpr const wchar_t kSerBiosVersionValue[] = L"SerBiosVersion";

// Moves such a record into the machine's update record, binding the key file as it is now in
// `keyFolder`, and empties the profile's. A profile record without the evidence, or beside a
// machine record, is only emptied. True when one was moved.
bool MoveProfileRecord(const std::wstring& programPath, const std::wstring& keyFolder);
