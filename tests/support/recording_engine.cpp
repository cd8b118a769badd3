#include "support/recording_engine.h"

namespace imtest {

CImObj RecordingEngine::CallFunc(IImFetch& args) {
    std::vector<CImObj> values;
    while (!args.IsEnd())
        values.push_back(args.Fetch(0));
    calls.push_back(values);
    return result;
}

ScopedRecordingEngine::ScopedRecordingEngine() : m_engine(new CImObTReleaser<RecordingEngine>()) {
    m_handle = CImObj::Adopt(m_engine);
    ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>(m_handle));
}

ScopedRecordingEngine::~ScopedRecordingEngine() {
    ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>());
}

}  // namespace imtest
