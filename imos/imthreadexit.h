// Thread-exit cleanup of the allocator's per-thread state (library only). The watch is one
// implementation per platform: imos/posix/imthreadexit_posix.cpp (a thread_local destructor) and
// imos/win32/imthreadexit_win32.cpp (a TLS callback that runs ahead of the C runtime's own, while
// the thread's thread_local storage still exists).
#pragma once

#include "imobj/imdefs.h"

struct ImThreadState;

// Arranges for ImThread_Detach(s) to run on the calling thread when it ends; s is the calling
// thread's own state, watched once.
IMOBJ_LOCAL void ImThreadExit_Watch(ImThreadState* s);

// Whether the process's other threads have been ended without their thread exit: Windows ends
// them when the process exits, before it unloads the DLLs (and so before the exit report). From
// then on the calling thread is the only one, and a lock still held belongs to a thread that is
// gone: it never opens. Never on POSIX, where the other threads run on while the process exits.
// (On Win32 DllMain records it, in imos/win32/imwin32.cpp.)
IMOBJ_LOCAL bool ImThreadExit_OthersEnded();

// Returns the thread's pool cache, folds its count into the ended threads' total and frees s;
// the thread allocates through the shared state afterwards (imos/impool.cpp).
IMOBJ_LOCAL void ImThread_Detach(ImThreadState* s);
