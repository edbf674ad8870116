#pragma once
// Changes a manifest through the DOM while keeping the file's own layout: white space between
// elements stays, and what is added is indented like it. The result replaces the manifest only
// when the check finds it clean, so a slip never reaches the file that is published.
#include <windows.h>
#include <msxml2.h>

#include <string>
#include <vector>

#include "platform/Holders.h"
#include "publish/ManifestCheck.h"

class ManifestEditor {
public:
    // A manifest that is not there starts as an empty one. False with the reason for a file the
    // wizard does not read: that one is left to check.
    bool Open(const std::wstring& path, std::wstring& error);

    IXMLDOMDocument2* Document() const { return m_document.Get(); }

    ComPtr<IXMLDOMElement> NewElement(const wchar_t* name);
    bool SetAttribute(IXMLDOMElement* element, const wchar_t* name, const std::wstring& value);
    bool SetText(IXMLDOMElement* element, const std::wstring& value);
    // Puts the child on a line of its own inside the parent: after `after` when given, else last.
    bool Insert(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode* after = nullptr);
    // A new element holding the text, last in the parent; `language` becomes its attribute.
    bool AddElementWithText(IXMLDOMNode* parent, const wchar_t* name, const std::wstring& text,
                            const wchar_t* language = nullptr);
    // The text of the release's field (the last of that name, which the wizard reads), added when absent.
    bool SetField(IXMLDOMNode* release, const wchar_t* name, const std::wstring& text);

    // Writes the manifest as it would be beside the file under a new name and checks it; only a
    // clean one replaces the file. False with the check's problems (lines of the file as it would
    // be), or with `error` when it cannot be written; either way the file is as it was.
    bool ReplaceIfClean(std::vector<ManifestProblem>& problems, std::wstring& error);

private:
    std::string Serialize();
    ComPtr<IXMLDOMNode> Text(const std::wstring& value);

    std::wstring m_path;
    ComPtr<IXMLDOMDocument2> m_document;
};

ComPtr<IXMLDOMNode> AsNode(IUnknown* object);

// The last element of that exact name, as the wizard picks the device entry; `all`, when given,
// gets every one of them in document order.
ComPtr<IXMLDOMNode> LastElement(IXMLDOMDocument* document, const wchar_t* tag, std::vector<ComPtr<IXMLDOMNode>>* all);

// The device entry's paths to a version, in order.
std::vector<ComPtr<IXMLDOMNode>> PathsTo(IXMLDOMNode* device, const std::wstring& version);

// The release element of a path: its first child once the layout's white space is passed over, as
// the wizard (which drops that white space) reads it; null when that is no element.
ComPtr<IXMLDOMNode> ReleaseOf(IXMLDOMNode* path);

// The text of the release's field; when there is none, `absentShare` as text (the share a path
// without <rollout> goes to), or empty when it is below zero.
std::wstring FieldText(IXMLDOMNode* release, const wchar_t* name, int absentShare = -1);
