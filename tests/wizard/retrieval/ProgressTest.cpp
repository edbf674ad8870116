/*
 * Checks the arithmetic that turns a pair of done and total into a progress bar position. Both
 * tests walk a table of reports and compare the results as text through Shown. The two functions
 * differ at a total of zero: the lookup bar takes `done` as the position itself, while the
 * download bar stays put.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "wizard/retrieval/Progress.h"

namespace {
struct Report {
    const char* name;
    WPARAM done;
    LPARAM total;
    std::optional<int> position;  // nothing: the bar stays where it is
};

// Gives "no position" a text of its own, so it can't be confused with position 0.
std::string Shown(const std::optional<int>& position) {
    return position ? std::to_string(*position) : std::string("unchanged");
}

// Totals are posted as 32-bit values; as an LPARAM they never carry bits above those.
constexpr LPARAM Total(unsigned long long value) { return static_cast<LPARAM>(value); }

// The position is 33 + done * 33 / total, rounded down: 512 of 1024 gives 33 + 16 = 49. It isn't
// capped at 66, as the row ending in 99 shows.
TEST(ProgressTest, LookupBarMovesFrom33To66AndTakesPositionsWithoutTotal) {
    const Report reports[] = {
        {"half of a small file", 512, 1024, 49},
        {"transfer starting", 0, 1024, 33},
        {"transfer complete", 1024, 1024, 66},
        {"large file, product beyond 32 bits", 200000000, 400000000, 49},
        {"largest positive total", 0xFFFFFFFFu, Total(0x7FFFFFFF), 99},
        {"no size at all", 0, 0, 0},
        {"fixed position 33", 33, 0, 33},
        {"fixed position 100", 100, 0, 100},
        {"byte count without total, clamped by the bar", 5000, 0, 5000},
        {"total of 2^31 reads negative", 512, Total(0x80000000u), std::nullopt},
        {"total of all ones reads negative", 512, Total(0xFFFFFFFFu), std::nullopt},
    };
    for (const Report& r : reports) {
        EXPECT_EQ(Shown(LookupBarPosition(r.done, r.total)), Shown(r.position)) << r.name;
    }
}

// 8388607 * 100 / 8388608 rounds down to 99, so 100 appears only when all bytes are there. Results
// too large for an int become INT_MAX.
TEST(ProgressTest, DownloadBarShowsPercentOfAPositiveTotal) {
    const Report reports[] = {
        {"half of the image", 4194304, 8388608, 50},
        {"whole image", 8388608, 8388608, 100},
        {"one byte short rounds down", 8388607, 8388608, 99},
        {"large numbers do not wrap", 100000000, 200000000, 50},
        {"nothing yet", 0, 8388608, 0},
        {"no total", 4096, 0, std::nullopt},
        {"total of 2^31 reads negative", 4096, Total(0x80000000u), std::nullopt},
        {"total of all ones reads negative", 4096, Total(0xFFFFFFFFu), std::nullopt},
        {"far beyond the total stays at the top", 0xFFFFFFFFu, 1, INT_MAX},
    };
    for (const Report& r : reports) {
        EXPECT_EQ(Shown(DownloadBarPosition(r.done, r.total)), Shown(r.position)) << r.name;
    }
}
}  // namespace
