// The library's load-time state: one object whose members are built in the order below when the
// library is loaded and torn down in reverse when it is unloaded. Keeping them in one unit makes
// the order the code's own rather than the linker's.
#include "imobj/imload.h"

#include "imobj/immodulemgr.h"
#include "imobj/imstr.h"
#include "imos/imleak.h"
#include "imos/imos_path_state.h"
#include "imos/imos_sync.h"
#include "imos/imos_utf8_cache.h"
#include "imos/impool.h"

namespace {

struct LoadTimeState {
    LoadTimeState() = default;
    LoadTimeState(const LoadTimeState&) = delete;
    LoadTimeState& operator=(const LoadTimeState&) = delete;

    ~LoadTimeState() {
        // Cached pool blocks (in the buckets and in every thread's cache) are not leaks: free
        // them before the report looks.
        pool.CloseAtExit();
        ImLeak_ReportAtExit();
    }

    ImObjPool pool;
    ImPathState paths;
    CImCS outputLock;
    ImUtf8Caches utf8Caches;
    CImModuleMgr moduleMgr;
    CImCS objectLock;
    CImNullStr emptyStr;
    CImCS allocLock;
};

LoadTimeState g_load;

}  // namespace

IImModuleMgr* g_moduleMgr = &g_load.moduleMgr;

ImObjPool& ImLoad_Pool() { return g_load.pool; }
ImPathState& ImLoad_Paths() { return g_load.paths; }
CImCS& ImLoad_OutputLock() { return g_load.outputLock; }
ImUtf8Caches& ImLoad_Utf8Caches() { return g_load.utf8Caches; }
CImModuleMgr& ImLoad_ModuleMgr() { return g_load.moduleMgr; }
CImCS& ImLoad_ObjectLock() { return g_load.objectLock; }
CImNullStr& ImLoad_EmptyStr() { return g_load.emptyStr; }
CImCS& ImLoad_AllocLock() { return g_load.allocLock; }
