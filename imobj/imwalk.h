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
#include "imobj/imdepth.h"
#include "imos/imleak.h"

#include <optional>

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

// One step of a recursive container walk: the nesting bound of ImObj_DepthGuard and the cycle
// check of ImObj_WalkFrame together. Built for an object (and, for comparisons, the other side):
// when the same object (pair) is already being walked further up this thread's stack, Again()
// gives that frame and the step neither counts toward the depth nor pushes a frame of its own.
// Otherwise the step is pushed, and Result() is the value its walk builds (a copy in progress),
// which a step meeting this object again receives through Again()->Result().
template <class Tag>
class ImObj_WalkGuard {
public:
    ImObj_WalkGuard(const char* source, const void* a, const void* b = nullptr)
        : m_again(ImObj_WalkFrame<Tag>::Find(a, b)) {
        if (m_again)
            return;
        m_depth.emplace(source);
        m_frame.emplace(a, b, &m_result);
    }
    ImObj_WalkGuard(const ImObj_WalkGuard&) = delete;
    ImObj_WalkGuard& operator=(const ImObj_WalkGuard&) = delete;

    // The frame of the same object (pair) further up this thread's stack, or null.
    ImObj_WalkFrame<Tag>* Again() const { return m_again; }
    // True when this step is past the nesting limit and must not descend.
    bool Exceeded() const { return m_depth && m_depth->Exceeded(); }
    // The value this step's walk builds.
    CImObj& Result() { return m_result; }

private:
    ImObj_WalkFrame<Tag>* m_again;
    CImObj m_result;
    std::optional<ImObj_DepthGuard> m_depth;
    std::optional<ImObj_WalkFrame<Tag>> m_frame;
};

// One walk's watch over a container's change count (bumped by every insert, erase and clear):
// code that a walk calls out to must not change the container walked, and the walk asks
// Changed after each call out, stopping at once when it answers true.
class ImObj_ChangeWatch {
public:
    // source and line name the report ("!ChangedDuringWalk()") given on a change.
    ImObj_ChangeWatch(const unsigned long& changes, const char* source, int line)
        : m_changes(changes), m_seen(changes), m_source(source), m_line(line) {}
    ImObj_ChangeWatch(const ImObj_ChangeWatch&) = delete;
    ImObj_ChangeWatch& operator=(const ImObj_ChangeWatch&) = delete;

    // True, after the report, when the container changed since the walk began.
    bool Changed() const {
        if (m_changes == m_seen)
            return false;
        IMOS_ReportCheck("!ChangedDuringWalk()", m_source, m_line);
        return true;
    }

private:
    const unsigned long& m_changes;
    const unsigned long m_seen;
    const char* m_source;
    int m_line;
};

// One entry of a map's Copy or Move fill, shared by the map families: the value made by
// makeValue() and its key by makeKey(), watched for a change of the map walked (code the walk
// called changed it: stop, keeping what was made) and for a refused allocation (the whole fill
// fails). A value made null without a refusal is a kind that copies to null by design: skipped.
enum class ImObj_FillStep { Store, Skip, Stop, Fail };
template <class MakeValue, class MakeKey>
ImObj_FillStep ImObj_FillEntry(const ImObj_ChangeWatch& watch, MakeValue&& makeValue,
                               MakeKey&& makeKey, CImObj& value, CImObj& key) {
    const unsigned failures = ImAlloc_FailuresOnThread();
    value = makeValue();
    if (watch.Changed())
        return ImObj_FillStep::Stop;
    if (ImAlloc_FailuresOnThread() != failures)
        return ImObj_FillStep::Fail;
    if (value.IsNull())
        return ImObj_FillStep::Skip;
    key = makeKey();
    if (ImAlloc_FailuresOnThread() != failures)
        return ImObj_FillStep::Fail;
    return watch.Changed() ? ImObj_FillStep::Stop : ImObj_FillStep::Store;
}

// Runs fill over copy (a new, empty container): fill answers false when the walk failed. A
// failed or throwing fill leaves copy uninitialised, which breaks the cycles a half-made copy
// may hold; the answer is then null (or the exception passes on).
template <class Fill>
CImObj ImObj_FillOrDrop(CImObj& copy, Fill&& fill) {
    try {
        if (!fill()) {
            copy.Uninit();
            return CImObj();
        }
    } catch (...) {
        copy.Uninit();
        throw;
    }
    return copy;
}
