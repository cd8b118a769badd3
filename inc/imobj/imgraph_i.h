// The held-references visitor: the heap objects that one object holds directly, one call per
// holding, for code that walks the object graph (cycle finders, graph pictures).
//
// What counts as a holding, by kind of the visited object:
// - list: each element that is a heap object, index = its position from the head;
// - set and array: each slot that holds a heap object, index = the slot;
// - sub-set: the collection it views (it holds that one, not the elements), key null, index -1;
// - string-keyed map and dict: each entry's key string and its value when that is a heap
//   object, both with key = the entry's key and index -1; integer-keyed map: each value that is
//   a heap object, key = the entry's key;
// - weak reference: its target, how ImObjHeld_Weak, only while the target lives;
// - host object: each CImObj member its member descriptors list (GetMembersMap, which member
//   tables supply), key = the member's name;
// - every object: its user-attribute map, once it has one, key null and index -1.
// Scalars and null handles are skipped. Other references (iterators and enumerators to their
// owners, functions, strings, buffers) are not reported.
//
// Ownership: every pointer in an ImObjHeld is borrowed for the call only. The visit keeps the
// reference counts as it found them once it returns; while the visitor runs, the visit itself
// holds a handle on the held object (and, for a map, an iterator on the map).
//
// The visitor must not change the visited object (insert, remove, clear, uninitialise). Reading
// it is safe from any thread that no other thread writes it at the same time.
#pragma once

#include "imobj/_imobj.h"

// How an object holds another.
enum ImObjHeldHow : int {
    ImObjHeld_Counted = 0,  // a counted reference: keeps the target alive
    ImObjHeld_Weak = 1,     // a weak reference's target: does not keep it alive
};

// One holding, given to the visitor; every pointer is borrowed for the call only.
struct ImObjHeld {
    IImObj* object;     // the held heap object
    const CImObj* key;  // the map key, dict key, user-attribute name or member name, or null
    long index;         // the position in a list, set or array, or -1
    ImObjHeldHow how;   // whether the holding keeps the object alive
};

// Called once per holding; a non-zero answer stops the visit.
typedef int (*ImObjHeldVisitor)(const ImObjHeld& held, void* context);

// Visits every heap object obj holds directly (see the top of this header), calling visit with
// context once per holding. 0 when the visit ran to its end (also for a null obj, a null visitor
// and objects that hold nothing), else the visitor's non-zero answer. The visitor must not change
// obj.
IMOBJ_API int ImObj_VisitHeld(IImObj* obj, ImObjHeldVisitor visit, void* context);
