#include "publish/ImageDigest.h"

#include "domain/retrieval/ImageVerification.h"

ImageDigest::Failure ImageDigest::Read(const std::wstring& path) {
    const UniqueHandle file = OpenSharedForReading(path);
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) return Failure::Unreadable;
    m_size = static_cast<unsigned long long>(size.QuadPart);
    if (m_size > kMaxImageSize) return Failure::TooLarge;
    if (!ReadWholeFile(file.Get(), kMaxImageSize, m_bytes)) return Failure::Unreadable;
    m_md5 = Md5Hex(m_bytes.data.get(), m_bytes.size);
    m_sha256 = Sha256Hex(m_bytes.data.get(), m_bytes.size);
    return m_md5.empty() || m_sha256.empty() ? Failure::NoDigest : Failure::None;
}

bool ImageDigest::Md5Matches(const std::wstring& expected) const {
    return CheckImageDigest(m_bytes.data.get(), m_bytes.size, expected);
}

std::wstring ImageDigest::OverLimitText() const {
    return L"has " + std::to_wstring(m_size) + L" bytes, more than the wizard's limit of " +
           std::to_wstring(kMaxImageSize);
}
