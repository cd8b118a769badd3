// Load-time state of the platform layer (library only).
//
// imos/ keeps, from load to unload, the object memory pool, the path state, the output lock and
// the text-interning caches, built in that order in one ImOsState and torn down in reverse, and
// the allocator lock. It does not own them: the owner of the process's load-time state (the
// library's imobj/imload.cpp, or imos/standalone/imosowner.cpp where imos/ is linked without the
// object model) holds an ImOsState and the allocator lock among its own members, so that their
// order against the owner's other members is the owner's code, and defines ImOs_State and
// ImOs_AllocLock over them. Before that state is torn down the owner calls ImOs_ShutAtExit.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_path_state.h"
#include "imos/imos_sync.h"
#include "imos/imos_utf8_cache.h"
#include "imos/impool.h"

struct ImOsState {
    ImObjPool pool;
    ImPathState paths;
    CImCS outputLock;
    ImUtf8Caches utf8Caches;
};

// Defined by the owner of the load-time state.
IMOBJ_LOCAL ImOsState& ImOs_State();
IMOBJ_LOCAL CImCS& ImOs_AllocLock();

inline ImObjPool& ImOs_Pool() { return ImOs_State().pool; }
inline ImPathState& ImOs_Paths() { return ImOs_State().paths; }
inline CImCS& ImOs_OutputLock() { return ImOs_State().outputLock; }
inline ImUtf8Caches& ImOs_Utf8Caches() { return ImOs_State().utf8Caches; }

// At unload, before the state is torn down: shuts the pool (its cached blocks are not leaks) and
// runs the leak report, which then sees only blocks that are really still alive.
IMOBJ_LOCAL void ImOs_ShutAtExit();

// Where IMOS_ReportCheck and IMOS_ReportInfo send their reports: kind is "IFs" for a failed
// internal check and "INFO" for information. The layer above installs one at load; until then
// (and where none is installed) a report goes to the platform's debugger channel.
using ImOsReportSink = void (*)(const char* kind, const char* text, const char* file, int line);
IMOBJ_LOCAL void ImOs_SetReportSink(ImOsReportSink sink);
