// The library's arrays read in place: their slot store, read only.
#include "imlua_array.h"

#include "imobj/imarray.h"

namespace imlua {

// Unchecked by the sanitizer's dynamic type check: the array's type information is the core
// library's own, hidden from this library.
IMOBJ_NO_TYPE_CHECK ArraySlots ReadArraySlots(IImObj* p) {
    // The class id, not _Query: a class derived from the array may keep its elements elsewhere.
    if (p->_GetExtentClassId() != _CImArray::ClassId())
        return ArraySlots();
    _CImArray* array = static_cast<_CImArray*>(p);
    IImSet* set = array;
    return ArraySlots{array->Slots(), set->GetCount()};
}

}  // namespace imlua
