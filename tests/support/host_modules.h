// Host modules for tests: a string formatter (module 6) that expands the library's format texts
// over one value or a value set, a set maker (module 4), and a recording print sink.
// ScopedHostModules registers the formatter and the set maker for its lifetime.
#pragma once

#include "imobj/imobj.h"
#include "imobj/imenum_i.h"
#include "imobj/imprint_i.h"

#include <string>
#include <vector>

namespace imtest {

// A value set as the set maker makes it: element i answers _AttrGet(i).
class ValueSet : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(ValueSet, CImExtent, "IMTEST")
    CImObj _AttrGet(CImObj key) override;
    int _AttrCount() override { return static_cast<int>(values.size()); }
    std::vector<CImObj> values;
};

// An enumerator over a copy of some values, and a value that hands one out through its
// enumerable facet (as lists and sets do).
class VectorEnum : public IImEnum {
public:
    IMOBJ_DECLARE_CLASS(VectorEnum, IImEnum, "IMTEST")
    int IsEnd(IImFetch&) override { return pos >= items.size() ? 1 : 0; }
    CImObj GetCurrent(IImFetch&) override { return pos < items.size() ? items[pos] : CImObj(); }
    CImObj Next(IImFetch&) override;
    std::vector<CImObj> items;
    size_t pos = 0;
};

class ValueList : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(ValueList, CImExtent, "IMTEST")
    void* _QueryInterface(unsigned id) override {
        return id == IImEnumAble::ClassId() ? &m_facet : nullptr;
    }
    std::vector<CImObj> items;

private:
    class Facet : public IImEnumAble {
    public:
        explicit Facet(ValueList* owner) : m_owner(owner) {}
        int _IsNull() override { return m_owner->_IsNull(); }
        CImObj NewEnum() override;

    private:
        ValueList* m_owner;
    };
    Facet m_facet{this};
};

// A handle adopting a new ValueList of items.
CImObj NewValueList(std::vector<CImObj> items);

// Expands printf-style directives (%d %u %x %c %s %p %f %lld %llu %I64d %I64u, %%) with the
// values in order; the result is a string value.
std::string FormatWith(const char* format, const std::vector<CImObj>& values);

class TestFormatter : public IImStrFormat {
public:
    void Delete() override {}
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    CImObj Format(const char* format, CImObj args) override;
    int calls = 0;
};

class TestSetMaker : public IImMkSet {
public:
    void Delete() override {}
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    CImObj MakeSet(const CImObj* const* values, int count) override;
};

class ScopedHostModules {
public:
    ScopedHostModules();
    ~ScopedHostModules();
    ScopedHostModules(const ScopedHostModules&) = delete;
    ScopedHostModules& operator=(const ScopedHostModules&) = delete;
    TestFormatter formatter;
    TestSetMaker setMaker;
};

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
