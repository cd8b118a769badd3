// The recursive critical section on Win32: a CRITICAL_SECTION, which its owner may enter again
// (an SRWLOCK may not).
#include "imos/imos_sync.h"

#include "imos/win32/imwin32.h"

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CImCS storage too small for the platform lock");
static_assert(alignof(CRITICAL_SECTION) <= alignof(std::max_align_t),
              "CImCS storage not aligned for the platform lock");

static CRITICAL_SECTION* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

CImCS::CImCS() { InitializeCriticalSection(new (m_storage) CRITICAL_SECTION); }

CImCS::~CImCS() { DeleteCriticalSection(Section(m_storage)); }

void CImCS::Lock() { EnterCriticalSection(Section(m_storage)); }

void CImCS::Unlock() { LeaveCriticalSection(Section(m_storage)); }
