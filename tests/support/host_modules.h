// Host modules for tests: scoped registration of the host kit's modules, a list maker, and a
// print sink that records every call it receives (the kit's tree sink renders text instead).
#pragma once

#include "imobj/imobj.h"
#include "imobj/imprint_i.h"
#include "imobj_hostkit/hostkit.h"

#include <string>
#include <vector>

namespace imtest {

// Registers the kit's string formatter (6) and set maker (4) for its lifetime.
class ScopedHostModules {
public:
    ScopedHostModules();
    ~ScopedHostModules();
    ScopedHostModules(const ScopedHostModules&) = delete;
    ScopedHostModules& operator=(const ScopedHostModules&) = delete;
};

// Registers the kit's memory procedures (5) for its lifetime.
class ScopedMemProc {
public:
    ScopedMemProc() { ImKit_InstallMemProc(); }
    ~ScopedMemProc();
    ScopedMemProc(const ScopedMemProc&) = delete;
    ScopedMemProc& operator=(const ScopedMemProc&) = delete;
};

// A new list object holding items in order.
CImObj NewList(const std::vector<CImObj>& items);

// One call the sink received.
struct SinkCall {
    std::string kind;  // "text", "obj" or "indent"
    std::string text;  // the text, or the printed object's class name
    int depth = 0;
    std::string name;
    int member = 0;
    CImObj value;
};

class RecordingSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(RecordingSink, IImObjPrintInput, "IMTEST")
    void PrintText(IMPTR<char> text) override;
    void PrintObj(CImObj value, CImObjPrintArg& arg) override;
    void PrintIndent(int depth) override;
    std::vector<SinkCall> calls;
    // Every text received, joined.
    std::string AllText() const;
};

// A handle adopting a new sink, and its object.
CImObj NewSink(RecordingSink** sink);

}  // namespace imtest
