// The platform layer's exit step and its internal-check report, forwarded to the installed sink.
#include "imos/imosload.h"

#include "imos/imdebugout.h"
#include "imos/imleak.h"
#include "imos/imlog_i.h"
#include "imos/imos_utf8.h"
#include "imstructs.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<ImOsReportSink> g_reportSink{nullptr};

// The report as one debugger line: "kind: text (file:line)".
void ReportToDebugger(const char* kind, const char* text, const char* file, int line) {
    char narrow[512];
    const int n = std::snprintf(narrow, sizeof narrow, "%s: %s (%s:%d)\n", kind, text ? text : "",
                                file ? file : "", line);
    if (n <= 0)
        return;
    const int len = n < static_cast<int>(sizeof narrow) ? n : static_cast<int>(sizeof narrow) - 1;
    IMSTR<wchar_t> wide;
    if (IMOS_Utf8ToW(wide, IMPTR<char>(narrow, len)) > 0)
        ImDebugOut_Write(wide.m_data, wide.m_len);
}

void Report(const char* kind, const char* text, const char* file, int line) {
    const ImOsReportSink sink = g_reportSink.load(std::memory_order_acquire);
    (sink ? sink : ReportToDebugger)(kind, text, file, line);
}

}  // namespace

void ImOs_SetReportSink(ImOsReportSink sink) { g_reportSink.store(sink, std::memory_order_release); }

void ImOs_ShutAtExit() {
    ImOs_Pool().CloseAtExit();
    ImLeak_ReportAtExit();
}

void IMOS_ReportCheck(const char* condition, const char* file, int line) {
    Report("IFs", condition, file, line);
}

void IMOS_ReportInfo(const char* text, const char* file, int line) { Report("INFO", text, file, line); }
