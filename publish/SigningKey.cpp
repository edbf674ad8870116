#include "publish/SigningKey.h"

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "platform/Cng.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SiblingFile.h"
#include "publish/Console.h"
#include "publish/ManifestStamp.h"
#include "publish/Passphrase.h"

namespace {
const char kKeyHeading[] = "BiosPublish ECDSA P-256 private key";
// The key sealed with the passphrase: the heading, then the derivation and the cipher with their
// parameters in hexadecimal, then the sealed key.
const char kSealedHeading[] = "BiosPublish ECDSA P-256 private key, sealed with a passphrase";
constexpr unsigned long long kPbkdf2Iterations = 600000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kMinPassphraseBytes = 8;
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

// The key file's lines, without their ends.
std::vector<std::string> KeyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void WipeLines(std::vector<std::string>& lines) {
    for (std::string& line : lines)
        if (!line.empty()) ::SecureZeroMemory(&line[0], line.size());
}

bool ParseHexField(const std::string& text, BYTE* data, size_t length) {
    return ParseHex(std::wstring(text.begin(), text.end()), data, length);
}

// "pbkdf2-sha256 ITERATIONS SALT" and "aes-256-gcm NONCE TAG", then the sealed key.
bool OpenSealedKey(const std::vector<std::string>& lines, const std::wstring& path, PrivateKey& key,
                   std::wstring& error) {
    char salt[2 * kSaltBytes + 1] = {}, nonce[2 * kGcmNonceBytes + 1] = {}, tag[2 * kGcmTagBytes + 1] = {};
    unsigned long long iterations = 0;
    BYTE saltBytes[kSaltBytes] = {}, nonceBytes[kGcmNonceBytes] = {}, tagBytes[kGcmTagBytes] = {};
    BYTE sealed[kP256PrivateKeyBytes] = {};
    if (lines.size() < 4 || std::sscanf(lines[1].c_str(), "pbkdf2-sha256 %llu %32s", &iterations, salt) != 2 ||
        std::sscanf(lines[2].c_str(), "aes-256-gcm %24s %32s", nonce, tag) != 2 || !ParseHexField(salt, saltBytes, kSaltBytes) ||
        !ParseHexField(nonce, nonceBytes, kGcmNonceBytes) || !ParseHexField(tag, tagBytes, kGcmTagBytes) ||
        !ParseHexField(lines[3], sealed, sizeof(sealed))) {
        error = path + L" is not a key file made by BiosPublish keygen";
        return false;
    }
    // Fewer rounds than keygen writes would make the passphrase cheaper to guess.
    if (iterations < kPbkdf2Iterations || iterations > 100 * kPbkdf2Iterations) {
        error = path + L" names " + std::to_wstring(iterations) + L" rounds of PBKDF2, not " +
                std::to_wstring(kPbkdf2Iterations) + L" or a few times more: it is not used";
        return false;
    }
    std::string passphrase;
    if (!ReadPassphrase(L"passphrase of " + path + L": ", passphrase, error)) return false;
    BYTE secret[kAes256KeyBytes] = {};
    const bool derived = DerivePbkdf2Sha256(passphrase, saltBytes, kSaltBytes, iterations, secret);
    ::SecureZeroMemory(&passphrase[0], passphrase.size());
    const bool opened = derived && OpenAesGcm(secret, nonceBytes, sealed, sizeof(sealed), tagBytes, key.bytes);
    ::SecureZeroMemory(secret, sizeof(secret));
    if (!derived) error = L"cannot derive the key from the passphrase: the system lacks PBKDF2 or AES-GCM";
    else if (!opened) error = L"the passphrase does not open " + path + L" (or the file was changed)";
    return opened;
}

bool ReadKeyFile(const std::wstring& path, PrivateKey& key, std::wstring& error) {
    FileBytes bytes;
    if (!ReadWholeFile(path, kMaxKeyFileBytes, bytes)) {
        error = L"cannot read the key file " + path;
        return false;
    }
    std::string text(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
    ::SecureZeroMemory(bytes.data.get(), bytes.size);
    std::vector<std::string> lines = KeyLines(text);
    ::SecureZeroMemory(&text[0], text.size());
    bool parsed = false;
    if (!lines.empty() && lines[0] == kSealedHeading) {
        parsed = OpenSealedKey(lines, path, key, error);
    } else if (lines.size() >= 2 && lines[0] == kKeyHeading) {
        // A key written in the clear by an earlier keygen: still used, with a reminder.
        parsed = ParseHexField(lines[1], key.bytes, sizeof(key.bytes));
        if (parsed)
            PrintErrorLine(L"warning: " + path + L" holds the private key in the clear: make a key with a passphrase "
                           L"(keygen), build the wizard with its public key, and delete this file");
        else
            error = path + L" is not a key file made by BiosPublish keygen";
    } else {
        error = path + L" is not a key file made by BiosPublish keygen";
    }
    WipeLines(lines);
    return parsed;
}

// The key sealed with a new passphrase, as the key file holds it.
bool SealKey(const PrivateKey& key, std::string& text, std::wstring& error) {
    std::string passphrase, again;
    if (!ReadPassphrase(L"passphrase for the new key (at least 8 characters): ", passphrase, error)) return false;
    bool agreed = true;
    if (PassphraseFromConsole()) {
        agreed = ReadPassphrase(L"the same passphrase again: ", again, error) && again == passphrase;
        if (!again.empty()) ::SecureZeroMemory(&again[0], again.size());
        if (error.empty() && !agreed) error = L"the two passphrases differ";
    }
    if (agreed && passphrase.size() < kMinPassphraseBytes) {
        agreed = false;
        error = L"the passphrase is shorter than 8 characters";
    }
    BYTE salt[kSaltBytes] = {}, nonce[kGcmNonceBytes] = {}, tag[kGcmTagBytes] = {}, secret[kAes256KeyBytes] = {};
    BYTE sealed[kP256PrivateKeyBytes] = {};
    const bool done = agreed && RandomBytes(salt, sizeof(salt)) && RandomBytes(nonce, sizeof(nonce)) &&
                      DerivePbkdf2Sha256(passphrase, salt, sizeof(salt), kPbkdf2Iterations, secret) &&
                      SealAesGcm(secret, nonce, key.bytes, sizeof(key.bytes), sealed, tag);
    if (!passphrase.empty()) ::SecureZeroMemory(&passphrase[0], passphrase.size());
    ::SecureZeroMemory(secret, sizeof(secret));
    if (!done) {
        if (agreed) error = L"cannot seal the key: the system lacks PBKDF2 or AES-GCM";
        return false;
    }
    auto narrow = [](const std::wstring& hex) { return std::string(hex.begin(), hex.end()); };
    text = std::string(kSealedHeading) + "\npbkdf2-sha256 " + std::to_string(kPbkdf2Iterations) + " " +
           narrow(HexText(salt, sizeof(salt))) + "\naes-256-gcm " + narrow(HexText(nonce, sizeof(nonce))) + " " +
           narrow(HexText(tag, sizeof(tag))) + "\n" + narrow(HexText(sealed, sizeof(sealed))) + "\n";
    return true;
}
}  // namespace

bool GenerateSigningKey(const std::wstring& keyPath, std::wstring& publicKeyHex, std::wstring& error) {
    // An existing key may already sign releases: no passphrase is asked for one never written.
    if (::GetFileAttributesW(keyPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        error = keyPath + L" exists already: it is never replaced";
        return false;
    }
    PrivateKey key;
    std::string text;
    if (!GenerateP256(key.bytes)) {
        error = L"cannot make the key";
        return false;
    }
    if (!SealKey(key, text, error)) return false;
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
    const bool written = WriteAll(file.Get(), text) && ::FlushFileBuffers(file.Get());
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
    FileBytes manifest;
    CManifest original;
    // The manifest first: its problems are told before the passphrase is asked.
    if (!ReadWholeFile(manifestPath, kMaxManifestBytes, manifest) || !original.Load(manifestPath)) {
        // The check names the place, as it does for check itself.
        problems = CheckManifest(manifestPath, {});
        error = manifestPath + L" is not signed: " +
                (problems.empty() ? std::wstring(L"the wizard does not read it") : L"it has the problem above");
        return false;
    }
    PrivateKey key;
    if (!ReadKeyFile(keyPath, key, error)) return false;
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
