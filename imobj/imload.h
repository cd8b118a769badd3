// Load-time state of the library (internal).
//
// Everything that must exist from load to unload lives in one object in imload.cpp, built in
// this order and torn down in reverse: the object memory pool, the path state, the output lock,
// the text-interning caches, the module manager, the global object lock, the shared empty string
// and the allocator lock. Before the members are torn down the pool is shut and the leak report
// runs, so it sees only blocks that are really still alive.
#pragma once

#include "imobj/imdefs.h"

class CImCS;
class ImObjPool;
class ImPathState;
class CImModuleMgr;
class ImUtf8Caches;

IMOBJ_LOCAL ImObjPool& ImLoad_Pool();
IMOBJ_LOCAL ImPathState& ImLoad_Paths();
IMOBJ_LOCAL CImCS& ImLoad_OutputLock();
IMOBJ_LOCAL ImUtf8Caches& ImLoad_Utf8Caches();
IMOBJ_LOCAL CImModuleMgr& ImLoad_ModuleMgr();
IMOBJ_LOCAL CImCS& ImLoad_ObjectLock();
IMOBJ_LOCAL CImCS& ImLoad_AllocLock();
