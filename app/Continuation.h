#pragma once
// Names of the continuation record that a firmware write leaves for the run after the restart.
constexpr const wchar_t kContinuationSection[] = L"DariviVADU Windows Key";
constexpr const wchar_t kKeyPathValue[] = L"KeyPath";
constexpr const wchar_t kSerBiosVersionValue[] = L"SerBiosVersion";
constexpr const wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t kRunOnceValue[] = L"DariviVADU Windows Key";
