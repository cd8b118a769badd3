// The kit's log module (module 2): one text line per report on a settable sink, and a count of
// reports per category.
//
// A report becomes the line
//     `<category> <tag> <file>:<line>: <text>\n`
// for example "im IFs imobj/_imobj:520: p == NULL". Trailing line ends of the text are dropped
// and the rest is escaped as ImKit_AppendEscaped does (\n, \t, \\, \xNN), so a report is always
// exactly one line; a null text argument reads as "(null)". Write(text) puts free text as a line
// of its own, with the category "-" (it is not counted); Flush flushes standard error.
//
// The sink receives each whole line (with its "\n") and a length; without one, lines go to
// standard error. Reports may come from every thread: counting and the sink call run under the
// module's lock, so the sink sees one line at a time, each thread's lines in the order they were
// made. The sink may call the log back on its own thread (report, write, count, set the sink):
// a report made from inside the sink is counted, and its line goes to standard error instead of
// the sink, so a sink that reports back ends. The sink must not wait for another thread that
// reports to this log.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// Receives one finished line; context is the value given to SetSink.
typedef void (*ImKitLineSink)(void* context, const char* line, size_t length);

// The kit's log module (module 2), as described above.
class IMKIT_API CImKitLog final : public CImKitModule<IImLog> {
public:
    // Puts text as a line of its own, with the category "-"; not counted.
    void Write(const char* text) override;
    // Flushes standard error.
    void Flush() override;
    // Counts the report under category and hands its one line to the sink (a and b are not shown).
    void Report(const char* tag, const char* text, const char* category, int a, int b,
                const char* file, int line) override;

    // Lines go to sink from now on; a null sink restores standard error.
    void SetSink(ImKitLineSink sink, void* context);
    // Reports counted under category since the last ResetCounts ("(null)" for a null category).
    long Count(const char* category) const;
    // Reports counted over every category.
    long Total() const;
    // Sets every count back to 0.
    void ResetCounts();

    // The line a report becomes, as described above.
    static std::string FormatLine(const char* tag, const char* text, const char* category,
                                  const char* file, int line);

private:
    void Emit(const std::string& line);

    // Guards everything below; recursive, as the sink runs under it and may call back.
    mutable std::recursive_mutex m_mutex;
    ImKitLineSink m_sink = nullptr;
    bool m_emitting = false;  // the sink is running (on the thread that holds m_mutex)
    void* m_context = nullptr;
    std::map<std::string, long> m_counts;
    long m_total = 0;
};
