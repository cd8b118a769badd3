// Locks and events.
//
// CImCSBase is the lock interface: Lock, then Unlock, in that order in its table. Its own bodies
// do nothing, so a CImCSBase used directly is a lock that never blocks (useful where a caller
// wants a lock parameter but no locking).
//
// CImCS is a recursive critical section: the thread that holds it may take it again and must
// release it as often. It is neither copied nor assigned. The platform's lock lives in opaque
// storage inside the object, so no OS type appears here.
//
// CImAutoLock guards one scope of one thread: it borrows a lock (which must outlive it), takes
// it at construction unless asked not to, and releases it at destruction if it still holds it.
// Lock and Unlock never take or release the lock twice.
//
// CImEvent names a manual- or automatic-reset event, or nothing. Copies (construction and
// assignment) name the same event; the event is closed when the last object naming it is
// destroyed or destroyed explicitly, exactly once. Operations on an object that names nothing
// answer 0 and report nothing. Once Create has returned, Set, Reset and Wait may be called from
// several threads; Create, Destroy and assignment must not race with other operations on the
// same object.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_mem.h"

#include <cstddef>

// The lock interface described above.
class IMOBJ_API CImCSBase {
public:
    // Takes the lock; nothing in this base.
    virtual void Lock();
    // Releases the lock; nothing in this base.
    virtual void Unlock();
    virtual ~CImCSBase();
    // The deleting destructor is the library's: a lock made with new anywhere is freed where it
    // came from.
    IMOBJ_CLASS_ALLOCATION
};

// The recursive critical section described above.
class IMOBJ_API CImCS : public CImCSBase {
public:
    CImCS();
    ~CImCS() override;
    CImCS(const CImCS&) = delete;
    CImCS& operator=(const CImCS&) = delete;

    // Takes the lock, waiting while another thread holds it; the holder may take it again.
    void Lock() override;
    // Releases one Lock of the calling thread.
    void Unlock() override;

private:
    // The platform's recursive lock, built in place (size checked in the implementation).
    alignas(std::max_align_t) unsigned char m_storage[64];
};

// A scope guard over one lock, as described above.
class IMOBJ_API CImAutoLock {
public:
    // Borrows lock (which must outlive the guard) and takes it when lockNow is true.
    explicit CImAutoLock(CImCSBase& lock, bool lockNow = true);
    ~CImAutoLock();
    CImAutoLock(const CImAutoLock&) = delete;
    CImAutoLock& operator=(const CImAutoLock&) = delete;

    // Takes the lock unless this guard already holds it.
    void Lock();
    // Releases the lock if this guard holds it.
    void Unlock();

private:
    CImCSBase& m_lock;
    bool m_locked;
};

// An event, or nothing, as described above.
class IMOBJ_API CImEvent {
public:
    CImEvent();
    // Names the same event as other (or nothing).
    CImEvent(const CImEvent& other);
    // Forgets the event held (closing it when no other object names it) and names other's.
    CImEvent& operator=(const CImEvent& other);
    ~CImEvent();

    // Forgets any event held, then creates a new unnamed one with the given reset mode and
    // initial state. 1 on success; 0 (with an internal-check report) when it cannot be made.
    int Create(int manualReset, int initialState);
    // Signals the event. 1 on success, 0 when no event is held.
    int Set();
    // Clears the event. 1 on success, 0 when no event is held.
    int Reset();
    // Waits up to milliseconds for the event (a negative time waits without limit; 0 only
    // tests). 1 when signalled (an automatic-reset event is cleared again), 0 on time-out or when
    // no event is held.
    int Wait(int milliseconds);
    // Forgets the event; it is closed when no other object names it. Also done by the destructor.
    void Destroy();
    // 1 when an event is held, else 0.
    int EnsureInitialized() const;

private:
    struct State;
    State* m_hEvent;
};
