/*
 * Runs the publishing tool as a child process and makes the inputs it is given: image bytes, their
 * digests and a manifest built around them. Publish turns the child's raw output into lines, while
 * CleanManifest hashes the image it is handed, so a manifest matches only those exact bytes. No
 * state is kept between calls.
 */
#include "publish/PublishTool.h"

#include <sstream>

#include "domain/retrieval/ImageVerification.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {
// Blank lines are dropped and CRLF is cut to the bare text, so "a\r\n\r\nb" gives {"a", "b"} and
// an index here is not a line number of the output.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}
}  // namespace

ToolRun Publish(const std::wstring& arguments, const std::string* input, bool separateErrors) {
    const std::wstring program = TestProgramFolder() + L"\\..\\BiosPublish.exe";
    ChildProcess child;
    ToolRun run;
    if (input != nullptr) child.SetInput(*input);
    if (separateErrors) child.SeparateErrors();
    // The quoted program comes first as the child's argv[0]. If the start fails or 60 seconds
    // pass, the run keeps its exit code of 0xFFFFFFFF and no lines.
    if (!child.Start(program, L"\"" + program + L"\" " + arguments, FirstMark::Output()) || !child.Wait(60000))
        return run;
    run.exitCode = child.ExitCode();
    run.lines = Lines(child.Output());
    run.errors = Lines(child.Errors());
    return run;
}

std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

std::string Image(char fill, size_t size) {
    std::string image(size, fill);
    // Offsets 0, 97, 194, 291... hold their own low byte (291 gives 35) whatever the fill, so two
    // fills differ only from size 2 up.
    for (size_t i = 0; i < size; i += 97) image[i] = static_cast<char>(i);
    return image;
}

std::string Md5Of(const std::string& bytes) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

std::string Sha256Of(const std::string& bytes) {
    return Narrow(Sha256Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

std::string CleanManifest(const std::string& image) {
    // The trailing numbers count the manifest's own lines; keep them in step when adding one.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                 // 1
           "<update>\n"                                                                  // 2
           "  <map date=\"05/20/2025\" ver=\"1.09\"/>\n"                                 // 3
           "  <map date=\"09/01/2025\" ver=\"1.10\"/>\n"                                 // 4
           "  <device latestversion=\"1.10\">\n"                                         // 5
           "    <version current=\"1.09\" dest=\"1.10\">\n"                              // 6
           "      <release>\n"                                                           // 7
           "        <url>https://updates.example.com/vOXA-1.10.bin</url>\n"              // 8
           "        <md5>" + Md5Of(image) + "</md5>\n"                                   // 9
           "        <sha256>" + Sha256Of(image) + "</sha256>\n"                          // 10
           "        <description language=\"en\">Longer battery life.</description>\n"   // 11
           "        <description language=\"zh\">\xE6\x9B\xB4\xE9\x95\xBF</description>\n"  // 12
           "      </release>\n"                                                          // 13
           "    </version>\n"                                                            // 14
           "  </device>\n"                                                               // 15
           "</update>\n";                                                                // 16
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match changes: "1.10" hits the second map line, not latestversion. Without a
    // match the text returns unchanged and nothing reports it.
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
