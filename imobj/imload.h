// Load-time state of the library (internal).
//
// Everything that must exist from load to unload lives in one object in imload.cpp, built in
// this order and torn down in reverse: the platform layer's state (the object memory pool, the
// path state, the output lock, the text-interning caches: imos/imosload.h), the module manager,
// the global object lock, the shared empty string and the allocator lock. Before the members are
// torn down the pool is shut and the leak report runs (ImOs_ShutAtExit), so it sees only blocks
// that are really still alive. At load the state installs the platform layer's report sink: the
// internal-check reports of imos/ go to the log module.
#pragma once

#include "imobj/imdefs.h"

class CImCS;
class CImModuleMgr;

IMOBJ_LOCAL CImModuleMgr& ImLoad_ModuleMgr();
IMOBJ_LOCAL CImCS& ImLoad_ObjectLock();
