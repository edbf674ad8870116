#pragma once
// Writes the signing time into the manifest's own bytes, on its root element, and changes nothing
// else: the maker's layout, quoting and comments stay as they were.
#include <string>

// The bytes with signed="STAMP" on the root element: an existing signed attribute gets the new
// value, else the attribute goes right after the element's name. False when no root element is
// found (the bytes must be a well-formed document without a DTD).
bool StampManifestBytes(const std::string& bytes, const std::wstring& stamp, std::string& stamped);
