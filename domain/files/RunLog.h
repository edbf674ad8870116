#pragma once
// The run log that support reads: what each run did, appended to BiosUpgrade.log in a folder of
// the maker's program under ProgramData that only administrators can write. Bounded in size, the oldest lines
// going first. Logging never makes a run fail: a log that cannot be written is skipped silently.
// Safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>

// The most bytes the file holds.
constexpr size_t kRunLogMaxBytes = 1024 * 1024;
// The most characters of one tool's output that go into the log: its end, where the result is.
constexpr size_t kRunLogToolOutputChars = 64 * 1024;

// ProgramData (asked of the system, never of the environment), then "MorvaneBiosUpgradeLog";
// empty when the system does not say.
std::wstring RunLogFolder();
// The file the run log goes to; empty when the system names no ProgramData.
std::wstring RunLogFile();

// Appends one entry, stamped with the time (UTC). Text that looks like a product key is masked
// but for its last five characters.
void WriteRunLog(const std::wstring& text);
// A firmware tool's command line and the end of its output, masked as above. `output` may be the
// output's end already, after `leftOutChars` characters that RunLogToolOutputCut() dropped.
void WriteToolRunLog(const std::wstring& commandLine, const std::wstring& output, size_t leftOutChars = 0);
// How much of `output` to leave out of the log: none while the whole output (`leftOutChars` more
// characters before it) fits kRunLogToolOutputChars, else up to the first line start that leaves
// fewer characters than that. `leftOutChars` must come from this rule too: cutting a growing output
// with it as lines arrive then ends where cutting the whole once would.
size_t RunLogToolOutputCut(std::wstring_view output, size_t leftOutChars);

// "<call> failed: <code> (<the system's text for it>)", for the log line of a failing Windows call.
// WinINet's own codes get WinINet's texts.
std::wstring FailedCallText(const wchar_t* call, unsigned long code);
// The failure this thread recorded last (platform/FailedCall.h) as above, taken; "the cause was
// not recorded" when there is none.
std::wstring TakeFailedCallText();

// Every XXXXX-XXXXX-XXXXX-XXXXX-XXXXX (ASCII letters and digits) as *****-*****-*****-*****-XXXXX.
std::wstring MaskProductKeys(std::wstring text);
// What stays of a log of `existing` bytes for `incoming` more to fit `bound`: the newest whole
// lines (possibly none). Returns the offset where the kept part starts.
size_t RunLogKeepFrom(const std::string& existing, size_t incoming, size_t bound);

namespace RunLogTesting {
// The log's folder instead of ProgramData's; empty restores it. Returns the one set before.
std::wstring SetFolder(const std::wstring& folder);
}  // namespace RunLogTesting
