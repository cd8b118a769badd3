// The kit's log module: report lines and counts per category.
#include "imobj_hostkit/log.h"

#include "imobj_hostkit/escape.h"

#include <cstdio>

namespace {

const char* OrNull(const char* s) { return s ? s : "(null)"; }

// Appends text with its trailing line ends dropped and the rest escaped onto one line.
void AppendOneLine(std::string& out, const char* text) {
    const char* s = OrNull(text);
    size_t n = std::char_traits<char>::length(s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r'))
        --n;
    ImKit_AppendEscaped(out, s, n, false);
}

}  // namespace

std::string CImKitLog::FormatLine(const char* tag, const char* text, const char* category,
                                  const char* file, int line) {
    std::string out;
    AppendOneLine(out, category);
    out += ' ';
    AppendOneLine(out, tag);
    out += ' ';
    AppendOneLine(out, file);
    out += ':';
    out += std::to_string(line);
    out += ": ";
    AppendOneLine(out, text);
    out += '\n';
    return out;
}

void CImKitLog::Report(const char* tag, const char* text, const char* category, int, int,
                       const char* file, int line) {
    std::string formatted = FormatLine(tag, text, category, file, line);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    ++m_counts[OrNull(category)];
    ++m_total;
    Emit(formatted);
}

void CImKitLog::Write(const char* text) {
    std::string formatted = "- ";
    AppendOneLine(formatted, text);
    formatted += '\n';
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Emit(formatted);
}

void CImKitLog::Flush() { std::fflush(stderr); }

// Runs under m_mutex. The lock is recursive so that the sink may call the log back; such a call
// finds m_emitting set (only the thread running the sink can hold the lock meanwhile) and writes
// its line to standard error instead, so a sink that reports back does not recurse without end.
void CImKitLog::Emit(const std::string& line) {
    if (!m_sink || m_emitting) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    m_emitting = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_emitting};  // also when the sink throws
    m_sink(m_context, line.data(), line.size());
}

void CImKitLog::SetSink(ImKitLineSink sink, void* context) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_sink = sink;
    m_context = sink ? context : nullptr;
}

long CImKitLog::Count(const char* category) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_counts.find(OrNull(category));
    return it == m_counts.end() ? 0 : it->second;
}

long CImKitLog::Total() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_total;
}

void CImKitLog::ResetCounts() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_counts.clear();
    m_total = 0;
}
