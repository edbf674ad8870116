#pragma once
// Versions as a person reads them: runs of digits compare as numbers ("1.9" before "1.10"),
// everything else as text. The wizard compares text only (IsVersionBelow); where the two orders
// differ, a tablet is offered the wrong firmware or none.
#include <string>

// Below zero when a comes first, zero when they read as the same version ("1.09" and "1.9").
int CompareVersionsNumerically(const std::wstring& a, const std::wstring& b);
