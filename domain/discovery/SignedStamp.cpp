/*
 * Converts signing times between their 20-character text, a sortable decimal number and seconds
 * since 1601. SignedStampSeconds takes apart the number ParseSignedStamp built and does not read
 * the text itself, so the format is checked in one place. In the other direction, the
 * SignedStampText with an offset adds it in FILETIME ticks and leaves the formatting to the plain
 * one.
 */
#include "domain/discovery/SignedStamp.h"

#include <cwchar>

namespace {
// The digits at [first, first + count); false when one is not a digit.
bool Digits(const std::wstring& text, size_t first, size_t count, unsigned& value) {
    value = 0;
    // Does not check the length: ParseSignedStamp has made sure of 20 characters before it calls
    // this.
    for (size_t i = first; i < first + count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - L'0');
    }
    return true;
}

// The month indexes the table, so it must be 1 to 12; ParseSignedStamp tests that earlier in the
// same condition. 2000 is a leap year, 2100 is not.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

bool ParseSignedStamp(const std::wstring& stamp, unsigned long long& order) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (stamp.size() != 20 || stamp[4] != L'-' || stamp[7] != L'-' || stamp[10] != L'T' || stamp[13] != L':' ||
        stamp[16] != L':' || stamp[19] != L'Z')
        return false;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(stamp, 0, 4, year) || !Digits(stamp, 5, 2, month) || !Digits(stamp, 8, 2, day) ||
        !Digits(stamp, 11, 2, hour) || !Digits(stamp, 14, 2, minute) || !Digits(stamp, 17, 2, second))
        return false;
    // FILETIME counts from 1601, so an earlier year could not be converted to seconds.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    // Packs two decimal digits per field below the year: 2026-12-16T14:00:00Z becomes
    // 20261216140000. 100ULL makes the arithmetic 64-bit from the start, as the result does not
    // fit in 32 bits.
    order = ((((year * 100ULL + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
    return true;
}

bool SignedStampSeconds(const std::wstring& stamp, unsigned long long& seconds) {
    unsigned long long order = 0;
    if (!ParseSignedStamp(stamp, order)) return false;
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(order / 10000000000ULL);
    time.wMonth = static_cast<WORD>(order / 100000000ULL % 100);
    time.wDay = static_cast<WORD>(order / 1000000ULL % 100);
    time.wHour = static_cast<WORD>(order / 10000ULL % 100);
    time.wMinute = static_cast<WORD>(order / 100ULL % 100);
    time.wSecond = static_cast<WORD>(order % 100);
    FILETIME file = {};
    if (!::SystemTimeToFileTime(&time, &file)) return false;
    // FILETIME counts units of 100 nanoseconds, 10,000,000 to the second.
    seconds = ((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000000ULL;
    return true;
}

std::wstring SignedStampText(const SYSTEMTIME& utc, unsigned long long secondsLater) {
    FILETIME file = {};
    SYSTEMTIME later = {};
    if (!::SystemTimeToFileTime(&utc, &file)) return {};
    // The halves are joined before adding so that a carry out of the low one reaches the high one.
    // The conversion back handles month and year ends: 2026-12-31T23:59:59Z plus 1 gives
    // 2027-01-01T00:00:00Z.
    const unsigned long long ticks =
        ((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime) + secondsLater * 10000000ULL;
    file.dwLowDateTime = static_cast<DWORD>(ticks);
    file.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!::FileTimeToSystemTime(&file, &later)) return {};
    later.wMilliseconds = 0;
    return SignedStampText(later);
}

std::wstring SignedStampText(const SYSTEMTIME& utc) {
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond);
    return text;
}
