// The lock interface's do-nothing bodies and the scoped guard; portable, over any CImCSBase.
#include "imos/imos_sync.h"

void CImCSBase::Lock() {}
void CImCSBase::Unlock() {}
CImCSBase::~CImCSBase() = default;

CImAutoLock::CImAutoLock(CImCSBase& lock, bool lockNow) : m_lock(lock), m_locked(false) {
    if (lockNow)
        Lock();
}

CImAutoLock::~CImAutoLock() { Unlock(); }

void CImAutoLock::Lock() {
    if (m_locked)
        return;
    m_lock.Lock();
    m_locked = true;
}

void CImAutoLock::Unlock() {
    if (!m_locked)
        return;
    m_lock.Unlock();
    m_locked = false;
}
