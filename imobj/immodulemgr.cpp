// The module registry, module lookup, the log module and start-up.
#include "imobj/immodulemgr.h"

#include "imobj/imclasses.h"
#include "imobj/imcorelib.h"
#include "imobj/imscriptfunc_i.h"
#include "imos/imlog_i.h"
#include "imos/imosload.h"

#include <atomic>

// ---------------------------------------------------------------------------------------------
// Registry

void CImModuleMgr::SetModule(unsigned id, IImModule* m) {
    // An occupied id is never overwritten; after Freeze nothing is removed.
    if (m_frozen ? (m == nullptr || GetModule(id) != nullptr)
                 : (m != nullptr && GetModule(id) != nullptr))
        return;
    if (id < kLowCount) {
        IImModule* old = m_low[id];
        if (old == m)
            return;
        m_low[id] = nullptr;
        if (old)
            Drop(old);
        m_low[id] = m;
        return;
    }
    unsigned key = id - kLowCount;
    auto it = m_high.find(key);
    if (it != m_high.end()) {
        IImModule* old = it->second;
        if (old == m)
            return;
        m_high.erase(it);
        Drop(old);
    }
    if (m)
        m_high.emplace(key, m);
}

IImModule* CImModuleMgr::GetModule(unsigned id) {
    if (id < kLowCount)
        return m_low[id];
    // find rather than operator[], which would insert a null entry for an unknown id.
    auto it = m_high.find(id - kLowCount);
    return it == m_high.end() ? nullptr : it->second;
}

// Works in two passes, notices and then deletions. In both, the high ids go first in ascending
// order, then the low ids from 127 down to 0. A frozen registry is emptied too.
void CImModuleMgr::UnloadAll() {
    // Every module hears the notice while all the others still exist.
    for (auto& entry : m_high)
        entry.second->OnUnload();
    for (unsigned id = kLowCount; id-- > 0;)
        if (m_low[id])
            m_low[id]->OnUnload();

    // The map is emptied by the swap before the deletions, so a module's Delete can look up or
    // change the registry without disturbing this loop.
    std::map<unsigned, IImModule*> high;
    high.swap(m_high);
    for (auto& entry : high)
        entry.second->Delete();
    for (unsigned id = kLowCount; id-- > 0;) {
        IImModule* m = m_low[id];
        m_low[id] = nullptr;
        if (m)
            m->Delete();
    }
}

// ---------------------------------------------------------------------------------------------
// Lookup and the modules' default objects

void* ImObj_QueryModule(unsigned id) {
    IImModule* m = g_moduleMgr->GetModule(id);
    return m ? m->QueryModule(id) : nullptr;
}

CImObj IImObjModule::Call(unsigned, IImFetch&) { return CImObj(); }

IImLog& IImLog::GetDefault() {
    static IImLog dropEverything;
    return dropEverything;
}

IImLog& IMOS_GetLog() { return ImObj_GetModule<IImLog>(); }

// ---------------------------------------------------------------------------------------------
// Start-up

namespace {

// Only the first CCoreInit ever constructed registers the core library.
std::atomic<bool> g_started{false};

}  // namespace

CCoreInit::CCoreInit() {
    if (g_started.exchange(true))
        return;
    CImModuleNew<CImCoreLib>* core = CImModuleNew<CImCoreLib>::New("imobj/_modulemgr_i", 54);
    g_moduleMgr->SetModule(IMMODULE_CORELIB, core);
    // The constructors of script functions and script modules; each looks the library up again
    // (a failed allocation above leaves the null core library, which drops them).
    ImObj_CoreLib().RegCoreFunc(CImObj(IMSCRIPT_DEFINE_FUNCTION), ImScript_DefineFunction);
    ImObj_CoreLib().RegCoreFunc(CImObj(IMSCRIPT_DEFINE_MODULE), ImScript_DefineModule);
}

CCoreInit::~CCoreInit() {
    g_moduleMgr->UnloadAll();
    ImOs_Pool().Shutdown();
}
