// A script engine double: a core function that records every argument list it is called with
// and answers a set result. ScopedRecordingEngine registers one as core function 10 for its
// lifetime and removes it afterwards.
#pragma once

#include "imobj/imobj.h"

#include <vector>

namespace imtest {

class RecordingEngine : public IImCoreFunc {
public:
    IMOBJ_DECLARE_CLASS(RecordingEngine, IImCoreFunc, "IMTEST")

    // Records every value of args, in order, and returns result.
    CImObj CallFunc(IImFetch& args) override;

    std::vector<std::vector<CImObj>> calls;
    CImObj result;
};

class ScopedRecordingEngine {
public:
    ScopedRecordingEngine();
    ~ScopedRecordingEngine();
    ScopedRecordingEngine(const ScopedRecordingEngine&) = delete;
    ScopedRecordingEngine& operator=(const ScopedRecordingEngine&) = delete;

    RecordingEngine* operator->() { return m_engine; }
    RecordingEngine& engine() { return *m_engine; }

private:
    CImObj m_handle;
    RecordingEngine* m_engine;
};

}  // namespace imtest
