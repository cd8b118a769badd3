// A log module (id 2) that records every report, for checking the seven report arguments.
// ScopedLog registers one for the lifetime of a test and removes it afterwards.
#pragma once

#include "imos/imlog_i.h"

#include <mutex>
#include <string>
#include <vector>

namespace imtest {

struct LogReport {
    std::string tag;
    std::string text;
    std::string category;
    int a = 0;
    int b = 0;
    std::string file;
    int line = 0;
};

class RecordingLog : public IImLog {
public:
    void Delete() override {}  // owned by the test, not by the registry
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    void Report(const char* tag, const char* text, const char* category, int a, int b,
                const char* file, int line) override;

    std::vector<LogReport> Reports() const;
    // Reports whose text equals text.
    std::vector<LogReport> ReportsWithText(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogReport> m_reports;
};

// Registers a RecordingLog under id 2 for its lifetime (the id must be free).
class ScopedLog {
public:
    ScopedLog();
    ~ScopedLog();
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;
    RecordingLog& log() { return m_log; }
    RecordingLog* operator->() { return &m_log; }

private:
    RecordingLog m_log;
};

}  // namespace imtest
