#pragma once
// A manifest's elements as the wizard's parser reads them, each with the line of the file it
// starts on, so that every problem can be shown where the publisher has to fix it.
#include <msxml2.h>

#include <string>
#include <utility>
#include <vector>

struct ManifestElement {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;  // exact names, in order
    std::wstring text;                                              // as the parser gives it
    long line = 0;
    int parent = -1;                  // index of the parent element; -1 for the root
    std::vector<int> children;        // element children, in order
    bool hasChildNodes = false;
    bool firstChildIsElement = false;  // what the wizard takes as the release element

    // The attribute of that exact name; false when absent.
    bool Attribute(const wchar_t* attributeName, std::wstring& value) const;
};

// The start line of every element in the file's text, in document order: comments, CDATA,
// processing instructions and end tags are passed over, quoted '>' in attributes too.
std::vector<long> StartTagLines(const std::string& bytes);

// The line where the text first breaks the rules of XML that a person most often breaks: an end
// tag that closes another element, an element never closed, a '&' that starts no reference, a
// '<' that starts no markup, a comment or tag never ended. 0 when none of these is found.
long FirstMalformedLine(const std::string& bytes);

// Every element of the parsed document in document order (the root first), with its line
// taken from the text the document was parsed from. Since the document is well-formed and has
// no DTD, its n-th element is the n-th start tag of the text.
bool ReadManifestTree(IXMLDOMDocument* document, const std::string& bytes, std::vector<ManifestElement>& elements);
