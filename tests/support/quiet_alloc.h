// Keeps allocation failures made on purpose quiet: points the log directory at a temporary
// directory and swallows the debug output (each failure writes a line to both), and always
// switches the fail-after hook off again.
#pragma once

#include "support/child_process.h"

#include "imos/imos_time.h"
#include "imos/imos_path.h"
#include "imos/imos_testhooks.h"

namespace imtest {

class QuietAllocFailures {
public:
    QuietAllocFailures() {
        IMOS_SetLogDir((m_dir.path() + "/").c_str());
        IMOS_SetDebugSink(&Drop);
    }
    ~QuietAllocFailures() {
        IMOS_FailAllocAfter(-1);
        IMOS_SetDebugSink(nullptr);
        IMOS_SetLogDir(nullptr);
    }
    QuietAllocFailures(const QuietAllocFailures&) = delete;
    QuietAllocFailures& operator=(const QuietAllocFailures&) = delete;

private:
    static void Drop(const wchar_t*, int) {}
    TempDir m_dir;
};

}  // namespace imtest
