// Field accessors for extension objects, and reference resolution.
#include "imobj/imfield_i.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imref_i.h"
#include "imobj/imset_i.h"

#include <utility>

namespace {

// A null pointer and an object in its null state are refused alike, so the accessors below can be
// handed either.
bool Usable(CImExtent* obj) { return obj && obj->_IsNotNull(); }
bool Usable(IImInterface* obj) { return obj && obj->_IsNotNull(); }

template <class Owner>
int SetBit(Owner* obj, unsigned& bits, unsigned mask, int on) {
    if (!Usable(obj))
        return -1;
    // Bits outside mask keep their state: with bits 0x5 and mask 0x4, on == 0 leaves 0x1, and a
    // nonzero on gives 0x5 again.
    bits = on ? (bits | mask) : (bits & ~mask);
    return 0;
}

// On -1 the field still holds its earlier value; callers must check the result to know whether the
// store happened.
template <class Owner>
int SetObj(Owner* obj, CImObj& field, CImObj& value) {
    if (!Usable(obj))
        return -1;
    field = std::move(value);
    return 0;
}

template <class Owner>
CImObj GetObj(Owner* obj, CImObj& field) {
    return Usable(obj) ? field : CImObj();
}

}  // namespace

int _SetBit(CImExtent* obj, unsigned& bits, unsigned mask, int on) {
    return SetBit(obj, bits, mask, on);
}
int _SetBitI(IImInterface* obj, unsigned& bits, unsigned mask, int on) {
    return SetBit(obj, bits, mask, on);
}
int _SetObj(CImExtent* obj, CImObj& field, CImObj value) { return SetObj(obj, field, value); }
int _SetObjI(IImInterface* obj, CImObj& field, CImObj value) { return SetObj(obj, field, value); }
CImObj _GetObj(CImExtent* obj, CImObj field) { return GetObj(obj, field); }
CImObj _GetObjI(IImInterface* obj, CImObj field) { return GetObj(obj, field); }

int _SetRef(CImExtent* obj, CImObj& field, CImObj value) {
    if (!Usable(obj))
        return -1;
    field = value.MakeRef();
    return 0;
}

int _SetRef(CImExtent* obj, CImObj& field, IImFetch& args) {
    if (!Usable(obj))
        return -1;
    // The argument is fetched only once the owner has passed the check, so a refused call leaves
    // args unread.
    field = args.Fetch(0).MakeRef();
    return 0;
}

int _SetSetVal(CImExtent* obj, CImObj& field, CImObj a, CImObj b) {
    if (!Usable(obj))
        return -1;
    // A field that holds at most two elements (or no set) gets a fresh pair; a larger set stays.
    if (CImObT<IImSet>(field)->GetCount() <= 2)
        field = ImObj_CoreLib().NewSet(2);
    CImObT<IImSet> pair(field);
    // A null a or b skips its slot, so in a larger set that was kept the old element there
    // survives.
    if (!a.IsNull())
        pair->SetAt(0, std::move(a));
    if (!b.IsNull())
        pair->SetAt(1, std::move(b));
    return 0;
}

// Fills out from a set's elements, an object's indexed attributes or the arguments themselves,
// tried in that order. With no arguments left, out is untouched, so callers must initialise it.
void _GetObjs(IImFetch& args, CImObj* out, int n) {
    if (!out || args.IsEnd())
        return;
    CImObj first = args.Fetch(3);
    if (first.GetType() == IMOBJ_OBJ && !first.IsNull() && first.GetExtType() == IMOBJEXT_SET) {
        CImObT<IImSet> set(first);
        for (int i = 0; i < n; ++i)
            out[i] = set->GetAt(i);  // past the set's end: null handles
        return;
    }
    if (first.GetType() == IMOBJ_OBJ && first.AttrCount() > 0) {
        // An object with indexed attributes: element i answers attribute i.
        IImObj* p = first;
        for (int i = 0; i < n; ++i)
            out[i] = p->_AttrGet(CImObj(i));
        return;
    }
    // Plain arguments: for n = 3, the value already fetched goes to out[0] and two more fetches
    // fill out[1] and out[2].
    if (n >= 1)
        out[0] = first;
    for (int i = 1; i < n; ++i)
        out[i] = args.Fetch(0);
}

// Resolves one level only: a target that is itself a reference is returned as it is.
CImObj Ref2Obj(CImObj v) {
    if (v.GetExtType() == IMOBJEXT_REF)
        return CImObT<IImRef>(v)->GetTarget();
    return v;
}
