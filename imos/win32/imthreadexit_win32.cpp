// Thread-exit cleanup on Win32: a TLS callback of the library's module. The loader calls a
// module's TLS callbacks in the order of their sections, .CRT$XLA to .CRT$XLZ; this one sits in
// .CRT$XLB, ahead of the C runtime's and the threads library's, which destroy the thread_local
// storage (emulated TLS) and run the thread_local destructors. A thread_local destructor would
// run after that storage is gone, and read freed memory.
#include "imos/imthreadexit.h"

#include "imos/win32/imwin32.h"

namespace {

// The calling thread's watched state; trivial, so nothing runs for it at thread exit.
thread_local ImThreadState* t_watched = nullptr;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_DETACH)
        return;
    ImThreadState* s = t_watched;
    t_watched = nullptr;
    if (s)
        ImThread_Detach(s);
}

}  // namespace

extern "C" {
// Kept by the attribute although nothing names it: the loader finds it through the TLS
// directory's callback table, which the linker builds from the .CRT$XL* sections.
extern const PIMAGE_TLS_CALLBACK imobj_threadExitCallback;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK imobj_threadExitCallback =
    OnThreadEvent;
}

void ImThreadExit_Watch(ImThreadState* s) { t_watched = s; }
