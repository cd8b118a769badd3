// The log module (id 2) and the internal-check report.
//
// A failed internal check never stops the library: it is reported to the log module, when the
// host registered one, and the operation goes on with its neutral result.
#pragma once

#include "imobj/immodule.h"

// The log module interface (see above).
class IMOBJ_API IImLog : public IImModule {
public:
    enum { ModuleId = IMMODULE_LOG };

    // Two operations the library never calls, free for the host's log.
    virtual void Write(const char* text) { (void)text; }
    // Free for the host's log, like Write; nothing by default.
    virtual void Flush() {}
    // One report: tag ("IFs" for checks, "INFO" for notices), text, category ("im"), two
    // integers (always 1), the source file and line.
    virtual void Report(const char* tag, const char* text, const char* category, int a, int b,
                        const char* file, int line) {
        (void)tag, (void)text, (void)category, (void)a, (void)b, (void)file, (void)line;
    }

    // The default used while no log is registered: it drops every report.
    static IImLog& GetDefault();

protected:
    ~IImLog() = default;
};

// The log module registered under id 2, or the default that drops every report. Borrowed.
IMOBJ_API IImLog& IMOS_GetLog();

// Sends the internal-check report for a failed condition: tag "IFs", category "im", 1, 1.
IMOBJ_API void IMOS_ReportCheck(const char* condition, const char* file, int line);
// Sends a notice with the tag "INFO" through the same report operation.
IMOBJ_API void IMOS_ReportInfo(const char* text, const char* file, int line);
