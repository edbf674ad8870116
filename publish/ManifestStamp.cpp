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
}  // namespace

bool StampManifestBytes(const std::string& bytes, const std::wstring& stamp, std::string& stamped) {
    const std::string value = "\"" + std::string(stamp.begin(), stamp.end()) + "\"";
    const size_t tag = RootTagStart(bytes);
    if (tag == std::string::npos) return false;
    const size_t n = bytes.size();
    size_t i = tag + 1;
    while (i < n && IsNameCharacter(bytes[i])) ++i;
    if (i == tag + 1) return false;
    const size_t afterName = i;
    const std::wstring attribute = kSignedStampAttribute;
    const std::string wanted(attribute.begin(), attribute.end());
    for (;;) {
        while (i < n && IsSpace(bytes[i])) ++i;
        if (i >= n) return false;
        if (bytes[i] == '>' || bytes[i] == '/') break;
        const size_t nameStart = i;
        while (i < n && IsNameCharacter(bytes[i])) ++i;
        const std::string name = bytes.substr(nameStart, i - nameStart);
        while (i < n && IsSpace(bytes[i])) ++i;
        if (name.empty() || i >= n || bytes[i] != '=') return false;
        ++i;
        while (i < n && IsSpace(bytes[i])) ++i;
        if (i >= n || (bytes[i] != '"' && bytes[i] != '\'')) return false;
        const size_t valueEnd = bytes.find(bytes[i], i + 1);
        if (valueEnd == std::string::npos) return false;
        if (name == wanted) {
            stamped = bytes.substr(0, i) + value + bytes.substr(valueEnd + 1);
            return true;
        }
        i = valueEnd + 1;
    }
    stamped = bytes.substr(0, afterName) + " " + wanted + "=" + value + bytes.substr(afterName);
    return true;
}
