/*
 * Turns a file or a block of bytes into an MSXML DOM document and reads names, texts, attributes
 * and elements from such documents. LoadXmlFile reads the file within the size limit and passes
 * the bytes to LoadXmlBytes, which refuses them by size, encoding and document type before it
 * creates a parser. The caller's document is emptied at the start and filled only once the parse
 * has given a root element. A failure is described in the optional XmlLoadFailure instead, which
 * callers may leave null.
 */
#include "platform/XmlDocument.h"

#include <shlwapi.h>

#include "platform/Bstr.h"
#include "platform/FileBytes.h"

namespace {
// MinGW's import libraries lack these.
const IID kIidXmlDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Fewer than two bytes never count as UTF-16. Without a mark, "<" is caught by its second byte in
// little-endian order (3C 00) and by its first in big-endian order (00 3C).
bool LooksLikeUtf16(const BYTE* bytes, size_t size) {
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;
    // Without a byte order mark, "<" or "<?" as 16-bit units gives a zero byte early on.
    return size >= 2 && (bytes[0] == 0 || bytes[1] == 0);
}

// The result is false in every case, so a refusal can be written as one return statement whether
// or not the caller wants the reason.
bool Fail(XmlLoadFailure* failure, XmlLoadFailure::Reason reason) {
    if (failure != nullptr) failure->reason = reason;
    return false;
}

// Malformed is recorded before the parser is asked for details, so the reason stands even when it
// has none to give. Line and text are filled independently of each other.
void NoteParseError(IXMLDOMDocument2* document, XmlLoadFailure* failure) {
    Fail(failure, XmlLoadFailure::Reason::Malformed);
    ComPtr<IXMLDOMParseError> error;
    if (failure == nullptr || FAILED(document->get_parseError(error.Put())) || !error) return;
    long line = 0;
    if (SUCCEEDED(error->get_line(&line))) failure->line = line;
    Bstr reason;
    if (SUCCEEDED(error->get_reason(reason.Put()))) failure->text = reason.Text();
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
        // With 0 the letter is the first byte of each 16-bit pair, with 1 it is the second; 8-bit
        // text needs only one of the two passes.
        for (size_t lowFirst : {size_t(0), size_t(1)}) {
            if (stride == 1 && lowFirst == 1) continue;
            const size_t span = (sizeof(kDoctype) - 1) * stride;
            // The start moves by single bytes even for 16-bit text, so a declaration at an odd
            // offset is found too. The span is 9 bytes for 8-bit text and 18 for 16-bit: ten bytes
            // of input give two starts for the first and none for the second.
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

bool LoadXmlFile(const std::wstring& path, const XmlLoadOptions& options, ComPtr<IXMLDOMDocument2>& document,
                 XmlLoadFailure* failure) {
    document.Reset();
    if (failure != nullptr) *failure = XmlLoadFailure();
    const UniqueHandle file = OpenSharedForReading(path);
    if (!file) return Fail(failure, XmlLoadFailure::Reason::Unreadable);
    LARGE_INTEGER size = {};
    // Spares reading a file that is already known to be too large. When the size cannot be had,
    // the read below still gets the same limit.
    if (::GetFileSizeEx(file.Get(), &size) && static_cast<unsigned long long>(size.QuadPart) > options.maxBytes)
        return Fail(failure, XmlLoadFailure::Reason::TooLarge);
    FileBytes bytes;
    if (!ReadWholeFile(file.Get(), options.maxBytes, bytes)) return Fail(failure, XmlLoadFailure::Reason::Unreadable);
    return LoadXmlBytes(bytes.data.get(), bytes.size, options, document, failure);
}

bool LoadXmlBytes(const BYTE* data, size_t length, const XmlLoadOptions& options, ComPtr<IXMLDOMDocument2>& document,
                  XmlLoadFailure* failure) {
    document.Reset();
    if (failure != nullptr) *failure = XmlLoadFailure();
    if (length > options.maxBytes) return Fail(failure, XmlLoadFailure::Reason::TooLarge);
    if (data == nullptr || length == 0) return Fail(failure, XmlLoadFailure::Reason::Empty);
    if (options.refuseUtf16 && LooksLikeUtf16(data, length)) return Fail(failure, XmlLoadFailure::Reason::Utf16);
    if (HasDoctype(data, length)) return Fail(failure, XmlLoadFailure::Reason::Doctype);

    CLSID clsid = {};
    if (FAILED(::CLSIDFromProgID(kMsxmlProgId, &clsid))) return Fail(failure, XmlLoadFailure::Reason::NoParser);
    ComPtr<IXMLDOMDocument2> created;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDocument2, created.PutVoid())) ||
        !created)
        return Fail(failure, XmlLoadFailure::Reason::NoParser);
    // The load has to be finished when it returns, because its result and the root element are
    // read straight after it.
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
    *stream.Put() = ::SHCreateMemStream(data, static_cast<UINT>(length));
    if (!stream) return Fail(failure, XmlLoadFailure::Reason::NoParser);
    VARIANT source;
    ::VariantInit(&source);
    // The variant only borrows the stream: no reference is added and the variant is never cleared,
    // so the ComPtr remains the one that releases it.
    source.vt = VT_UNKNOWN;
    source.punkVal = stream.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A failed parse can come back as S_FALSE, which FAILED would let through; hence the
    // comparison with S_OK.
    if (created->load(source, &loaded) != S_OK || loaded != VARIANT_TRUE) {
        NoteParseError(created.Get(), failure);
        return false;
    }
    ComPtr<IXMLDOMElement> root;
    if (FAILED(created->get_documentElement(root.Put())) || !root) return Fail(failure, XmlLoadFailure::Reason::Malformed);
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
    // A missing attribute is reported as S_FALSE with a null node, so only S_OK counts. The
    // caller's value is left untouched on every false return.
    if (attributes->getNamedItem(attributeName.Get(), attribute.Put()) != S_OK || !attribute) return false;
    value = XmlNodeText(attribute.Get());
    return true;
}

bool XmlElementsByTagName(IXMLDOMDocument* document, const wchar_t* tag, ComPtr<IXMLDOMNodeList>& elements) {
    Bstr name(tag);
    if (document == nullptr || !name) return false;
    return SUCCEEDED(document->getElementsByTagName(name.Get(), elements.Put())) && elements;
}
