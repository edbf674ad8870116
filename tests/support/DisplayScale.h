#pragma once
// Tests at another display scale. Wine takes the scale from HKCU\Control Panel\Desktop\LogPixels
// once, when a process starts: the test program starts itself again with the value set for the
// whole prefix, so such a test runs with no other test beside it (SERIAL).
#include <initializer_list>
#include <string>
#include <utility>

#include "support/ChildProcess.h"

// The scale this run was started at, in dots per inch (0 when it was not started at one).
int AskedDpi();

// Runs this test program's tests that `filter` selects at `dpi`, with BIOS_TEST_<name> set to
// `value` for each pair, until they end (or two minutes pass). The prefix's value is put back
// as it was before this returns.
bool RunTestsAtDpi(int dpi, const std::string& filter, ChildProcess& child,
                   std::initializer_list<std::pair<const wchar_t*, std::wstring>> environment = {});
// What RunTestsAtDpi gave this run as BIOS_TEST_<name> (empty when nothing).
std::wstring AskedSetting(const wchar_t* name);
// Runs the one test named `test` at 100, 150 and 200 %: each run must pass.
void ExpectPassesAtEachScale(const std::string& test);
