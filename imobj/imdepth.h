// The nesting guard that bounds the recursive container walks (Copy, Move, IsDataEqual, ToStr,
// printing): each walk step holds one ImObj_DepthGuard, and a step whose depth on this thread
// passes IMOBJ_MAX_DEPTH gives its neutral result instead of descending further.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imlog_i.h"

class ImObj_DepthGuard {
public:
    // source names the walk in the report ("Copy", "IsDataEqual", ...).
    explicit ImObj_DepthGuard(const char* source) : m_exceeded(++t_depth > IMOBJ_MAX_DEPTH) {
        // Only the step that crosses the limit reports; the deeper ones are never entered.
        if (m_exceeded && t_depth == IMOBJ_MAX_DEPTH + 1)
            IMOS_ReportCheck("depth <= IMOBJ_MAX_DEPTH", source, __LINE__);
    }
    ~ImObj_DepthGuard() { --t_depth; }
    ImObj_DepthGuard(const ImObj_DepthGuard&) = delete;
    ImObj_DepthGuard& operator=(const ImObj_DepthGuard&) = delete;

    // True when this step is past the limit and must not descend.
    bool Exceeded() const { return m_exceeded; }

private:
    static inline thread_local int t_depth = 0;
    bool m_exceeded;
};
