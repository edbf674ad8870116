#include "publish/ManifestStamp.h"

#include <cstring>

#include "domain/discovery/SignedStamp.h"

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Where the root element's start tag begins, past the declaration, processing instructions and
// comments; npos when something else stands first.
size_t RootTagStart(const std::string& bytes) {
    for (size_t i = 0;;) {
        i = bytes.find('<', i);
        if (i == std::string::npos) return i;
        const char* end = bytes.compare(i, 2, "<?") == 0     ? "?>"
                          : bytes.compare(i, 4, "<!--") == 0 ? "-->"
                                                             : nullptr;
        if (end == nullptr) return bytes.compare(i, 2, "<!") == 0 ? std::string::npos : i;
        i = bytes.find(end, i);
        if (i == std::string::npos) return i;
        i += std::strlen(end);
    }
}

// Where the root element's attribute of that name has its quoted value, [valueStart, valueEnd];
// npos for both when it has none. afterName gets where the element's name ends. False when the
// start tag cannot be read.
bool FindRootAttribute(const std::string& bytes, const std::wstring& attribute, size_t& afterName, size_t& valueStart,
                       size_t& valueEnd) {
    valueStart = valueEnd = std::string::npos;
    const size_t tag = RootTagStart(bytes);
    if (tag == std::string::npos) return false;
    const size_t n = bytes.size();
    size_t i = tag + 1;
    while (i < n && IsNameCharacter(bytes[i])) ++i;
    if (i == tag + 1) return false;
    afterName = i;
    const std::string wanted(attribute.begin(), attribute.end());
    for (;;) {
        while (i < n && IsSpace(bytes[i])) ++i;
        if (i >= n) return false;
        if (bytes[i] == '>' || bytes[i] == '/') return true;
        const size_t nameStart = i;
        while (i < n && IsNameCharacter(bytes[i])) ++i;
        const std::string name = bytes.substr(nameStart, i - nameStart);
        while (i < n && IsSpace(bytes[i])) ++i;
        if (name.empty() || i >= n || bytes[i] != '=') return false;
        ++i;
        while (i < n && IsSpace(bytes[i])) ++i;
        if (i >= n || (bytes[i] != '"' && bytes[i] != '\'')) return false;
        const size_t end = bytes.find(bytes[i], i + 1);
        if (end == std::string::npos) return false;
        if (name == wanted) {
            valueStart = i;
            valueEnd = end;
            return true;
        }
        i = end + 1;
    }
}

std::string Quoted(const std::wstring& value) { return "\"" + std::string(value.begin(), value.end()) + "\""; }

// The attribute given the value where it stands, else added after the name (or after signed).
bool SetRootAttribute(std::string& bytes, const std::wstring& attribute, const std::wstring& value, bool afterSigned) {
    size_t afterName = 0, start = 0, end = 0;
    if (!FindRootAttribute(bytes, attribute, afterName, start, end)) return false;
    if (start != std::string::npos) {
        bytes = bytes.substr(0, start) + Quoted(value) + bytes.substr(end + 1);
        return true;
    }
    size_t at = afterName;
    if (afterSigned) {
        if (!FindRootAttribute(bytes, kSignedStampAttribute, afterName, start, end) || start == std::string::npos)
            return false;
        at = end + 1;
    }
    bytes.insert(at, " " + std::string(attribute.begin(), attribute.end()) + "=" + Quoted(value));
    return true;
}
}  // namespace

bool StampManifestBytes(const std::string& bytes, const std::wstring& stamp, const std::wstring& expires,
                        std::string& stamped) {
    std::string result = bytes;
    if (!SetRootAttribute(result, kSignedStampAttribute, stamp, false) ||
        !SetRootAttribute(result, kSignedExpiryAttribute, expires, true))
        return false;
    stamped = result;
    return true;
}

