// Reference objects: a weak reference to an extension object.
//
// The link between a target and its reference object is uncounted on both sides and symmetric;
// whichever side is uninitialised first breaks both directions, under the global object lock.
// GetTarget takes its reference under the same lock and only from a count above 0, so a
// GetTarget that races with the target's last Release gives either a live counted handle or a
// null handle, never a freed or revived object.
#include "imobj/imref.h"

#include "imobj/imfunc_i.h"
#include "imobj/imprint_i.h"
#include "imobj/imref_i.h"
#include "imos/imlog_i.h"

#include <atomic>

namespace {

const char kRefSource[] = "imobj/imref";

class CImRefObj : public IImRef {
public:
    IMOBJ_DECLARE_CLASS(CImRefObj, IImRef, IMOBJ_NS_OBJLIB)

    CImRefObj() = default;
    CImRefObj(const CImRefObj&) = delete;
    CImRefObj& operator=(const CImRefObj&) = delete;
    ~CImRefObj() { Unlink(); }

    IMOBJEXT _GetExtType() override { return IMOBJEXT_REF; }
    int _IsRefObjNull() override { return m_target.load(std::memory_order_acquire) ? 0 : 1; }

    // The first argument must be a live object; it becomes the target, uncounted. Further
    // arguments are ignored.
    int _Init(IImFetch& args) override {
        CImObj first = args.Fetch(0);
        IImObj* p = first;
        if (first.GetType() != IMOBJ_OBJ || first.IsNull())
            return 0;
        m_target.store(p, std::memory_order_release);
        return 1;
    }

    CImObj GetTarget() override {
        if (_IsNull())
            return CImObj();
        IImObj* taken = nullptr;
        ImObj_Lock();
        IImObj* t = m_target.load(std::memory_order_acquire);
        if (t && ImObj_TryAddRef(t))
            taken = t;
        ImObj_Unlock();
        CImObj target = CImObj::Adopt(taken);
        return target.IsNull() ? CImObj() : target;  // an uninitialised target reads as gone
    }

    // The target learns that this reference object is gone, and the other way round.
    void _ClearRefObj(IImObj* target) override {
        ImObj_Lock();
        if (target && m_target.load(std::memory_order_relaxed) == target)
            m_target.store(nullptr, std::memory_order_release);
        ImObj_Unlock();
    }

    void _Uninit() override {
        m_uninitialised.store(true, std::memory_order_release);
        Unlink();
        IImRef::_Uninit();
    }

    // A null reference reports and prints nothing; an empty one (its target went, or it was
    // never bound) prints its "null" line. Uninit empties a reference too, so its own flag tells
    // the two apart.
    int _Print(CImObj out, CImObjPrintArg& arg) override {
        if (m_uninitialised.load(std::memory_order_acquire))
            return ReportNull();
        CImObj self(static_cast<void*>(this));
        if (!m_target.load(std::memory_order_acquire)) {
            ImObj_PrintLine(out, "<refobj(0x%p) null>\n", {self});
            return 1;
        }
        if (_IsNull())
            return ReportNull();
        ImObj_PrintLine(out, "<refobj(0x%p)>\n", {self});
        CImPrintChildren print(out, arg);
        print("ref", GetTarget());
        return 1;
    }

private:
    static int ReportNull() {
        IMOS_ReportCheck("_IsNull()", kRefSource, 43);
        return 1;
    }

    void Unlink() {
        ImObj_Lock();
        IImObj* t = m_target.exchange(nullptr, std::memory_order_acq_rel);
        if (t)
            t->_ClearRefObj(this);
        ImObj_Unlock();
    }

    std::atomic<IImObj*> m_target{nullptr};    // not counted; null once the link is broken
    std::atomic<bool> m_uninitialised{false};  // set by this reference's own _Uninit
};

}  // namespace

bool ImObj_TryAddRef(IImObj* p) { return p && p->TryAddRefFromNonZero(); }

CImObj ImNew_RefObj(const CImObj& target) {
    mkparamobj args(target);
    return ImObj_NewObject<CImRefObj>(args);
}
