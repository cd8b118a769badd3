// Core functions, function objects, parameter sets and the library's argument list.
#include "imobj/imclasses.h"

#include "imobj/imfunc_i.h"
#include "imobj/imprint_i.h"

#include <new>

// ---------------------------------------------------------------------------------------------
// Core functions

namespace {

class CImCoreFunc : public IImCoreFunc {
public:
    IMOBJ_DECLARE_CLASS(CImCoreFunc, IImCoreFunc, IMOBJ_NS_IMCORE)

    CImObj CallFunc(IImFetch& args) override {
        return _IsNull() || !m_callback ? CImObj() : m_callback(args);
    }
    // The shared prototype never calls anything.
    void _ResetNull() override { m_callback = nullptr; }

    void SetCallback(IMCOREFUNC fn) { m_callback = fn; }

private:
    IMCOREFUNC m_callback = nullptr;
};

}  // namespace

CImObj ImNew_CoreFunc(IMCOREFUNC fn) {
    CImObj f = ImObj_NewObject<CImCoreFunc>(ImObj_GetNulFetch());
    CImObT<CImCoreFunc> typed(f);
    if (typed.IsNotNull())
        typed->SetCallback(fn);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Function objects and parameter sets

namespace {

// Invariant: the callback and the context stay until destruction, even once the object is null.
class CImFuncObj : public IImFunc {
public:
    IMOBJ_DECLARE_CLASS(CImFuncObj, IImFunc, IMOBJ_NS_OBJLIB)

    void SetProc(IMFUNCPROC proc, CImObj context) override {
        if (_IsNull())
            return;
        m_proc = proc;
        m_context = context;  // the new context is taken before the old one is released
    }
    CImObj Invoke(CImObj arg) override {
        if (_IsNull() || !m_proc)
            return CImObj();
        return m_proc(m_context, arg);
    }

private:
    IMFUNCPROC m_proc = nullptr;
    CImObj m_context;
};

class CImParamSet : public IImParamSet {
public:
    IMOBJ_DECLARE_CLASS(CImParamSet, IImParamSet, IMOBJ_NS_OBJLIB)

    CImObj GetParamObj() override { return m_value; }
    void SetValue(const CImObj& value) { m_value = value; }

private:
    CImObj m_value;
};

}  // namespace

CImObj ImNew_FuncObj() { return ImObj_NewObject<CImFuncObj>(ImObj_GetNulFetch()); }

CImObj ImNew_ParamSet(const CImObj& value) {
    CImObj set = ImObj_NewObject<CImParamSet>(ImObj_GetNulFetch());
    CImObT<CImParamSet> typed(set);
    if (typed.IsNotNull())
        typed->SetValue(value);
    return set;
}

// ---------------------------------------------------------------------------------------------
// Argument list

namespace {

// The value array: the element count, padded to the handles' alignment, then the handles.
struct ValueBlock {
    alignas(CImObj) int count;
};

CImObj* NewValues(int count) {
    size_t bytes = sizeof(ValueBlock) + sizeof(CImObj) * static_cast<size_t>(count);
    auto* block =
        static_cast<ValueBlock*>(IM_AllocMemory(static_cast<unsigned>(bytes), nullptr, 0, 0));
    if (!block)
        return nullptr;
    block->count = count;
    CImObj* values = reinterpret_cast<CImObj*>(block + 1);
    for (int i = 0; i < count; ++i)
        new (&values[i]) CImObj();
    return values;
}

void DeleteValues(CImObj* values) {
    if (!values)
        return;
    ValueBlock* block = reinterpret_cast<ValueBlock*>(values) - 1;
    for (int i = block->count; i-- > 0;)
        values[i].~CImObj();
    IM_FreeMemory(block);
}

}  // namespace

mkparamobj::mkparamobj(const CImObj& single) : m_single(single), m_count(1) {}

mkparamobj::mkparamobj(const CImObj& a, const CImObj& b, const CImObj& c) { Fill(a, b, c); }

mkparamobj::~mkparamobj() { Reset(); }

void mkparamobj::Reset() {
    CImObj* old = m_values;
    m_values = nullptr;
    m_count = 0;
    m_pos = 0;
    DeleteValues(old);
    m_single.Clear();
}

void mkparamobj::Fill(const CImObj& a, const CImObj& b, const CImObj& c) {
    // The new values are copied before the old ones go: a, b or c may be one of them.
    CImObj* values = NewValues(3);
    if (values) {
        values[0] = a;
        values[1] = b;
        values[2] = c;
    }
    Reset();
    if (!values)
        return;
    m_values = values;
    m_count = 3;
}

CImObj mkparamobj::Fetch(int) {
    if (m_pos >= m_count)
        return CImObj();
    const CImObj& v = m_values ? m_values[m_pos] : m_single;
    ++m_pos;
    return v;
}

void mkparamobj::Skip() {
    if (m_pos < m_count)
        ++m_pos;
}

CImObj mkparamobj::GetPos() {
    CImObj list(static_cast<void*>(this));
    CImObj pos(m_pos);
    const CImObj* values[] = {&list, &pos};
    return ImObj_GetModule<IImMkSet>().MakeSet(values, 2);
}

int mkparamobj::SetPos(CImObj token) {
    IImObj* set = token;
    if (set->_AttrGet(CImObj(0)).GetParam() != reinterpret_cast<uintptr_t>(this))
        return 0;
    int pos = set->_AttrGet(CImObj(1)).GetInt();
    if (pos < 0 || pos > m_count)
        return 0;  // a token that no position of this list can have
    m_pos = pos;
    return 1;
}
