// The library's load-time state: one object whose members are built in the order below when the
// library is loaded and torn down in reverse when it is unloaded. Keeping them in one unit makes
// the order the code's own rather than the linker's. It owns the platform layer's state too
// (imos/imosload.h), first, and the allocator lock, last.
#include "imobj/imload.h"

#include "imobj/immodulemgr.h"
#include "imobj/imstr.h"
#include "imos/imlog_i.h"
#include "imos/imos_sync.h"
#include "imos/imosload.h"

namespace {

// The platform layer's internal-check reports, handed to the log module.
void ReportToLog(const char* kind, const char* text, const char* file, int line) {
    IMOS_GetLog().Report(kind, text, "im", 1, 1, file, line);
}

struct LoadTimeState {
    LoadTimeState() { ImOs_SetReportSink(ReportToLog); }
    LoadTimeState(const LoadTimeState&) = delete;
    LoadTimeState& operator=(const LoadTimeState&) = delete;

    ~LoadTimeState() { ImOs_ShutAtExit(); }

    ImOsState os;
    CImModuleMgr moduleMgr;
    CImCS objectLock;
    CImNullStr emptyStr;
    CImCS allocLock;
};

LoadTimeState g_load;

}  // namespace

IImModuleMgr* g_moduleMgr = &g_load.moduleMgr;

ImOsState& ImOs_State() { return g_load.os; }
CImCS& ImOs_AllocLock() { return g_load.allocLock; }
CImModuleMgr& ImLoad_ModuleMgr() { return g_load.moduleMgr; }
CImCS& ImLoad_ObjectLock() { return g_load.objectLock; }
CImNullStr& ImLoad_EmptyStr() { return g_load.emptyStr; }
