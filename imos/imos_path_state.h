// The process-wide path state (library only).
//
// One instance, held by the load-time state (ImOs_Paths, imos/imosload.h) and built empty: no
// context, empty caches and overrides, package mode undecided. Its destructor releases the OS context and frees
// the cached texts.
//
// Threads. m_lock guards the context and the texts. The path functions of imos.cpp hold it only
// to copy a text in or out (a cache is computed outside the lock and published whole, so a
// reader never sees a half-written holder; concurrent first calls may compute it twice) and
// across each call into the OS context, so that replacing or clearing the context waits for the
// calls in flight before the old context is released. The lock is recursive: a context may call
// the path functions again. The package mode is an atomic of its own.
#pragma once

#include "imos/imos_path.h"
#include "imos/imos_sync.h"
#include "imstructs.h"

#include <atomic>

class ImPathState {
public:
    ImPathState();
    ~ImPathState();
    ImPathState(const ImPathState&) = delete;
    ImPathState& operator=(const ImPathState&) = delete;

    // Stores ctx (no further reference) and then releases the context held before, outside the
    // lock; the same ctx is kept.
    void SetContext(IImOSContext* ctx);

    CImCS m_lock;
    IImOSContext* m_context = nullptr;  // owned
    IMSTR<char> m_exePath;              // cached; empty until first asked or set
    IMSTR<char> m_exeDir;               // cached, with its trailing separator
    IMSTR<char> m_dataDir;              // the four overrides; empty = not set
    IMSTR<char> m_resDir;
    IMSTR<char> m_logDir;
    IMSTR<char> m_tempDir;
    std::atomic<int> m_pkgMode{-1};  // -1 undecided, 1 package layout, else plain layout
    const void* m_module = nullptr;  // an address inside the library: names its own file
};
