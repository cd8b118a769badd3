// Callable objects: a core function wraps a plain host function that takes an argument source.
// The default body (a handle holding no core function) answers with a null handle.
#pragma once

#include "imobj/_imobj.h"

typedef CImObj (*IMCOREFUNC)(IImFetch& args);

class IMOBJ_API IImCoreFunc : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImCoreFunc, IMOBJ_NS_IMCORE)
    IMOBJ_QUERY_STEP(IImCoreFunc, CImExtent)

    virtual CImObj CallFunc(IImFetch& args) {
        (void)args;
        return CImObj();
    }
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
    int GetCount() const { return m_count; }

    CImObj Fetch(int hint) override;
    int IsEnd() override { return m_pos >= m_count ? 1 : 0; }
    void Skip() override;
    CImObj GetPos() override;
    int SetPos(CImObj token) override;

private:
    void Reset();

    CImObj m_single;
    CImObj* m_values = nullptr;  // owned: a block with the element count in front
    int m_count = 0;
    int m_pos = 0;
};
