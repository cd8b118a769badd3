// The deferred-release queue: per thread, the depth of nested teardowns and the objects waiting
// for the outermost teardown of the thread to destroy them (see CImObTReleaser<T>::Release).
#include "imobj/_imobj.h"

namespace {

// Trivially constructed and destructed: usable from the first Release of a thread to its end.
// head links the queued objects, newest first, through each one's own link field.
struct TeardownState {
    int depth = 0;
    IImObj* head = nullptr;
};

thread_local TeardownState t_teardown IMOBJ_TLS_MODEL;

}  // namespace

namespace {

// A link as the queue stores it: tagged, so that a link held in an object's side field never
// reads as a side record.
uintptr_t TaggedLink(IImObj* next) { return reinterpret_cast<uintptr_t>(next) | ImObj_kQueueLinkTag; }
IImObj* LinkedObject(uintptr_t link) {
    return reinterpret_cast<IImObj*>(link & ~ImObj_kQueueLinkTag);
}

}  // namespace

int ImObj_EnterTeardown(IImObj* obj, uintptr_t* link) {
    TeardownState& t = t_teardown;
    if (t.head == obj) {
        // The drain handing the newest queued object back: it leaves the queue, and its link
        // slot is free again.
        t.head = LinkedObject(*link);
        __atomic_store_n(link, 0, __ATOMIC_RELEASE);
    }
    if (t.depth >= ImObj_kTeardownDepth) {
        __atomic_store_n(link, TaggedLink(t.head), __ATOMIC_RELEASE);
        t.head = obj;
        return 0;
    }
    ++t.depth;
    return 1;
}

void ImObj_LeaveTeardown() {
    TeardownState& t = t_teardown;
    if (t.depth == 1) {
        // The outermost teardown: each queued object's Release takes it off the queue and tears
        // it down one level deeper, queueing in turn what lies too deep below it.
        while (IImObj* queued = t.head) {
            queued->Release();
            if (t.head == queued) {
                // Somebody took a reference to an object that had no holder left: it keeps the
                // object and what lies below it in the queue.
                ImObj_ReportObjCheck("pQueued->m_refCount > 0", ImObj_kLineQueueRevived);
                t.head = nullptr;
                break;
            }
        }
    }
    --t.depth;
}
