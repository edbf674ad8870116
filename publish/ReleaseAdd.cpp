#include "publish/ReleaseAdd.h"

#include <windows.h>
#include <msxml2.h>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/Rollout.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/retrieval/Transfer.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/Utf8.h"
#include "platform/Bstr.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SiblingFile.h"
#include "platform/XmlDocument.h"
#include "publish/VersionOrder.h"

namespace {
// The editor keeps the file's own layout: white space between elements is kept, and what is
// added is indented like it.
const XmlLoadOptions kEditOptions{kMaxManifestBytes, true, true};
const char kNewManifest[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n  <device>\n  </device>\n</update>\n";
constexpr int kIndentSpaces = 2;

bool IsWhiteSpaceText(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    if (node == nullptr || FAILED(node->get_nodeType(&type)) || type != NODE_TEXT) return false;
    return XmlNodeText(node).find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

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

class Editor {
public:
    explicit Editor(ComPtr<IXMLDOMDocument2> document) : m_document(std::move(document)) {}

    ComPtr<IXMLDOMElement> NewElement(const wchar_t* name) {
        ComPtr<IXMLDOMElement> element;
        Bstr tag(name);
        if (FAILED(m_document->createElement(tag.Get(), element.Put()))) element.Reset();
        return element;
    }

    bool SetAttribute(IXMLDOMElement* element, const wchar_t* name, const std::wstring& value) {
        Bstr attributeName(name);
        VARIANT text;
        ::VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = ::SysAllocString(value.c_str());
        const bool set = SUCCEEDED(element->setAttribute(attributeName.Get(), text));
        ::VariantClear(&text);
        return set;
    }

    bool SetText(IXMLDOMElement* element, const std::wstring& value) {
        Bstr text(value.c_str());
        return SUCCEEDED(element->put_text(text.Get()));
    }

    // Puts the child on a line of its own inside the parent: after `after` when given, else last.
    // The child goes in first and its indentation then before it: the parser joins a text node
    // put beside another text node with it, so the indentation is never put beside one.
    bool Insert(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* after = nullptr) {
        const int depth = Depth(parent);
        ComPtr<IXMLDOMNode> before;
        bool closingIndent = false;
        if (after != nullptr) {
            after->get_nextSibling(before.Put());
        } else {
            ComPtr<IXMLDOMNode> last;
            if (parent->get_lastChild(last.Put()) == S_OK && IsWhiteSpaceText(last.Get())) {
                before = last;
            } else {
                closingIndent = true;
            }
        }
        if (!InsertBefore(parent, child, before.Get()) || !InsertBefore(parent, Text(Indent(depth + 1)).Get(), child))
            return false;
        return !closingIndent || InsertBefore(parent, Text(Indent(depth)).Get(), nullptr);
    }

    // The document as UTF-8 with its declaration, lines ending in LF.
    std::string Serialize() {
        std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        ComPtr<IXMLDOMNode> child;
        for (bool more = m_document->get_firstChild(child.Put()) == S_OK && child; more;) {
            DOMNodeType type = NODE_INVALID;
            child->get_nodeType(&type);
            if (type != NODE_PROCESSING_INSTRUCTION || XmlNodeName(child.Get()) != L"xml") {
                Bstr xml;
                if (SUCCEEDED(child->get_xml(xml.Put()))) text += xml.Text() + L"\n";
            }
            ComPtr<IXMLDOMNode> next;
            more = child->get_nextSibling(next.Put()) == S_OK && next;
            child = next;
        }
        std::wstring lf;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) lf.push_back(text[i]);
        return Utf8(lf);
    }

    IXMLDOMDocument2* Document() const { return m_document.Get(); }

private:
    static std::wstring Indent(int depth) {
        return L"\n" + std::wstring(static_cast<size_t>(kIndentSpaces * depth), L' ');
    }

    ComPtr<IXMLDOMNode> Text(const std::wstring& value) {
        ComPtr<IXMLDOMText> text;
        Bstr data(value.c_str());
        ComPtr<IXMLDOMNode> node;
        if (SUCCEEDED(m_document->createTextNode(data.Get(), text.Put())) && text)
            text->QueryInterface(IID_IXMLDOMNode, node.PutVoid());
        return node;
    }

    static bool InsertBefore(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* before) {
        if (child == nullptr) return false;
        VARIANT reference;
        ::VariantInit(&reference);
        if (before != nullptr) {
            reference.vt = VT_UNKNOWN;
            reference.punkVal = before;
        }
        ComPtr<IXMLDOMNode> inserted;
        return SUCCEEDED(parent->insertBefore(child, reference, inserted.Put()));
    }

    ComPtr<IXMLDOMDocument2> m_document;
};

ComPtr<IXMLDOMNode> AsNode(IUnknown* object) {
    ComPtr<IXMLDOMNode> node;
    if (object != nullptr) object->QueryInterface(IID_IXMLDOMNode, node.PutVoid());
    return node;
}

// The last element of that exact name, as the wizard picks the device entry.
ComPtr<IXMLDOMNode> LastElement(IXMLDOMDocument* document, const wchar_t* tag, std::vector<ComPtr<IXMLDOMNode>>* all) {
    ComPtr<IXMLDOMNodeList> list;
    ComPtr<IXMLDOMNode> last;
    long count = 0;
    if (!XmlElementsByTagName(document, tag, list) || FAILED(list->get_length(&count))) return last;
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (list->get_item(i, node.Put()) != S_OK || !node) continue;
        if (all != nullptr) all->push_back(node);
        last = node;
    }
    return last;
}

// Into a file made for it (it is replaced whole), on disk before it is moved anywhere.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && ::FlushFileBuffers(file.Get());
}

bool ValidateInput(const NewRelease& release, std::wstring& error) {
    if (release.version.empty()) error = L"--version is missing";
    else if (release.from.empty()) error = L"--from is missing: name each installed version this release upgrades";
    else if (!IsFirmwareDate(release.date)) error = L"--date must be a real date written MM/DD/YYYY, as the firmware reports it";
    else if (!IsFetchableUrl(release.url)) error = L"--url must be an http or https address";
    else if (release.image.empty()) error = L"--image is missing";
    for (const auto& description : release.descriptions)
        if (description.first.empty() || description.second.empty()) error = L"a --description needs a language and a text";
    for (const std::wstring& from : release.from)
        if (from.empty() || EqualsIgnoringAsciiCase(from, release.version)) error = L"--from " + from + L" cannot be used";
    for (const auto& installed : release.installedDates)
        if (!IsFirmwareDate(installed.second))
            error = L"the date of " + installed.first + L" must be a real date written MM/DD/YYYY";
    int share = 0;
    if (!release.rollout.empty() && !ParseRolloutShare(release.rollout, share))
        error = L"--rollout must be a whole number 0 to 100";
    return error.empty();
}

bool ReadImageDigests(const std::wstring& image, std::wstring& md5, std::wstring& sha256, std::wstring& error) {
    FileBytes bytes;
    const UniqueHandle file = OpenSharedForReading(image);
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) {
        error = L"cannot read the image " + image;
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxImageSize) {
        error = L"the image has " + std::to_wstring(size.QuadPart) + L" bytes, more than the wizard's limit of " +
                std::to_wstring(kMaxImageSize);
        return false;
    }
    if (!ReadWholeFile(file.Get(), kMaxImageSize, bytes)) {
        error = L"cannot read the image " + image;
        return false;
    }
    md5 = Md5Hex(bytes.data.get(), bytes.size);
    sha256 = Sha256Hex(bytes.data.get(), bytes.size);
    if (md5.empty() || sha256.empty()) error = L"cannot compute the image's digests";
    return error.empty();
}

bool OpenForEditing(const std::wstring& path, ComPtr<IXMLDOMDocument2>& document, std::wstring& error) {
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (LoadXmlBytes(reinterpret_cast<const BYTE*>(kNewManifest), sizeof(kNewManifest) - 1, kEditOptions, document))
            return true;
        error = L"cannot start a new manifest (is MSXML 6 there?)";
        return false;
    }
    // What the wizard cannot read is not edited: `check` tells why.
    CManifest manifest;
    if (!manifest.Load(path) || !LoadXmlFile(path, kEditOptions, document)) {
        error = path + L" is not a manifest the wizard reads; run check on it";
        return false;
    }
    return true;
}

// The map entry for a version: kept when it is there, added otherwise; false when the date or
// the version is already another firmware's.
bool AddMapEntry(Editor& editor, const std::wstring& newVersion, const std::wstring& newDate, std::wstring& error) {
    std::vector<ComPtr<IXMLDOMNode>> maps;
    const ComPtr<IXMLDOMNode> lastMap = LastElement(editor.Document(), L"map", &maps);
    for (const auto& map : maps) {
        std::wstring date, version;
        const bool hasDate = XmlAttribute(map.Get(), L"date", date);
        const bool hasVersion = XmlAttribute(map.Get(), L"ver", version);
        const bool sameDate = hasDate && EqualsIgnoringAsciiCase(date, newDate);
        const bool sameVersion = hasVersion && EqualsIgnoringAsciiCase(version, newVersion);
        if (sameDate && sameVersion) return true;
        if (sameDate) error = L"the date " + newDate + L" already names " + version + L" in the map";
        if (sameVersion) error = newVersion + L" already has the date " + date + L" in the map";
        if (!error.empty()) return false;
    }
    ComPtr<IXMLDOMElement> map = editor.NewElement(L"map");
    if (!map || !editor.SetAttribute(map.Get(), L"date", newDate) || !editor.SetAttribute(map.Get(), L"ver", newVersion)) {
        error = L"cannot add the map entry";
        return false;
    }
    ComPtr<IXMLDOMElement> root;
    editor.Document()->get_documentElement(root.Put());
    ComPtr<IXMLDOMNode> parent;
    if (lastMap) lastMap->get_parentNode(parent.Put());
    else parent = AsNode(root.Get());
    if (!parent || !editor.Insert(parent.Get(), AsNode(map.Get()).Get(), lastMap.Get())) {
        error = L"cannot add the map entry";
        return false;
    }
    return true;
}

bool AddElementWithText(Editor& editor, IXMLDOMNode* parent, const wchar_t* name, const std::wstring& text,
                        const wchar_t* language = nullptr) {
    ComPtr<IXMLDOMElement> element = editor.NewElement(name);
    return element && (language == nullptr || editor.SetAttribute(element.Get(), L"language", language)) &&
           editor.SetText(element.Get(), text) && editor.Insert(parent, AsNode(element.Get()).Get());
}

// The path from one installed version: replaces the device's path from it, or comes last.
bool AddPath(Editor& editor, IXMLDOMNode* device, const NewRelease& release, const std::wstring& from,
             const std::wstring& md5, const std::wstring& sha256, const std::wstring& rollout,
             std::vector<std::wstring>& notes) {
    ComPtr<IXMLDOMElement> version = editor.NewElement(L"version");
    if (!version || !editor.SetAttribute(version.Get(), L"current", from) ||
        !editor.SetAttribute(version.Get(), L"dest", release.version))
        return false;
    const ComPtr<IXMLDOMNode> versionNode = AsNode(version.Get());
    ComPtr<IXMLDOMNode> old;
    ComPtr<IXMLDOMNode> child;
    for (bool more = device->get_firstChild(child.Put()) == S_OK && child; more && !old;) {
        std::wstring current;
        if (EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), L"version") &&
            XmlAttribute(child.Get(), L"current", current) && EqualsIgnoringAsciiCase(current, from))
            old = child;
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    if (old) {
        std::wstring dest;
        XmlAttribute(old.Get(), L"dest", dest);
        ComPtr<IXMLDOMNode> replaced;
        if (FAILED(device->replaceChild(versionNode.Get(), old.Get(), replaced.Put()))) return false;
        notes.push_back(L"the path from " + from + L" led to " + dest + L"; it now leads to " + release.version);
    } else if (!editor.Insert(device, versionNode.Get())) {
        return false;
    }
    ComPtr<IXMLDOMElement> wrapper = editor.NewElement(L"release");
    const ComPtr<IXMLDOMNode> wrapperNode = AsNode(wrapper.Get());
    if (!wrapperNode || !editor.Insert(versionNode.Get(), wrapperNode.Get())) return false;
    if (!AddElementWithText(editor, wrapperNode.Get(), L"url", release.url) ||
        !AddElementWithText(editor, wrapperNode.Get(), L"md5", md5) ||
        !AddElementWithText(editor, wrapperNode.Get(), L"sha256", sha256) ||
        (!rollout.empty() && !AddElementWithText(editor, wrapperNode.Get(), L"rollout", rollout)))
        return false;
    for (const auto& description : release.descriptions) {
        if (!AddElementWithText(editor, wrapperNode.Get(), L"description", description.second, description.first.c_str()))
            return false;
    }
    return true;
}

// The manifest as it would be is written beside it under a new name and checked; only a clean one
// replaces it, and nothing else beside it is touched.
bool ReplaceIfClean(Editor& editor, const std::wstring& manifestPath, std::vector<ManifestProblem>& problems,
                    std::wstring& error) {
    SiblingFile candidate(manifestPath);
    if (!candidate.IsValid() || !WriteFileBytes(candidate.Path(), editor.Serialize())) {
        error = L"cannot write beside " + manifestPath;
        return false;
    }
    problems = CheckManifest(candidate.Path(), {});
    const bool replaced = problems.empty() && candidate.MoveOverTarget();
    if (problems.empty() && !replaced) error = L"cannot replace " + manifestPath;
    return replaced;
}

bool IsElement(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    return node != nullptr && SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT;
}

// The device entry's paths to a version, in order.
std::vector<ComPtr<IXMLDOMNode>> PathsTo(IXMLDOMNode* device, const std::wstring& version) {
    std::vector<ComPtr<IXMLDOMNode>> paths;
    ComPtr<IXMLDOMNode> child;
    for (bool more = device->get_firstChild(child.Put()) == S_OK && child; more;) {
        std::wstring dest;
        if (EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), L"version") &&
            XmlAttribute(child.Get(), L"dest", dest) && EqualsIgnoringAsciiCase(dest, version))
            paths.push_back(child);
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return paths;
}

// The release element of a path: its first child once the layout's white space is passed over, as
// the wizard (which drops that white space) reads it; null when that is no element.
ComPtr<IXMLDOMNode> Wrapper(IXMLDOMNode* path) {
    ComPtr<IXMLDOMNode> child;
    for (bool more = path->get_firstChild(child.Put()) == S_OK && child; more && IsWhiteSpaceText(child.Get());) {
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return IsElement(child.Get()) ? child : ComPtr<IXMLDOMNode>();
}

// The last child of that name, as the wizard takes the last.
ComPtr<IXMLDOMNode> Field(IXMLDOMNode* wrapper, const wchar_t* name) {
    ComPtr<IXMLDOMNode> found;
    ComPtr<IXMLDOMNode> child;
    for (bool more = wrapper->get_firstChild(child.Put()) == S_OK && child; more;) {
        if (IsElement(child.Get()) && EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), name)) found = child;
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    return found;
}

std::wstring FieldText(IXMLDOMNode* wrapper, const wchar_t* name, int absentShare = -1) {
    const ComPtr<IXMLDOMNode> field = Field(wrapper, name);
    if (field) return XmlNodeText(field.Get());
    return absentShare >= 0 ? std::to_wstring(absentShare) : std::wstring();
}

bool SetField(Editor& editor, IXMLDOMNode* wrapper, const wchar_t* name, const std::wstring& text) {
    const ComPtr<IXMLDOMNode> field = Field(wrapper, name);
    if (!field) return AddElementWithText(editor, wrapper, name, text);
    Bstr value(text.c_str());
    return SUCCEEDED(field->put_text(value.Get()));
}

// The release's paths published already: other bits under its version are refused unless they
// replace the image on every path to it; new paths keep the smallest share those have, unless
// `rollout` names one.
bool CompareWithPublished(Editor& editor, IXMLDOMNode* device, const NewRelease& release, const std::wstring& md5,
                          const std::wstring& sha256, std::wstring& rollout, std::wstring& error,
                          std::vector<std::wstring>& notes) {
    const std::vector<ComPtr<IXMLDOMNode>> published = PathsTo(device, release.version);
    int smallestShare = kFullRollout;
    for (const ComPtr<IXMLDOMNode>& path : published) {
        std::wstring current;
        XmlAttribute(path.Get(), L"current", current);
        const ComPtr<IXMLDOMNode> wrapper = Wrapper(path.Get());
        if (!wrapper) continue;
        int share = kFullRollout;
        if (ParseRolloutShare(FieldText(wrapper.Get(), L"rollout", kFullRollout), share) && share < smallestShare)
            smallestShare = share;
        const std::wstring oldMd5 = FieldText(wrapper.Get(), L"md5");
        const std::wstring oldSha256 = FieldText(wrapper.Get(), L"sha256");
        if (EqualsIgnoringAsciiCase(oldMd5, md5) && (oldSha256.empty() || EqualsIgnoringAsciiCase(oldSha256, sha256)))
            continue;
        if (!release.replace) {
            error = release.version + L" is published already with other bits (MD5 " + oldMd5 + L" on the path from " +
                    current + L"), which tablets that took it run: publish the new image under a new version, or "
                    L"give --replace to publish it as " + release.version + L" all the same";
            return false;
        }
        if (!SetField(editor, wrapper.Get(), L"url", release.url) || !SetField(editor, wrapper.Get(), L"md5", md5) ||
            !SetField(editor, wrapper.Get(), L"sha256", sha256)) {
            error = L"cannot replace the image on the path from " + current;
            return false;
        }
        notes.push_back(L"replaced the image of " + release.version + L" on the path from " + current + L": MD5 " +
                        oldMd5 + L" is now " + md5);
    }
    if (rollout.empty() && !published.empty() && smallestShare < kFullRollout) {
        rollout = std::to_wstring(smallestShare);
        notes.push_back(L"the new paths to " + release.version + L" go to " + rollout +
                        L" % of tablets, as its published ones do (--rollout chooses another share)");
    }
    return true;
}
}  // namespace

bool AddRelease(const std::wstring& manifestPath, const NewRelease& release, std::vector<ManifestProblem>& problems,
                std::wstring& error, std::vector<std::wstring>& notes) {
    problems.clear();
    std::wstring md5, sha256;
    ComPtr<IXMLDOMDocument2> document;
    if (!ValidateInput(release, error) || !ReadImageDigests(release.image, md5, sha256, error) ||
        !OpenForEditing(manifestPath, document, error))
        return false;
    Editor editor(document);
    for (const auto& installed : release.installedDates)
        if (!AddMapEntry(editor, installed.first, installed.second, error)) return false;
    if (!AddMapEntry(editor, release.version, release.date, error)) return false;

    ComPtr<IXMLDOMNode> device = LastElement(document.Get(), L"device", nullptr);
    if (!device) {
        ComPtr<IXMLDOMElement> root;
        ComPtr<IXMLDOMElement> created = editor.NewElement(L"device");
        document->get_documentElement(root.Put());
        device = AsNode(created.Get());
        if (!root || !device || !editor.Insert(AsNode(root.Get()).Get(), device.Get())) {
            error = L"cannot add the device entry";
            return false;
        }
    }
    std::wstring rollout = release.rollout;
    if (!CompareWithPublished(editor, device.Get(), release, md5, sha256, rollout, error, notes)) return false;
    for (const std::wstring& from : release.from) {
        if (!AddPath(editor, device.Get(), release, from, md5, sha256, rollout, notes)) {
            error = L"cannot add the path from " + from;
            return false;
        }
    }
    // The newest release stays the latest: adding an older one (a fix for an old line) keeps it.
    std::wstring latest;
    ComPtr<IXMLDOMElement> deviceElement;
    device->QueryInterface(IID_IXMLDOMElement, deviceElement.PutVoid());
    if (!deviceElement) {
        error = L"cannot change the device entry";
        return false;
    }
    if (!XmlAttribute(device.Get(), L"latestversion", latest) || CompareVersionsNumerically(latest, release.version) < 0) {
        if (!latest.empty()) notes.push_back(L"latestversion was " + latest + L"; it is now " + release.version);
        if (!editor.SetAttribute(deviceElement.Get(), L"latestversion", release.version)) {
            error = L"cannot change the device entry";
            return false;
        }
    }

    return ReplaceIfClean(editor, manifestPath, problems, error);
}

bool SetRollout(const std::wstring& manifestPath, const std::wstring& version, const std::wstring& share,
                std::vector<ManifestProblem>& problems, std::wstring& error, std::vector<std::wstring>& notes) {
    problems.clear();
    int newShare = 0;
    ComPtr<IXMLDOMDocument2> document;
    if (!ParseRolloutShare(share, newShare)) {
        error = L"the share must be a whole number 0 to 100";
        return false;
    }
    if (::GetFileAttributesW(manifestPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = L"cannot read " + manifestPath;
        return false;
    }
    if (!OpenForEditing(manifestPath, document, error)) return false;
    Editor editor(document);
    const ComPtr<IXMLDOMNode> device = LastElement(document.Get(), L"device", nullptr);
    const std::vector<ComPtr<IXMLDOMNode>> paths = device ? PathsTo(device.Get(), version) : std::vector<ComPtr<IXMLDOMNode>>();
    if (paths.empty()) {
        error = L"no path leads to " + version + L" in " + manifestPath;
        return false;
    }
    int highestBefore = 0;
    for (const ComPtr<IXMLDOMNode>& path : paths) {
        std::wstring current;
        XmlAttribute(path.Get(), L"current", current);
        const ComPtr<IXMLDOMNode> wrapper = Wrapper(path.Get());
        int before = kFullRollout;
        if (!wrapper) {
            error = L"the path from " + current + L" to " + version + L" has no release element; run check";
            return false;
        }
        if (!ParseRolloutShare(FieldText(wrapper.Get(), L"rollout", kFullRollout), before)) before = -1;
        if (before > highestBefore) highestBefore = before;
        if (!SetField(editor, wrapper.Get(), L"rollout", std::to_wstring(newShare))) {
            error = L"cannot change the path from " + current;
            return false;
        }
        notes.push_back(L"the path from " + current + L" to " + version + L" went to " +
                        (before < 0 ? std::wstring(L"no tablet (its share was unreadable)")
                                    : std::to_wstring(before) + L" % of tablets") +
                        L"; it now goes to " + std::to_wstring(newShare) + L" %");
    }
    if (newShare < highestBefore)
        notes.push_back(L"warning: " + version + L" now goes to fewer tablets than before: those that took it keep it; "
                        L"only tablets that have not taken it yet are held back");
    return ReplaceIfClean(editor, manifestPath, problems, error);
}
