#pragma once
// Text as UTF-8 bytes, as files, logs and digests take it.
#include <string>

std::string Utf8(const std::wstring& text);
