#include "support/recording_log.h"

#include "imobj/_modulemgr_i.h"

namespace imtest {

// A std::string must not be built from a null pointer.
static std::string SafeText(const char* s) { return s ? s : "(null)"; }

void RecordingLog::Report(const char* tag, const char* text, const char* category, int a, int b,
                          const char* file, int line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reports.push_back(
        {SafeText(tag), SafeText(text), SafeText(category), a, b, SafeText(file), line});
}

std::vector<LogReport> RecordingLog::Reports() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_reports;
}

std::vector<LogReport> RecordingLog::ReportsWithText(const std::string& text) const {
    std::vector<LogReport> found;
    // Reports() locks the non-recursive mutex itself, so holding it here would deadlock; the loop
    // walks the returned copy.
    for (const LogReport& r : Reports())
        if (r.text == text)
            found.push_back(r);
    return found;
}

void RecordingLog::Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reports.clear();
}

ScopedLog::ScopedLog() { g_moduleMgr->SetModule(IMMODULE_LOG, &m_log); }

ScopedLog::~ScopedLog() {
    // Clears the slot only if it still holds this log, leaving a later replacement registered.
    if (g_moduleMgr->GetModule(IMMODULE_LOG) == &m_log)
        g_moduleMgr->SetModule(IMMODULE_LOG, nullptr);
}

}  // namespace imtest
