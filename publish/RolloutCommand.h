#pragma once
// Changes the share of tablets a published release goes to, checked as add is before it replaces
// the manifest.
#include <string>
#include <vector>

#include "publish/ManifestCheck.h"

// Sets the rollout share (0 to 100) of every path to the version, in an existing manifest. False
// with `error` for input that cannot be used, or with the check's problems in the manifest as it
// would be (the file is then left as it was). `notes` tells each path's share before and after,
// and warns when a share goes down.
bool SetRollout(const std::wstring& manifestPath, const std::wstring& version, const std::wstring& share,
                std::vector<ManifestProblem>& problems, std::wstring& error, std::vector<std::wstring>& notes);
