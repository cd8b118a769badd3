// Cycle detection for the recursive container walks (internal).
//
// A walk step that may lead back to an object already being walked further up the same thread's
// stack (a map stored in itself, two maps holding each other) holds an ImObj_WalkFrame for the
// object (and, for comparisons, the other side). Before descending, the step asks Find whether
// the same object (pair) is already on the stack and, if so, ends there: a copy shares the copy
// in progress, a comparison assumes equality for the pair under comparison, printing shows the
// header only. Frames live on the stack; the list is per thread and per walk kind (Tag).
#pragma once

#include "imobj/_imobj.h"

template <class Tag>
class ImObj_WalkFrame {
public:
    ImObj_WalkFrame(const void* a, const void* b, CImObj* result)
        : m_a(a), m_b(b), m_result(result), m_up(t_top) {
        t_top = this;
    }
    ~ImObj_WalkFrame() { t_top = m_up; }
    ImObj_WalkFrame(const ImObj_WalkFrame&) = delete;
    ImObj_WalkFrame& operator=(const ImObj_WalkFrame&) = delete;

    // The innermost frame of (a, b) on this thread, or null.
    static ImObj_WalkFrame* Find(const void* a, const void* b) {
        for (ImObj_WalkFrame* f = t_top; f; f = f->m_up)
            if (f->m_a == a && f->m_b == b)
                return f;
        return nullptr;
    }
    // The result the frame's walk is building (a copy in progress), or null.
    CImObj* Result() const { return m_result; }

private:
    const void* m_a;
    const void* m_b;
    CImObj* m_result;
    ImObj_WalkFrame* m_up;
    static inline thread_local ImObj_WalkFrame* t_top = nullptr;
};

// One tag per walk kind, so that a copy inside a print (a host's _Print that copies) does not
// see the print's frames.
struct ImObj_CopyWalk {};
struct ImObj_MoveWalk {};
struct ImObj_EqualWalk {};
struct ImObj_PrintWalk {};
struct ImObj_ToStrWalk {};
struct ImObj_UninitWalk {};
