// BiosPublish health on generated access logs of many tablets with a known failure rate: the advice
// at its edges, as the maker reads it and as --apply writes it into the manifest.
#include <gtest/gtest.h>

#include <cstdio>

#include "publish/PublishTool.h"
#include "support/TempFolder.h"

namespace {
// One line as nginx writes it in the Combined format for a tablet's report.
std::string ReportLine(unsigned tablet, int hour, int second, const std::string& result, int share = 5) {
    // snprintf cuts a text that is too long instead of overrunning the buffer. A cut line would
    // lose its newline and run into the next one, so keep the buffer well above the length of a
    // line.
    char line[512];
    std::snprintf(line, sizeof(line),
                  "10.1.%u.%u - - [18/Dec/2026:%02d:%02d:%02d +0000] \"GET /bios/report?v=1&model=OXA%%20Tablet&"
                  "from=1.09&to=1.10&result=%s&code=0&share=%d&bucket=%u&id=%016llx HTTP/1.1\" 404 153 \"-\" "
                  "\"BiosUpgrade\"\n",
                  tablet / 256 % 256, tablet % 256, hour, second / 60 % 60, second % 60, result.c_str(), share,
                  tablet % 100, 0x5eed000000000000ULL + tablet);
    return line;
}

// Counts tablets, not log lines: an updated tablet writes three reports, the others one. {296, 4,
// 0} stands for 300 tablets and 3 * 296 + 4 = 892 reports.
struct Fleet {
    int updated;
    int failed;
    int untried;  // postponed by the user
};

// Each updated tablet also reported a failed download an hour earlier, written after its success:
// only its latest report counts. Requests of other kinds and three malformed lines are mixed in.
std::string FleetLog(const Fleet& fleet, int share) {
    // A request for the manifest itself. It counts among the lines read, but neither as a report
    // nor as malformed.
    std::string log = "10.1.0.1 - - [18/Dec/2026:08:00:00 +0000] \"GET /bios/update.xml?skq=123 HTTP/1.1\" 200 900 \"-\" \"-\"\n";
    // Runs on through all three loops, so that no tablet belongs to two groups.
    unsigned tablet = 0;
    for (int i = 0; i < fleet.updated; ++i, ++tablet) {
        log += ReportLine(tablet, 10, i, "restart_pending", share);
        log += ReportLine(tablet, 10, i + 1, "updated", share);
        // Last in the file but earliest in time. A reader that took the last line for the latest
        // report would count every updated tablet as something else.
        log += ReportLine(tablet, 9, i, "bios_download_error", share);
    }
    // The two failures alternate, beginning with inject_key_error: 4 failed tablets give 2 of
    // each.
    for (int i = 0; i < fleet.failed; ++i, ++tablet) log += ReportLine(tablet, 10, i, i % 2 ? "upgrade_error" : "inject_key_error", share);
    for (int i = 0; i < fleet.untried; ++i, ++tablet) log += ReportLine(tablet, 10, i, "next_time_upgrade", share);
    log += "a line that is no log line\n";
    // This one is a proper log line, but its report has a two-digit id where the others have 16
    // digits. Since it says "updated", accepting it would show as one update too many.
    log += "10.1.0.2 - - [18/Dec/2026:10:00:00 +0000] \"GET /bios/report?v=1&from=1.09&to=1.10&result=updated&id=12 HTTP/1.1\" 404 1\n";
    // Breaks off inside the time and has no newline, yet still counts as a line read and as
    // malformed.
    log += "10.1.0.3 - - [18/Dec/2026:10:00";
    return log;
}

// Puts the share right after the SHA-256, on a line of its own. The rest of the manifest stays as
// it was, which lets the --apply test compare whole files.
std::string ManifestWithShare(int share) {
    return Replaced(CleanManifest(Image('h', 4096)), "</sha256>\n",
                    "</sha256>\n        <rollout>" + std::to_string(share) + "</rollout>\n");
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(PublishHealth, AdviceAtItsEdges) {
    // The interval is Wilson's at 95 %. With no failures among n tablets its top is 3.84 / (n +
    // 3.84): 0.95 % for 400, which lies below the limit of 1 % and widens, but 1.03 % for 370,
    // which holds. A pull needs a rate above the limit and enough failures as well. Of 100 reports
    // with 40 postponed only 60 count as tries; counted in full they would widen, as the row with
    // 100 clean reports does.
    const struct {
        const char* what;
        int share;
        Fleet fleet;
        const wchar_t* options;
        const char* advice;
        // A hold keeps the present share, a pull gives 0, and a widening goes to the next stage: 5
        // to 25, 25 to 50.
        int nextShare;
        const char* rate;  // failure_rate as --json writes it
    } cases[] = {
        {"1 % failed: not above the limit, and the interval reaches past it", 5, {297, 3, 0}, L"", "hold", 5, "1.0000"},
        {"just above 1 % with 4 failures", 5, {296, 4, 0}, L"", "pull", 0, "1.3333"},
        {"2 % failed but only 2 failures", 5, {98, 2, 0}, L"", "hold", 5, "2.0000"},
        {"the same 2 failures when 2 are enough", 5, {98, 2, 0}, L" --min-failures 2", "pull", 0, "2.0000"},
        {"400 clean tablets: the interval's top is below 1 %", 5, {400, 0, 0}, L"", "widen", 25, "0.0000"},
        {"370 clean tablets: the interval's top is above 1 %", 5, {370, 0, 0}, L"", "hold", 5, "0.0000"},
        {"100 clean reports under a 5 % limit", 5, {100, 0, 0}, L" --max-failure 5", "widen", 25, "0.0000"},
        {"99 clean reports are fewer than needed", 5, {99, 0, 0}, L" --max-failure 5", "hold", 5, "0.0000"},
        {"postponed tablets report but never tried", 5, {60, 0, 40}, L" --max-failure 5", "hold", 5, "0.0000"},
        {"the stages go on from 25 to 50", 25, {60, 0, 0}, L" --max-failure 10% --min-reports 50", "widen", 50, "0.0000"},
        {"a release that goes to every tablet", 100, {400, 0, 0}, L"", "hold", 100, "0.0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring manifest = folder.Write(L"update.xml", ManifestWithShare(c.share));
        const std::wstring log = folder.Write(L"access.log", FleetLog(c.fleet, c.share));
        const ToolRun run = Publish(L"health " + Quote(manifest) + L" " + Quote(log) + L" --json" + c.options, nullptr, true);
        // Only a pull ends with 1, so a script can act on the exit code without reading the JSON.
        EXPECT_EQ(run.exitCode, std::string(c.advice) == "pull" ? 1u : 0u);
        const std::string json = Joined(run.lines);
        // One report for each tablet, however many it sent: this is the number the advice rests
        // on, not the number of report lines.
        const int reports = c.fleet.updated + c.fleet.failed + c.fleet.untried;
        for (const std::string& field :
             {std::string("\"from\": \"1.09\", \"to\": \"1.10\", \"share\": ") + std::to_string(c.share),
              "\"reports\": " + std::to_string(reports), "\"updated\": " + std::to_string(c.fleet.updated),
              "\"failed\": " + std::to_string(c.fleet.failed), std::string("\"failure_rate\": ") + c.rate,
              std::string("\"advice\": \"") + c.advice + "\"", "\"next_share\": " + std::to_string(c.nextShare)})
            EXPECT_NE(json.find(field), std::string::npos) << field << " in\n" << json;
        // The summary goes to standard error, which leaves standard output as pure JSON. The
        // assertion also guards the index below.
        ASSERT_EQ(run.errors.size(), 1u) << Joined(run.errors);
        // The 4 extra lines are the manifest request and the three malformed ones. For {297, 3, 0}
        // that makes 898 lines read and 894 reports from 300 tablets.
        EXPECT_EQ(run.errors[0], "read " + std::to_string(3 * c.fleet.updated + c.fleet.failed + c.fleet.untried + 4) +
                                     " log lines: " + std::to_string(3 * c.fleet.updated + c.fleet.failed + c.fleet.untried) +
                                     " reports from " + std::to_string(reports) + " tablets; 3 malformed lines skipped");
    }
}

// The text the maker reads, from standard input as zcat would feed it.
TEST(PublishHealth, ReadsStandardInputAndTellsWhy) {
    TempFolder folder;
    const std::wstring manifest = folder.Write(L"update.xml", ManifestWithShare(5));
    const std::string log = FleetLog({296, 4, 0}, 5);
    // The lone dash stands for standard input. Standard error is not kept apart here, so the
    // summary of lines read comes as the last of run.lines.
    const ToolRun run = Publish(L"health " + Quote(manifest) + L" -", &log);
    EXPECT_EQ(run.exitCode, 1u);
    // 4 failures in 300 are 1.33 %. Wilson's interval is not centred on the rate: it reaches
    // further up than down, from 0.52 to 3.38 %. The failures are listed by their result, two of
    // each from the alternating log.
    const std::vector<std::string> expected = {
        "1.09 -> 1.10 (5 % of tablets)",
        "  reported 300, updated 296, failed 4: inject_key_error 2, upgrade_error 2",
        "  failure rate 1.33 % (95 % interval 0.52 to 3.38 %)",
        "  advice: pull: failure rate above 1.00 % with 4 failures",
        "read 896 log lines: 892 reports from 300 tablets; 3 malformed lines skipped",
    };
    EXPECT_EQ(run.lines, expected) << Joined(run.lines);
}

// --apply changes the share as rollout does, and reminds that the signature no longer covers it.
TEST(PublishHealth, ApplySetsTheAdvisedShare) {
    // The exit code tells the advice, not whether the file was written: the pull changes the
    // manifest and still ends with 1.
    const struct {
        const char* what;
        Fleet fleet;
        int share;
        unsigned exitCode;
    } cases[] = {
        {"a pull sets 0", {296, 4, 0}, 0, 1},
        {"a widening sets the next stage", {400, 0, 0}, 25, 0},
        {"a hold leaves the manifest alone", {370, 0, 0}, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string before = ManifestWithShare(5);
        const std::wstring manifest = folder.Write(L"update.xml", before);
        const std::wstring log = folder.Write(L"access.log", FleetLog(c.fleet, 5));
        const ToolRun run = Publish(L"health " + Quote(manifest) + L" " + Quote(log) + L" --apply");
        EXPECT_EQ(run.exitCode, c.exitCode);
        const std::string after = ReadFileBytes(manifest);
        // Whole files are compared, so --apply may change the number and nothing else. For a hold
        // the replacement puts 5 in place of 5 and so asks for the same bytes.
        EXPECT_EQ(after, Replaced(before, "<rollout>5<", "<rollout>" + std::to_string(c.share) + "<"));
        const std::string output = Joined(run.lines);
        // Every case starts at 5, so an expected 5 marks the hold, whose message differs from that
        // of a change.
        if (c.share == 5) {
            EXPECT_NE(output.find(" is unchanged: every path holds its share"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("it now goes to " + std::to_string(c.share) + " %"), std::string::npos) << output;
            EXPECT_NE(output.find("again before it is published"), std::string::npos) << output;
        }
    }
}
}  // namespace
