// The process-wide path state (library only).
//
// One instance, held by the load-time state (ImLoad_Paths) and built empty: no context, empty
// caches and overrides, package mode undecided. Its destructor releases the OS context and frees
// the cached texts. The path functions of imos.cpp read and write the fields directly; none of
// them is locked (hosts configure paths during start-up).
#pragma once

#include "imos/imos_path.h"
#include "imstructs.h"

class ImPathState {
public:
    ImPathState();
    ~ImPathState();
    ImPathState(const ImPathState&) = delete;
    ImPathState& operator=(const ImPathState&) = delete;

    // Releases the context held and stores ctx (no further reference); the same ctx is kept.
    void SetContext(IImOSContext* ctx);

    IImOSContext* m_context = nullptr;  // owned
    IMSTR<char> m_exePath;              // cached; empty until first asked or set
    IMSTR<char> m_exeDir;               // cached, with its trailing separator
    IMSTR<char> m_dataDir;              // the four overrides; empty = not set
    IMSTR<char> m_resDir;
    IMSTR<char> m_logDir;
    IMSTR<char> m_tempDir;
    int m_pkgMode = -1;              // -1 undecided, 1 package layout, else plain layout
    const void* m_module = nullptr;  // an address inside the library: names its own file
};
