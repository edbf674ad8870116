#pragma once
// One line of a web server's access log in the Common or Combined Log Format (the defaults of
// nginx and Apache), read as far as the health of a release needs: the time and, for a tablet's
// report, its query parameters.
#include <string>
#include <string_view>

// What a tablet's report names, decoded from the request's query (v=1).
struct TabletReport {
    unsigned long long id = 0;  // the 16 hexadecimal digits the tablet sends
    long long time = 0;         // seconds since 1970, UTC
    // Views into the line, or into the room below when a value had escapes to decode: valid until
    // the next line is read.
    std::string_view from;      // the installed version
    std::string_view to;        // the target version, empty for none
    std::string_view result;    // the run's result name
    std::string decoded[3];     // from, to, result
};

enum class LogLine {
    kReport,     // a tablet's report; `report` holds it
    kOther,      // a request of another kind (the manifest, an image, a probe)
    kMalformed,  // no log line, or a report without its identity, result or versions
};

// The first `c` in [begin, end), or end. Sixteen bytes at a time where the processor can: the C
// runtime's memchr under Wine walks byte by byte, and logs run to gigabytes.
const char* FindByte(const char* begin, const char* end, char c);

// Reads one line (without its line end). `report` is only meaningful for kReport; its room for
// decoded values is kept between calls, so a run over millions of lines allocates little.
LogLine ReadLogLine(std::string_view line, TabletReport& report);
