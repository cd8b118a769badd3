// The host kit: ready implementations of the modules a host supplies, and a print sink.
//
//   module 2  CImKitLog        log lines on a settable sink (standard error), counts per category
//   module 4  CImKitSetMaker   sets made through the core library
//   module 5  CImKitMemProc    memory procedures with the growing buffer writer CImKitBufWrite
//   module 6  CImKitFormatter  printf-style formatting of the library's format texts
//   module 7  CImKitHex        hex dump of bytes, and FromHex
//   sink      CImKitTreeSink   the object graph as an indented text tree
//   picture   ImKit_WriteDot   the object graph as Graphviz DOT (dot.h)
//
// Use: construct CCoreInit, then ImKit_Install(); at the end ImKit_Uninstall() (or let the
// CCoreInit destructor unload every module). Each ImKit_Install* registers one module and
// returns it, borrowed: the registry owns it and deletes it when it is removed or unloaded. An id
// that already holds a module is left alone and the call returns null (so does a registry that
// is frozen, and ImKit_Install skips the ids it cannot fill). ImKit_Uninstall removes only the
// kit's own modules, and nothing after the registry is frozen. Registration takes no lock: call
// these during start-up and shut-down, as for every module.
#pragma once

#include "imobj_hostkit/kitdefs.h"
#include "imobj_hostkit/dot.h"
#include "imobj_hostkit/format.h"
#include "imobj_hostkit/hexdump.h"
#include "imobj_hostkit/log.h"
#include "imobj_hostkit/memproc.h"
#include "imobj_hostkit/setmaker.h"
#include "imobj_hostkit/treesink.h"

// Registers a new CImKitLog as module 2 and returns it, borrowed; null when the id is taken or
// the registry is frozen.
IMKIT_API CImKitLog* ImKit_InstallLog();
// Registers a new CImKitSetMaker as module 4, as ImKit_InstallLog does.
IMKIT_API CImKitSetMaker* ImKit_InstallSetMaker();
// Registers a new CImKitMemProc as module 5, as ImKit_InstallLog does.
IMKIT_API CImKitMemProc* ImKit_InstallMemProc();
// Registers a new CImKitFormatter as module 6, as ImKit_InstallLog does.
IMKIT_API CImKitFormatter* ImKit_InstallFormatter();
// Registers a new CImKitHex as module 7, as ImKit_InstallLog does.
IMKIT_API CImKitHex* ImKit_InstallHex();

// Registers every kit module whose id is free; the number registered.
IMKIT_API int ImKit_Install();
// Removes the kit's modules from ids 2, 4, 5, 6 and 7; the number removed.
IMKIT_API int ImKit_Uninstall();

// The kit's module under id, or null when id is empty or holds another module. Borrowed.
IMKIT_API IImModule* ImKit_Installed(unsigned id);

// Installs the kit for the lifetime of a scope and removes it afterwards.
class ImKitScope {
public:
    ImKitScope() { ImKit_Install(); }
    ~ImKitScope() { ImKit_Uninstall(); }
    ImKitScope(const ImKitScope&) = delete;
    ImKitScope& operator=(const ImKitScope&) = delete;
};
