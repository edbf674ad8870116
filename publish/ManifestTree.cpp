/*
 * Pairs the elements of a parsed manifest with the lines their start tags stand on. The DOM
 * supplies names, attributes, text and nesting, while a small scanner over the raw bytes supplies
 * the lines. ReadManifestTree joins the two by position and refuses when their counts differ. The
 * same scan, used without a DOM, finds the line where markup first breaks.
 */
#include "publish/ManifestTree.h"

#include <cctype>
#include <cstring>

#include "platform/Bstr.h"
#include "platform/Holders.h"
#include "platform/XmlDocument.h"

bool ManifestElement::Attribute(const wchar_t* attributeName, std::wstring& value) const {
    // The comparison is case-sensitive, and `value` is left as it was when nothing matches.
    for (const auto& attribute : attributes) {
        if (attribute.first == attributeName) {
            value = attribute.second;
            return true;
        }
    }
    return false;
}

namespace {
bool IsNameCharacter(char c) {
    // Bytes from 0x80 up are accepted so that names with UTF-8 multi-byte characters pass whole
    // without being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Tests the form only, from the '&' at `at`: "&amp;", "&#38;" and "&#x26;" pass, "&#;" and "& " do
// not. Whether a named entity is defined is not asked.
bool IsReference(const std::string& bytes, size_t at) {
    size_t i = at + 1;
    if (i < bytes.size() && bytes[i] == '#') {
        ++i;
        const bool hex = i < bytes.size() && bytes[i] == 'x';
        if (hex) ++i;
        const size_t digits = i;
        while (i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) ||
                                    (hex && std::isxdigit(static_cast<unsigned char>(bytes[i])))))
            ++i;
        return i > digits && i < bytes.size() && bytes[i] == ';';
    }
    const size_t name = i;
    while (i < bytes.size() && IsNameCharacter(bytes[i])) ++i;
    return i > name && i < bytes.size() && bytes[i] == ';';
}
}  // namespace

namespace {
// Walks the markup of the text: the start line of each element goes to startLines, and the result
// is the line where the text first breaks the rules FirstMalformedLine names (0 when it does not).
long ScanMarkup(const std::string& bytes, std::vector<long>& startLines) {
    struct Open {
        std::string name;
        long line;
    };
    // Elements still waiting for their end tag, innermost last, each with its start line for the
    // report.
    std::vector<Open> open;
    long line = 1;
    size_t i = 0;
    const size_t n = bytes.size();
    auto startsWith = [&](const char* text) { return bytes.compare(i, std::strlen(text), text) == 0; };
    // Moves past `end`; false when the text ends first.
    auto skipPast = [&](const char* end) {
        const size_t found = bytes.find(end, i);
        if (found == std::string::npos) return false;
        // Walks byte by byte instead of jumping, so that line feeds inside the skipped part are
        // counted.
        for (const size_t stop = found + std::strlen(end); i < stop; ++i)
            if (bytes[i] == '\n') ++line;
        return true;
    };
    while (i < n) {
        const char c = bytes[i];
        if (c == '\n') ++line;
        if (c == '&' && !IsReference(bytes, i)) return line;
        if (c != '<') {
            ++i;
            continue;
        }
        // Kept because `line` moves on inside the construct; an unended comment is reported where
        // it opens, not at the end of the file.
        const long start = line;
        // Comments and CDATA must be tried before the plain "<!", which they also begin with and
        // which ends at the first '>'.
        if (startsWith("<!--")) {
            if (!skipPast("-->")) return start;
        } else if (startsWith("<![CDATA[")) {
            if (!skipPast("]]>")) return start;
        } else if (startsWith("<?")) {
            if (!skipPast("?>")) return start;
        } else if (startsWith("<!")) {
            if (!skipPast(">")) return start;
        } else {
            const bool end = startsWith("</");
            i += end ? 2 : 1;
            const size_t nameStart = i;
            while (i < n && IsNameCharacter(bytes[i])) ++i;
            const std::string name = bytes.substr(nameStart, i - nameStart);
            // A '<' followed by a space, as in "a < b", has no name and is reported here.
            if (name.empty()) return start;
            if (!end) startLines.push_back(start);
            char quote = 0;
            bool closed = false;
            bool empty = false;
            // Inside quotes a '>' does not end the tag. The increment still runs after the closing
            // '>', so the scan resumes just past it.
            for (; i < n && !closed; ++i) {
                const char d = bytes[i];
                if (d == '\n') ++line;
                if (quote != 0) {
                    // A '<' is not allowed in an attribute value, so this often shows a missing
                    // closing quote.
                    if (d == quote) quote = 0;
                    else if (d == '<') return line;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '<') {
                    return start;
                } else if (d == '>') {
                    closed = true;
                    empty = i > 0 && bytes[i - 1] == '/';
                }
            }
            if (!closed) return start;
            if (end) {
                if (open.empty() || open.back().name != name) return start;
                open.pop_back();
            } else if (!empty) {
                open.push_back({name, start});
            }
        }
    }
    // Of several unclosed elements the innermost is reported, the one opened last.
    return open.empty() ? 0 : open.back().line;
}
}  // namespace

std::vector<long> StartTagLines(const std::string& bytes) {
    std::vector<long> lines;
    // The result is ignored: for malformed text the lines hold the start tags found up to the
    // break.
    ScanMarkup(bytes, lines);
    return lines;
}

long FirstMalformedLine(const std::string& bytes) {
    std::vector<long> lines;
    return ScanMarkup(bytes, lines);
}

namespace {
bool NodeIsElement(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    return SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT;
}

void ReadAttributes(IXMLDOMNode* node, ManifestElement& element) {
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(node->get_attributes(attributes.Put())) || !attributes) return;
    long count = 0;
    if (FAILED(attributes->get_length(&count))) return;
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> attribute;
        if (attributes->get_item(i, attribute.Put()) != S_OK || !attribute) continue;
        element.attributes.emplace_back(XmlNodeName(attribute.Get()), XmlNodeText(attribute.Get()));
    }
}

void AddElement(IXMLDOMNode* node, int parent, std::vector<ManifestElement>& elements) {
    // An element is stored before its children, which puts the vector in the order of the start
    // tags, as the pairing with lines needs.
    const int index = static_cast<int>(elements.size());
    elements.emplace_back();
    {
        // This reference must not outlive the block: the recursion below grows the vector and can
        // move its elements, so later access goes by index.
        ManifestElement& element = elements.back();
        element.name = XmlNodeName(node);
        element.text = XmlNodeText(node);
        element.parent = parent;
        ReadAttributes(node, element);
    }
    if (parent >= 0) elements[static_cast<size_t>(parent)].children.push_back(index);
    ComPtr<IXMLDOMNode> child;
    if (node->get_firstChild(child.Put()) != S_OK || !child) return;
    elements[static_cast<size_t>(index)].hasChildNodes = true;
    // The first child may be any kind of node, so a comment in front of the release element makes
    // this false.
    elements[static_cast<size_t>(index)].firstChildIsElement = NodeIsElement(child.Get());
    for (;;) {
        if (NodeIsElement(child.Get())) AddElement(child.Get(), index, elements);
        ComPtr<IXMLDOMNode> next;
        if (child->get_nextSibling(next.Put()) != S_OK || !next) break;
        child = next;
    }
}
}  // namespace

bool ReadManifestTree(IXMLDOMDocument* document, const std::string& bytes, std::vector<ManifestElement>& elements) {
    elements.clear();
    ComPtr<IXMLDOMElement> root;
    if (document == nullptr || FAILED(document->get_documentElement(root.Put())) || !root) return false;
    AddElement(root.Get(), -1, elements);
    const std::vector<long> lines = StartTagLines(bytes);
    if (lines.size() != elements.size()) return false;
    for (size_t i = 0; i < elements.size(); ++i) elements[i].line = lines[i];
    return true;
}
