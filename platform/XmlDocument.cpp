#include "platform/XmlDocument.h"

#include <shlwapi.h>

#include "platform/Bstr.h"
#include "platform/FileBytes.h"

namespace {
// MinGW's import libraries lack these.
const IID kIidXmlDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

bool LooksLikeUtf16(const FileBytes& file) {
    const BYTE* bytes = file.data.get();
    if (file.size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;
    // Without a byte order mark, "<" or "<?" as 16-bit units gives a zero byte early on.
    return file.size >= 2 && (bytes[0] == 0 || bytes[1] == 0);
}

void SetProperty(IXMLDOMDocument2* document, const wchar_t* name, VARIANT value) {
    Bstr propertyName(name);
    // Wine's parser does not know every property; the byte scan before loading stands in for it.
    document->setProperty(propertyName.Get(), value);
}
}  // namespace

bool HasDoctype(const BYTE* bytes, size_t length) {
    static const char kDoctype[] = "<!DOCTYPE";
    // The declaration as 8-bit text, as UTF-16 little-endian and as UTF-16 big-endian.
    for (size_t stride : {size_t(1), size_t(2)}) {
        for (size_t lowFirst : {size_t(0), size_t(1)}) {
            if (stride == 1 && lowFirst == 1) continue;
            const size_t span = (sizeof(kDoctype) - 1) * stride;
            for (size_t i = 0; i + span <= length; ++i) {
                bool match = true;
                for (size_t k = 0; match && k + 1 < sizeof(kDoctype); ++k) {
                    const size_t at = i + k * stride;
                    const size_t textByte = stride == 2 && lowFirst == 1 ? at + 1 : at;
                    BYTE c = bytes[textByte];
                    if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 'a' + 'A');
                    match = c == static_cast<BYTE>(kDoctype[k]);
                    if (match && stride == 2) match = bytes[textByte == at ? at + 1 : at] == 0;
                }
                if (match) return true;
            }
        }
    }
    return false;
}

bool LoadXmlFile(const std::wstring& path, const XmlLoadOptions& options, ComPtr<IXMLDOMDocument2>& document) {
    document.Reset();
    FileBytes bytes;
    if (!ReadWholeFile(path, options.maxBytes, bytes) || bytes.size == 0) return false;
    if (options.refuseUtf16 && LooksLikeUtf16(bytes)) return false;
    if (HasDoctype(bytes.data.get(), bytes.size)) return false;

    CLSID clsid = {};
    if (FAILED(::CLSIDFromProgID(kMsxmlProgId, &clsid))) return false;
    ComPtr<IXMLDOMDocument2> created;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDocument2, created.PutVoid())) ||
        !created)
        return false;
    created->put_async(VARIANT_FALSE);
    created->put_validateOnParse(VARIANT_FALSE);
    created->put_resolveExternals(VARIANT_FALSE);
    created->put_preserveWhiteSpace(options.preserveWhiteSpace ? VARIANT_TRUE : VARIANT_FALSE);
    VARIANT yes;
    ::VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    SetProperty(created.Get(), L"ProhibitDTD", yes);
    VARIANT no = yes;
    no.boolVal = VARIANT_FALSE;
    SetProperty(created.Get(), L"AllowDocumentFunction", no);
    SetProperty(created.Get(), L"AllowXsltScript", no);
    VARIANT depth;
    ::VariantInit(&depth);
    depth.vt = VT_I4;
    depth.lVal = 256;
    SetProperty(created.Get(), L"MaxElementDepth", depth);

    // Parse the bytes that were checked, not the file again.
    ComPtr<IStream> stream;
    *stream.Put() = ::SHCreateMemStream(bytes.data.get(), static_cast<UINT>(bytes.size));
    if (!stream) return false;
    VARIANT source;
    ::VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = stream.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (created->load(source, &loaded) != S_OK || loaded != VARIANT_TRUE) return false;
    ComPtr<IXMLDOMElement> root;
    if (FAILED(created->get_documentElement(root.Put())) || !root) return false;
    document = created;
    return true;
}

std::wstring XmlNodeName(IXMLDOMNode* node) {
    Bstr name;
    if (node == nullptr || FAILED(node->get_nodeName(name.Put()))) return {};
    return name.Text();
}

std::wstring XmlNodeText(IXMLDOMNode* node) {
    Bstr text;
    if (node == nullptr || FAILED(node->get_text(text.Put()))) return {};
    return text.Text();
}

bool XmlAttribute(IXMLDOMNode* node, const wchar_t* name, std::wstring& value) {
    if (node == nullptr) return false;
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(node->get_attributes(attributes.Put())) || !attributes) return false;
    Bstr attributeName(name);
    ComPtr<IXMLDOMNode> attribute;
    if (attributes->getNamedItem(attributeName.Get(), attribute.Put()) != S_OK || !attribute) return false;
    value = XmlNodeText(attribute.Get());
    return true;
}

bool XmlElementsByTagName(IXMLDOMDocument* document, const wchar_t* tag, ComPtr<IXMLDOMNodeList>& elements) {
    Bstr name(tag);
    if (document == nullptr || !name) return false;
    return SUCCEEDED(document->getElementsByTagName(name.Get(), elements.Put())) && elements;
}
