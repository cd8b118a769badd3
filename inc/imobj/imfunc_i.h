// Callable objects and parameter sets.
//
// - A core function (IImCoreFunc) wraps a plain host function that takes an argument source.
// - A function object (IImFunc) binds a plain function to a context value; Invoke calls it with
//   a copy of the context and a copy of the argument.
// - A parameter set (IImParamSet) holds one value, fixed when the core library makes it.
//
// The default bodies (a handle holding no such object, or a null object) answer with null
// handles and store nothing. CImObj arguments are released by the callee; results belong to the
// caller.
#pragma once

#include "imobj/_imobj.h"

// A plain host function that a core function wraps: args in, a new handle out.
typedef CImObj (*IMCOREFUNC)(IImFetch& args);

// A core function: a callable entry of the core library's table.
class IMOBJ_API IImCoreFunc : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImCoreFunc, IMOBJ_NS_IMCORE)
    IMOBJ_QUERY_STEP(IImCoreFunc, CImExtent)

    // Calls the function with args; its result, or null by default.
    virtual CImObj CallFunc(IImFetch& args) {
        (void)args;
        return CImObj();
    }
};

// A function object's callback: copies of the context and of the argument in, a new handle out.
typedef CImObj (*IMFUNCPROC)(CImObj context, CImObj arg);

// A function object: a plain callback bound to a context value.
class IMOBJ_API IImFunc : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImFunc, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImFunc, CImExtent)

    // Stores the callback and a copy of context; a null object only releases context.
    virtual void SetProc(IMFUNCPROC proc, CImObj context) { (void)proc, (void)context; }
    // The callback's result for copies of the context and of arg; null without a callback.
    virtual CImObj Invoke(CImObj arg) {
        (void)arg;
        return CImObj();
    }
};

// A parameter set: one value fixed when the core library makes it.
class IMOBJ_API IImParamSet : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImParamSet, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImParamSet, CImExtent)

    // A copy of the held value; null when none.
    virtual CImObj GetParamObj() { return CImObj(); }
};

// The library's own argument list: a plain value (not counted) over one value or an owned array
// of values. Fetch hands out copies in order; positions are tokens made by the set-making
// module (module 4), so GetPos gives a null handle and SetPos refuses while it is absent.
class IMOBJ_API mkparamobj : public IImFetch {
public:
    mkparamobj() = default;
    // A list of one argument.
    explicit mkparamobj(const CImObj& single);
    // A list of three arguments.
    mkparamobj(const CImObj& a, const CImObj& b, const CImObj& c);
    ~mkparamobj();
    mkparamobj(const mkparamobj&) = delete;
    mkparamobj& operator=(const mkparamobj&) = delete;

    // Replaces the arguments by copies of a, b and c; the list stays empty when the array cannot
    // be allocated.
    void Fill(const CImObj& a, const CImObj& b, const CImObj& c);
    // The number of arguments.
    int GetCount() const { return m_count; }

    // A copy of the next argument (hint is not read); null past the last one.
    CImObj Fetch(int hint) override;
    // 1 when every argument was fetched or skipped.
    int IsEnd() override { return m_pos >= m_count ? 1 : 0; }
    // Passes over the next argument.
    void Skip() override;
    // A token for the current position, made by module 4; null while it is absent.
    CImObj GetPos() override;
    // Returns to the position of a token this list made; 1, or 0 for any other token.
    int SetPos(CImObj token) override;

private:
    void Reset();

    CImObj m_single;
    CImObj* m_values = nullptr;  // owned: a block with the element count in front
    int m_count = 0;
    int m_pos = 0;
};
