#include "publish/ManifestTree.h"

#include <cstring>

#include "platform/Bstr.h"
#include "platform/Holders.h"
#include "platform/XmlDocument.h"

bool ManifestElement::Attribute(const wchar_t* attributeName, std::wstring& value) const {
    for (const auto& attribute : attributes) {
        if (attribute.first == attributeName) {
            value = attribute.second;
            return true;
        }
    }
    return false;
}

std::vector<long> StartTagLines(const std::string& bytes) {
    std::vector<long> lines;
    long line = 1;
    size_t i = 0;
    const size_t n = bytes.size();
    // Moves past `end`, counting the lines on the way; to the end of the text when it is missing.
    auto skipPast = [&](const char* end) {
        const size_t found = bytes.find(end, i);
        const size_t stop = found == std::string::npos ? n : found + std::strlen(end);
        for (; i < stop; ++i)
            if (bytes[i] == '\n') ++line;
    };
    auto startsWith = [&](const char* text) { return bytes.compare(i, std::strlen(text), text) == 0; };
    while (i < n) {
        if (bytes[i] == '\n') ++line;
        if (bytes[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith("<!--")) {
            skipPast("-->");
        } else if (startsWith("<![CDATA[")) {
            skipPast("]]>");
        } else if (startsWith("<?")) {
            skipPast("?>");
        } else if (startsWith("<!") || startsWith("</")) {
            skipPast(">");
        } else {
            lines.push_back(line);
            char quote = 0;
            for (++i; i < n; ++i) {
                const char c = bytes[i];
                if (c == '\n') ++line;
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return lines;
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
    const int index = static_cast<int>(elements.size());
    elements.emplace_back();
    {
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
