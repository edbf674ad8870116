#include "publish/SigningKey.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "platform/Cng.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SiblingFile.h"
#include "publish/ManifestStamp.h"

namespace {
const char kKeyHeading[] = "BiosPublish ECDSA P-256 private key";
constexpr size_t kMaxKeyFileBytes = 4096;

// Wipes the private key when it goes.
struct PrivateKey {
    BYTE bytes[kP256PrivateKeyBytes] = {};
    ~PrivateKey() { ::SecureZeroMemory(bytes, sizeof(bytes)); }
};

std::wstring PublicPart(const PrivateKey& key) { return HexText(key.bytes, kP256PublicKeyBytes); }

// "D:P" with one entry for the current user: no inheritance from the folder, nobody else.
bool BuildOwnerOnlyDescriptor(UniqueLocal& descriptor) {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.get(), size, &size)) return false;
    UniqueLocal sidText;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid,
                                  reinterpret_cast<LPWSTR*>(sidText.Put())))
        return false;
    const std::wstring sid = static_cast<const wchar_t*>(sidText.Get());
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr) != FALSE;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// Into a file made for it, on disk before it is moved anywhere.
bool WriteNewFile(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    return file && WriteAll(file.Get(), bytes) && ::FlushFileBuffers(file.Get());
}

bool ReadKeyFile(const std::wstring& path, PrivateKey& key, std::wstring& error) {
    FileBytes bytes;
    if (!ReadWholeFile(path, kMaxKeyFileBytes, bytes)) {
        error = L"cannot read the key file " + path;
        return false;
    }
    std::string text(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
    ::SecureZeroMemory(bytes.data.get(), bytes.size);
    const size_t lineEnd = text.find('\n');
    std::wstring hex;
    // Room for every digit at once: a growing string would leave parts of the key behind.
    hex.reserve(text.size());
    if (text.compare(0, sizeof(kKeyHeading) - 1, kKeyHeading) == 0 && lineEnd != std::string::npos) {
        for (size_t i = lineEnd + 1; i < text.size(); ++i)
            if (text[i] != '\r' && text[i] != '\n') hex.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    }
    ::SecureZeroMemory(&text[0], text.size());
    const bool parsed = ParseHex(hex, key.bytes, sizeof(key.bytes));
    if (!hex.empty()) ::SecureZeroMemory(&hex[0], hex.size() * sizeof(wchar_t));
    if (!parsed) error = path + L" is not a key file made by BiosPublish keygen";
    return parsed;
}
}  // namespace

bool GenerateSigningKey(const std::wstring& keyPath, std::wstring& publicKeyHex, std::wstring& error) {
    UniqueLocal descriptor;
    if (!BuildOwnerOnlyDescriptor(descriptor)) {
        error = L"cannot build an access list for the current user";
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
    // CREATE_NEW: a key that exists may already sign releases; it is never replaced.
    UniqueHandle file(::CreateFileW(keyPath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!file) {
        error = ::GetLastError() == ERROR_FILE_EXISTS ? keyPath + L" exists already: it is never replaced"
                                                        : L"cannot create " + keyPath;
        return false;
    }
    PrivateKey key;
    std::string text = std::string(kKeyHeading) + "\n";
    bool written = GenerateP256(key.bytes);
    if (written) {
        const std::wstring hex = HexText(key.bytes, sizeof(key.bytes));
        text += std::string(hex.begin(), hex.end()) + "\n";
        written = WriteAll(file.Get(), text) && ::FlushFileBuffers(file.Get());
        ::SecureZeroMemory(&text[0], text.size());
    }
    file.Reset();
    if (!written) {
        ::DeleteFileW(keyPath.c_str());
        error = L"cannot make or write the key";
        return false;
    }
    publicKeyHex = PublicPart(key);
    return true;
}

bool SignManifest(const std::wstring& manifestPath, const std::wstring& keyPath, const std::wstring& signaturePath,
                  unsigned expiryDays, std::wstring& publicKeyHex, std::wstring& stamp, std::wstring& expires,
                  std::vector<ManifestProblem>& problems, std::wstring& error) {
    problems.clear();
    PrivateKey key;
    if (!ReadKeyFile(keyPath, key, error)) return false;
    FileBytes manifest;
    CManifest original;
    if (!ReadWholeFile(manifestPath, kMaxManifestBytes, manifest) || !original.Load(manifestPath)) {
        error = manifestPath + L" is not a manifest the wizard reads; run check on it";
        return false;
    }
    SYSTEMTIME now = {};
    ::GetSystemTime(&now);
    stamp = SignedStampText(now);
    expires = SignedStampText(now, expiryDays * 24ULL * 60 * 60);
    // A wizard that took the earlier stamp would refuse this manifest for good.
    std::wstring earlier;
    unsigned long long earlierOrder = 0, nowOrder = 0;
    if (original.ReadSignedStamp(earlier) && ParseSignedStamp(earlier, earlierOrder) &&
        ParseSignedStamp(stamp, nowOrder) && earlierOrder > nowOrder) {
        error = manifestPath + L" was signed at " + earlier + L", later than this machine's clock (" + stamp +
                L"): tablets that took it would refuse it now; set the clock right and sign again";
        return false;
    }
    std::string stamped;
    if (expires.empty() ||
        !StampManifestBytes(std::string(reinterpret_cast<const char*>(manifest.data.get()), manifest.size), stamp,
                            expires, stamped) ||
        stamped.size() > kMaxManifestBytes) {
        error = L"cannot stamp " + manifestPath;
        return false;
    }
    // The stamped manifest is written beside it and read back as the wizard will read it.
    SiblingFile candidate(manifestPath);
    CManifest reread;
    std::wstring written, writtenExpiry;
    if (!candidate.IsValid() || !WriteNewFile(candidate.Path(), stamped) || !reread.Load(candidate.Path()) ||
        !reread.ReadSignedStamp(written) || written != stamp || !reread.ReadSignedExpiry(writtenExpiry) ||
        writtenExpiry != expires) {
        error = L"cannot stamp " + manifestPath;
        return false;
    }
    // A signature tells every tablet to trust the file: what the check refuses is never signed. The
    // stamped file is checked, as the stamp it had is replaced; the stamp adds no line.
    problems = CheckManifest(candidate.Path(), {});
    if (!problems.empty()) {
        error = manifestPath + L" is not signed: it has the problems above";
        return false;
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(stamped.data());
    BYTE digest[kSha256Bytes] = {};
    BYTE signature[kP256SignatureBytes] = {};
    publicKeyHex = PublicPart(key);
    // Checked as the wizard will check it, so a damaged key never yields a signature.
    if (!Sha256Digest(bytes, stamped.size(), digest) || !SignP256(key.bytes, digest, signature) ||
        !IsManifestSignatureValid(bytes, stamped.size(), signature, sizeof(signature), publicKeyHex)) {
        error = L"cannot sign with " + keyPath;
        return false;
    }
    // Written under a new name beside it and moved over it whole; nothing else there is touched.
    SiblingFile partial(signaturePath);
    if (!partial.IsValid() ||
        !WriteNewFile(partial.Path(), std::string(reinterpret_cast<const char*>(signature), sizeof(signature)))) {
        error = L"cannot write " + signaturePath;
        return false;
    }
    if (!candidate.MoveOverTarget()) {
        error = L"cannot replace " + manifestPath;
        return false;
    }
    if (!partial.MoveOverTarget()) {
        error = L"cannot write " + signaturePath + L": " + manifestPath + L" is stamped already; sign it again";
        return false;
    }
    return true;
}
