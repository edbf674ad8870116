/*
 * Edits a manifest as a DOM tree and puts the result over the file only once the check has passed
 * it. Open has to succeed first: it loads the document the other members work on and keeps the
 * path that ReplaceIfClean writes beside. New elements are made loose, filled with attributes and
 * text, and then hung in the tree by Insert, which also adds the white space that keeps the
 * layout. The free functions find the nodes to edit. The disk stays untouched until ReplaceIfClean
 * serializes the tree.
 */
#include "publish/ManifestEditor.h"

#include "domain/discovery/Manifest.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/Utf8.h"
#include "platform/Bstr.h"
#include "platform/SiblingFile.h"
#include "platform/XmlDocument.h"

namespace {
// White space between elements is kept, so that what is added can be indented like it.
const XmlLoadOptions kEditOptions{kMaxManifestBytes, true, true};
// The device element already holds its closing indentation, so Insert finds white space there and
// puts the first child in front of it.
const char kNewManifest[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n  <device>\n  </device>\n</update>\n";
constexpr int kIndentSpaces = 2;

// Empty text counts as white space too, since the search then finds nothing. A null node or a
// failed type query does not.
bool IsWhiteSpaceText(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    if (node == nullptr || FAILED(node->get_nodeType(&type)) || type != NODE_TEXT) return false;
    return XmlNodeText(node).find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

bool IsElement(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    return node != nullptr && SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT;
}

// Counting starts at -1 and stops at the document node, so the root element has depth 0 and a
// device element directly under it depth 1.
int Depth(IXMLDOMNode* node) {
    int depth = -1;
    ComPtr<IXMLDOMNode> at;
    node->QueryInterface(IID_IXMLDOMNode, at.PutVoid());
    while (at) {
        DOMNodeType type = NODE_INVALID;
        if (FAILED(at->get_nodeType(&type)) || type == NODE_DOCUMENT) break;
        ++depth;
        ComPtr<IXMLDOMNode> parent;
        if (at->get_parentNode(parent.Put()) != S_OK) break;
        at = parent;
    }
    return depth;
}

// The depth must not be negative, as the cast would turn it into a huge count. Depth 2 gives a
// line feed and four spaces.
std::wstring Indent(int depth) { return L"\n" + std::wstring(static_cast<size_t>(kIndentSpaces * depth), L' '); }

bool InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* before) {
    if (child == nullptr) return false;
    VARIANT reference;
    ::VariantInit(&reference);
    // The VARIANT only borrows the pointer: no reference is added, so it must not be cleared here.
    // Left empty, it makes insertBefore append the child at the end.
    if (before != nullptr) {
        reference.vt = VT_UNKNOWN;
        reference.punkVal = before;
    }
    ComPtr<IXMLDOMNode> inserted;
    return SUCCEEDED(parent->insertBefore(child, reference, inserted.Put()));
}

// The last child of that name, as the wizard takes the last.
ComPtr<IXMLDOMNode> Field(IXMLDOMNode* release, const wchar_t* name) {
    ComPtr<IXMLDOMNode> found;
    ComPtr<IXMLDOMNode> child;
    for (bool more = release->get_firstChild(child.Put()) == S_OK && child; more;) {
        // Each match overwrites the one before, so of two fields with the same name the later is
        // returned, and null when none matches.
        if (IsElement(child.Get()) && EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), name)) found = child;
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return found;
}

// Into a file made for it (it is replaced whole), on disk before it is moved anywhere.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // TRUNCATE_EXISTING fails when the file is not there, so it must have been created before this
    // call.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    DWORD written = 0;
    // A short write counts as a failure. The handle closes on return, before the caller has the
    // file checked and moved.
    return file && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && ::FlushFileBuffers(file.Get());
}
}  // namespace

bool ManifestEditor::Open(const std::wstring& path, std::wstring& error) {
    m_path = path;
    // Only a missing file starts a new manifest. Any other failure, such as a missing folder, goes
    // on to the load below and ends in its error.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        // The size leaves out the terminating NUL, which is no part of the XML text.
        if (LoadXmlBytes(reinterpret_cast<const BYTE*>(kNewManifest), sizeof(kNewManifest) - 1, kEditOptions, m_document))
            return true;
        error = L"cannot start a new manifest (is MSXML 6 there?)";
        return false;
    }
    // What the wizard cannot read is not edited: `check` tells why.
    CManifest manifest;
    // The file is read twice: the first load only proves that the wizard's reader accepts it and
    // is then dropped, the second keeps the white space for editing.
    if (!manifest.Load(path) || !LoadXmlFile(path, kEditOptions, m_document)) {
        error = path + L" is not a manifest the wizard reads; run check on it";
        return false;
    }
    return true;
}

ComPtr<IXMLDOMElement> ManifestEditor::NewElement(const wchar_t* name) {
    ComPtr<IXMLDOMElement> element;
    Bstr tag(name);
    // The element belongs to the document but has no place in it until Insert. Callers must test
    // for null.
    if (FAILED(m_document->createElement(tag.Get(), element.Put()))) element.Reset();
    return element;
}

bool ManifestEditor::SetAttribute(IXMLDOMElement* element, const wchar_t* name, const std::wstring& value) {
    Bstr attributeName(name);
    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    // This string is owned here, and VariantClear frees it whether or not the attribute was set.
    text.bstrVal = ::SysAllocString(value.c_str());
    const bool set = SUCCEEDED(element->setAttribute(attributeName.Get(), text));
    ::VariantClear(&text);
    return set;
}

bool ManifestEditor::SetText(IXMLDOMElement* element, const std::wstring& value) {
    Bstr text(value.c_str());
    // Setting the text replaces all the element's content, so child elements have to be added
    // afterwards.
    return SUCCEEDED(element->put_text(text.Get()));
}

// The child goes in first and its indentation then before it: the parser joins a text node put
// beside another text node with it, so the indentation is never put beside one.
bool ManifestEditor::Insert(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* after) {
    // With a parent at depth 1 the child is indented by four spaces, and a closing indentation,
    // when one is needed, by two.
    const int depth = Depth(parent);
    ComPtr<IXMLDOMNode> before;
    bool closingIndent = false;
    if (after != nullptr) {
        // `after` must be a child of this parent. The white space that followed it now follows the
        // new child, so what comes next keeps its indentation.
        after->get_nextSibling(before.Put());
    } else {
        ComPtr<IXMLDOMNode> last;
        // Trailing white space is the indentation of the parent's end tag. The child goes in front
        // of it, so the end tag stays where it was.
        if (parent->get_lastChild(last.Put()) == S_OK && IsWhiteSpaceText(last.Get())) {
            before = last;
        } else {
            // A parent such as <device/> has no such white space, so its end tag needs a line
            // break and indentation added.
            closingIndent = true;
        }
    }
    if (!InsertBefore(parent, child, before.Get()) || !InsertBefore(parent, Text(Indent(depth + 1)).Get(), child))
        return false;
    return !closingIndent || InsertBefore(parent, Text(Indent(depth)).Get(), nullptr);
}

bool ManifestEditor::AddElementWithText(IXMLDOMNode* parent, const wchar_t* name, const std::wstring& text,
                                        const wchar_t* language) {
    ComPtr<IXMLDOMElement> element = NewElement(name);
    // Attribute and text are set before the insertion, so a failure in either leaves the tree
    // unchanged.
    return element && (language == nullptr || SetAttribute(element.Get(), L"language", language)) &&
           SetText(element.Get(), text) && Insert(parent, AsNode(element.Get()).Get());
}

bool ManifestEditor::SetField(IXMLDOMNode* release, const wchar_t* name, const std::wstring& text) {
    const ComPtr<IXMLDOMNode> field = Field(release, name);
    if (!field) return AddElementWithText(release, name, text);
    Bstr value(text.c_str());
    // An existing field keeps its place and attributes; only its content changes.
    return SUCCEEDED(field->put_text(value.Get()));
}

// Nothing else beside the manifest is touched: the draft gets a name of its own.
bool ManifestEditor::ReplaceIfClean(std::vector<ManifestProblem>& problems, std::wstring& error) {
    SiblingFile candidate(m_path);
    if (!candidate.IsValid() || !WriteFileBytes(candidate.Path(), Serialize())) {
        error = L"cannot write beside " + m_path;
        return false;
    }
    // The check reads the file just written, not the tree, so what passes is exactly what gets
    // moved over the target.
    problems = CheckManifest(candidate.Path(), {});
    const bool replaced = problems.empty() && candidate.MoveOverTarget();
    // When the check finds problems, `error` is left alone, so callers tell the two failures apart
    // by whether `problems` is empty.
    if (problems.empty() && !replaced) error = L"cannot replace " + m_path;
    return replaced;
}

// The document as UTF-8 with its declaration, lines ending in LF.
std::string ManifestEditor::Serialize() {
    std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    ComPtr<IXMLDOMNode> child;
    for (bool more = m_document->get_firstChild(child.Put()) == S_OK && child; more;) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        // The document's own declaration is skipped because one is already written above, and a
        // second would make the file malformed.
        if (type != NODE_PROCESSING_INSTRUCTION || XmlNodeName(child.Get()) != L"xml") {
            Bstr xml;
            if (SUCCEEDED(child->get_xml(xml.Put()))) text += xml.Text() + L"\n";
        }
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    std::wstring lf;
    // A CR is dropped only when an LF follows it; a lone CR stays.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) lf.push_back(text[i]);
    return Utf8(lf);
}

ComPtr<IXMLDOMNode> ManifestEditor::Text(const std::wstring& value) {
    ComPtr<IXMLDOMText> text;
    Bstr data(value.c_str());
    ComPtr<IXMLDOMNode> node;
    if (SUCCEEDED(m_document->createTextNode(data.Get(), text.Put())) && text)
        text->QueryInterface(IID_IXMLDOMNode, node.PutVoid());
    return node;
}

ComPtr<IXMLDOMNode> AsNode(IUnknown* object) {
    ComPtr<IXMLDOMNode> node;
    if (object != nullptr) object->QueryInterface(IID_IXMLDOMNode, node.PutVoid());
    return node;
}

ComPtr<IXMLDOMNode> LastElement(IXMLDOMDocument* document, const wchar_t* tag, std::vector<ComPtr<IXMLDOMNode>>* all) {
    ComPtr<IXMLDOMNodeList> list;
    ComPtr<IXMLDOMNode> last;
    long count = 0;
    if (!XmlElementsByTagName(document, tag, list) || FAILED(list->get_length(&count))) return last;
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (list->get_item(i, node.Put()) != S_OK || !node) continue;
        // Matches are appended without clearing what the caller's vector already holds.
        if (all != nullptr) all->push_back(node);
        last = node;
    }
    return last;
}

std::vector<ComPtr<IXMLDOMNode>> PathsTo(IXMLDOMNode* device, const std::wstring& version) {
    std::vector<ComPtr<IXMLDOMNode>> paths;
    ComPtr<IXMLDOMNode> child;
    for (bool more = device->get_firstChild(child.Put()) == S_OK && child; more;) {
        std::wstring dest;
        // Only direct children count, and a version element without dest is passed over. Letter
        // case is ignored, so "v2A" finds "V2a", and duplicates are all returned.
        if (EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), L"version") &&
            XmlAttribute(child.Get(), L"dest", dest) && EqualsIgnoringAsciiCase(dest, version))
            paths.push_back(child);
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return paths;
}

ComPtr<IXMLDOMNode> ReleaseOf(IXMLDOMNode* path) {
    ComPtr<IXMLDOMNode> child;
    // The walk stops at the first node that is not white space. A comment standing there therefore
    // gives null, even when an element follows it.
    for (bool more = path->get_firstChild(child.Put()) == S_OK && child; more && IsWhiteSpaceText(child.Get());) {
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return IsElement(child.Get()) ? child : ComPtr<IXMLDOMNode>();
}

std::wstring FieldText(IXMLDOMNode* release, const wchar_t* name, int absentShare) {
    const ComPtr<IXMLDOMNode> field = Field(release, name);
    // A field that is present but empty gives empty text; `absentShare` only stands in for a
    // missing one, so 100 gives "100".
    if (field) return XmlNodeText(field.Get());
    return absentShare >= 0 ? std::to_wstring(absentShare) : std::wstring();
}
