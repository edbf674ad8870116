/*
 * Checks when the banner refresh tries a download and what it leaves in the folder, the registry
 * and the server's request list. A Row describes the settings and the stored time; UseSettings
 * turns it into a string table, then Run calls RunOnce, which puts back the old picture and the
 * stored time, refreshes and gathers an Outcome. UseSettings has to come before Run, because the
 * refresh job is built from m_strings. The rows of a test share one folder, server and table, so
 * RunOnce resets or measures against the state left by the row before.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <time.h>

#include <cstdint>
#include <optional>

#include "domain/strings/StringTable.h"
#include "platform/Worker.h"
#include "stand-ins/TestServer.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "wizard/retrieval/BannerRefresh.h"

namespace {
const wchar_t kTimeValue[] = L"Image Update Time";
const std::string kNewPicture = "new picture bytes\r\n\x89PNG\x00\x01";
const std::string kOldPicture = "old picture";

// Cut to 32 bits, the width of the registry value, so a stored DWORD cast to int compares directly
// with it.
int Now() { return static_cast<int32_t>(static_cast<uint32_t>(_time64(nullptr))); }

struct Row {
    const char* name;
    const char* interval;          // null: no "internet_image_update_interval" entry
    bool urlPresent;
    bool imagePresent;
    // A negative number puts the stored time ahead of the clock: -3600 stores now + 3600.
    std::optional<int> storedAgo;  // seconds before now of the stored time; absent when empty
    bool attempts;                 // a transfer is tried and the time stored
    const char* imageEntry = "banner_online.png";  // the "internet_image" entry's text
};

struct Outcome {
    bool refreshed = false;
    bool stored = false;
    // Means something only when `stored` is true, so the tests assert that first.
    DWORD storedValue = 0;
    size_t requests = 0;
    std::string requestTarget;
    std::string pictureBytes;
    DWORD pictureAttributes = INVALID_FILE_ATTRIBUTES;
    // The clock is read on both sides of the refresh; a time the refresh stores itself must lie
    // between the two, ends included.
    int nowBefore = 0;
    int nowAfter = 0;
};

class BannerRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no row is judged without a
        // server.
        ASSERT_TRUE(m_server.IsListening());
        m_picture = m_folder.File(L"banner_online.png");
    }

    // The settings the refresh reads, in a table of the test's own.
    void UseSettings(const Row& row, const std::string& urlPath) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resources>\n";
        // A null interval leaves the entry out altogether, which is a different case from an entry
        // whose text is no number.
        if (row.interval != nullptr)
            xml += "<string name=\"internet_image_update_interval\">" + TableValue(Widen(row.interval)) + "</string>\n";
        if (row.urlPresent)
            xml += "<string name=\"internet_image_url\">" + TableValue(m_server.Url(urlPath)) + "</string>\n";
        if (row.imagePresent) xml += "<string name=\"internet_image\">" + TableValue(Widen(row.imageEntry)) + "</string>\n";
        xml += "</resources>\n";
        // Every row loads its own table; the rows that lack an entry depend on nothing surviving
        // from the previous load.
        m_strings.Load(m_folder.Write(L"settings.xml", xml));
        ASSERT_TRUE(m_strings.IsLoaded());
    }

    // Runs the refresh once from a known state: the last picture in place, hidden and read-only.
    Outcome RunOnce(const Row& row) {
        const std::wstring key = ProfileKey(ThisProgramName(), L"BiosUpgrade");
        Outcome outcome;
        ::SetFileAttributesW(m_picture.c_str(), FILE_ATTRIBUTE_NORMAL);
        // The attributes are cleared first because Windows refuses to overwrite a read-only file.
        // In the first run there is no file yet, and that call's failure is ignored.
        m_folder.Write(L"banner_online.png", kOldPicture);
        ::SetFileAttributesW(m_picture.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
        // The server outlives the row, so the requests of this run are counted as the growth of
        // its list.
        const size_t before = m_server.RequestTargets().size();

        outcome.nowBefore = Now();
        if (row.storedAgo)
            WriteRegDword(HKEY_CURRENT_USER, key, kTimeValue, static_cast<DWORD>(outcome.nowBefore - *row.storedAgo));
        else
            DeleteRegValue(HKEY_CURRENT_USER, key, kTimeValue);
        outcome.refreshed = RefreshBannerPicture(BannerRefreshJobFor(m_strings, m_folder.Path(), 60000), nullptr);
        outcome.nowAfter = Now();

        outcome.stored = ReadRegDword(HKEY_CURRENT_USER, key, kTimeValue, outcome.storedValue);
        const std::vector<std::string> targets = m_server.RequestTargets();
        outcome.requests = targets.size() - before;
        // Without this check an earlier row's target would be reported, or back() called on an
        // empty list.
        if (outcome.requests > 0) outcome.requestTarget = targets.back();
        outcome.pictureBytes = ReadFileBytes(m_picture);
        // Wine reports every file as to be archived; that bit says nothing here.
        const DWORD attributes = ::GetFileAttributesW(m_picture.c_str());
        // The failure value has all bits set; masking the archive bit out of it would make it look
        // like real attributes, so it is passed on whole.
        outcome.pictureAttributes =
            attributes == INVALID_FILE_ATTRIBUTES ? attributes : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
        return outcome;
    }

    // Rows that sit on a second's edge are repeated until the clock did not tick during the run.
    Outcome Run(const Row& row) {
        Outcome outcome;
        // At most five tries; if the clock ticked in each, the last outcome is returned as it is.
        // A tick matters for the row one second short of a week: its age of 604799 s would become
        // 604800 s and the refresh would be due.
        for (int attempt = 0; attempt < 5; ++attempt) {
            outcome = RunOnce(row);
            if (outcome.nowBefore == outcome.nowAfter) break;
        }
        return outcome;
    }

    // Members are destroyed in reverse order, so the sandbox is still there while the others are
    // torn down.
    RegistrySandbox m_registry;
    TempFolder m_folder;
    TestServer m_server;
    CStringTable m_strings;
    std::wstring m_picture;
};

TEST_F(BannerRefreshTest, RefreshesOncePerIntervalAndStoresTheAttempt) {
    m_server.Serve("/banner.png", kNewPicture);
    const int week = 7 * 86400;
    // Must outlive `rows`, which keeps only the pointer from c_str().
    const std::string fullPath = Narrow(m_picture);
    // The accepted intervals run from 1 to 365 days, with 0 and 366 as the nearest refused values.
    // An attempt is due once the stored time is at least the interval old.
    const Row rows[] = {
        {"first run, interval 7", "7", true, true, std::nullopt, true},
        {"interval with a word after it", "7 days", true, true, std::nullopt, true},
        {"interval 1, a day ago", "1", true, true, 86400, true},
        {"interval 365, a year ago", "365", true, true, 365 * 86400, true},
        {"last attempt exactly a week ago", "7", true, true, week, true},
        {"last attempt a second short of a week", "7", true, true, week - 1, false},
        {"clock set back: stored time ahead of now", "7", true, true, -3600, false},
        {"interval 0", "0", true, true, std::nullopt, false},
        {"interval 366", "366", true, true, std::nullopt, false},
        {"negative interval", "-7", true, true, std::nullopt, false},
        {"interval without digits", "weekly", true, true, std::nullopt, false},
        {"no interval entry", nullptr, true, true, std::nullopt, false},
        {"no picture path", "7", true, false, std::nullopt, false},
        {"no picture URL", "7", false, true, std::nullopt, false},
        // The picture stays beside the program: anything but a bare name is no target.
        {"picture by its full path", "7", true, true, std::nullopt, false, fullPath.c_str()},
        {"picture in a subfolder", "7", true, true, std::nullopt, false, "sub\\banner_online.png"},
        {"picture above the program folder", "7", true, true, std::nullopt, false, "..\\banner_online.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseSettings(row, "/banner.png");
        const Outcome outcome = Run(row);
        EXPECT_EQ(outcome.refreshed, row.attempts);
        if (row.attempts) {
            ASSERT_TRUE(outcome.stored);
            EXPECT_GE(static_cast<int>(outcome.storedValue), outcome.nowBefore);
            EXPECT_LE(static_cast<int>(outcome.storedValue), outcome.nowAfter);
            ASSERT_EQ(outcome.requests, 1u);
            // rfind with position 0 matches only at the start, so this is a prefix test; what
            // follows "skq=" is left open.
            EXPECT_EQ(outcome.requestTarget.rfind("/banner.png?skq=", 0), 0u) << outcome.requestTarget;
            EXPECT_TRUE(outcome.pictureBytes == kNewPicture) << "the new picture replaced the old";
            // Exact comparison: the new file is hidden again but no longer read-only.
            EXPECT_EQ(outcome.pictureAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        } else {
            if (row.storedAgo) {
                ASSERT_TRUE(outcome.stored);
                EXPECT_EQ(static_cast<int>(outcome.storedValue), outcome.nowBefore - *row.storedAgo)
                    << "the stored time is left alone";
            } else {
                EXPECT_FALSE(outcome.stored) << "nothing is stored without an attempt";
            }
            EXPECT_EQ(outcome.requests, 0u);
            EXPECT_TRUE(outcome.pictureBytes == kOldPicture);
            EXPECT_EQ(outcome.pictureAttributes,
                      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
        }
    }
}

TEST_F(BannerRefreshTest, AFailedTransferStillStoresTheAttemptAndLeavesThePictureVisible) {
    m_server.ServeStatus("/banner.png", 404);
    // A valid interval and no stored time make the refresh due, so the 404 is the only reason for
    // it to fail.
    const Row row = {"server answers 404", "7", true, true, std::nullopt, true};
    UseSettings(row, "/banner.png");
    const Outcome outcome = Run(row);
    EXPECT_FALSE(outcome.refreshed);
    ASSERT_TRUE(outcome.stored) << "a failed attempt also waits a whole interval";
    EXPECT_GE(static_cast<int>(outcome.storedValue), outcome.nowBefore);
    EXPECT_LE(static_cast<int>(outcome.storedValue), outcome.nowAfter);
    EXPECT_EQ(outcome.requests, 1u);
    ASSERT_NE(outcome.pictureAttributes, INVALID_FILE_ATTRIBUTES);
    // Only these two bits are tested, both set by RunOnce before the refresh; the failed attempt
    // must have cleared them.
    EXPECT_EQ(outcome.pictureAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
}
}  // namespace
