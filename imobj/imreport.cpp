// One line per report: the operation and what went wrong, through the log module.
#include "imobj/imreport.h"

#include "imos/imlog_i.h"

#include <cstddef>

namespace {

// Appends src to the buffer at *at, keeping room for the terminating 0.
void Append(char* buf, size_t size, size_t* at, const char* src) {
    for (; src && *src && *at + 1 < size; ++src)
        buf[(*at)++] = *src;
    buf[*at] = 0;
}

// A stack buffer, so that a report about memory that ran out allocates nothing.
void ReportLine(const char* category, const char* operation, const char* what, const char* file,
                int line) {
    char text[256];
    size_t at = 0;
    Append(text, sizeof text, &at, operation);
    Append(text, sizeof text, &at, ": ");
    Append(text, sizeof text, &at, what);
    IMOS_GetLog().Report("IFs", text, category, 1, 1, file, line);
}

}  // namespace

void ImObj_ReportMisuse(const char* operation, const char* what, const char* file, int line) {
    ReportLine("misuse", operation, what, file, line);
}

void ImObj_ReportFailure(const char* operation, const char* what, const char* file, int line) {
    ReportLine("im", operation, what, file, line);
}
