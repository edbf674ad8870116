#pragma once
// Writes the signing time and the expiry into the manifest's own bytes, on its root element, and
// changes nothing else: the maker's layout, quoting and comments stay as they were.
#include <string>

// The bytes with signed="STAMP" expires="EXPIRES" on the root element: an existing attribute of
// either name gets the new value, else signed goes right after the element's name and expires
// right after signed. False when no root element is found (the bytes must be a well-formed
// document without a DTD).
bool StampManifestBytes(const std::string& bytes, const std::wstring& stamp, const std::wstring& expires,
                        std::string& stamped);
