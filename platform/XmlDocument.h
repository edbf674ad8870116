#pragma once
// XML files read with the MSXML 6 DOM: size-limited, no DTD, nothing external resolved.
#include <windows.h>
#include <msxml2.h>

#include <string>

#include "platform/Holders.h"

// The parser the program asks for: MSXML 6, whose defaults refuse what a manifest must not do.
constexpr wchar_t kMsxmlProgId[] = L"Msxml2.DOMDocument.6.0";

struct XmlLoadOptions {
    size_t maxBytes;          // a larger file is refused unread
    bool preserveWhiteSpace;  // keep text exactly as written
    bool refuseUtf16;         // refuse files in UTF-16
};

// Why a load failed, for a program that must tell its user (the wizard only needs the result).
struct XmlLoadFailure {
    enum class Reason { None, Unreadable, TooLarge, Empty, Utf16, Doctype, NoParser, Malformed } reason = Reason::None;
    long line = 0;       // of a malformed document, as the parser reports it (1 = first line)
    std::wstring text;   // the parser's own words for a malformed document
};

// Loads the file into a new document; false for a missing, oversized, DTD-carrying or malformed
// file, or when the parser cannot be created. Needs COM on the calling thread.
[[nodiscard]] bool LoadXmlFile(const std::wstring& path, const XmlLoadOptions& options, ComPtr<IXMLDOMDocument2>& document,
                               XmlLoadFailure* failure = nullptr);
// The same for bytes already in memory (the size limit applies to them too).
[[nodiscard]] bool LoadXmlBytes(const BYTE* bytes, size_t length, const XmlLoadOptions& options,
                                ComPtr<IXMLDOMDocument2>& document, XmlLoadFailure* failure = nullptr);

// True when the bytes carry a document type declaration (in UTF-8/ASCII or UTF-16 of either order).
bool HasDoctype(const BYTE* bytes, size_t length);

std::wstring XmlNodeName(IXMLDOMNode* node);
std::wstring XmlNodeText(IXMLDOMNode* node);
// The attribute of that exact name; false when the node has none.
bool XmlAttribute(IXMLDOMNode* node, const wchar_t* name, std::wstring& value);
// Every element of that exact name, at any depth, in document order.
bool XmlElementsByTagName(IXMLDOMDocument* document, const wchar_t* tag, ComPtr<IXMLDOMNodeList>& elements);
