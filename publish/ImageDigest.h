#pragma once
// An image file read whole, as the wizard would take it, with the digests a manifest names it by.
// add writes them and check compares them, so the two read a file alike.
#include <string>

#include "platform/FileBytes.h"

class ImageDigest {
public:
    enum class Failure { None, Unreadable, TooLarge, NoDigest };

    // Nothing is read of a file larger than the wizard's limit. Unreadable also while another
    // program may still be writing the file.
    Failure Read(const std::wstring& path);

    const std::wstring& Md5() const { return m_md5; }        // lower-case hexadecimal
    const std::wstring& Sha256() const { return m_sha256; }  // lower-case hexadecimal
    // The wizard's own comparison with a manifest's <md5>, which forgives lost leading zeros.
    bool Md5Matches(const std::wstring& expected) const;
    // For a file refused as too large: "has N bytes, more than the wizard's limit of M".
    std::wstring OverLimitText() const;

private:
    FileBytes m_bytes;
    unsigned long long m_size = 0;
    std::wstring m_md5;
    std::wstring m_sha256;
};
