// The census's internal side (library only): the live objects as counted references, for the
// cycle finder.
#pragma once

#include "imobj/_imobj.h"

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

// An allocator over the library's own operator new, for the standard containers of the census
// and the cycle finder. Being a type of the library's own, it keeps their instantiations apart
// from a host's: std::vector<IImObj*> made in the library and the same type in the host program
// are one symbol, and the host's copy, freeing through the host's operator delete, would win.
template <class T>
struct ImLibAlloc {
    using value_type = T;
    ImLibAlloc() = default;
    template <class U>
    ImLibAlloc(const ImLibAlloc<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t) { ::operator delete(p); }
    template <class U>
    bool operator==(const ImLibAlloc<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const ImLibAlloc<U>&) const {
        return false;
    }
};

template <class T>
using ImLibVector = std::vector<T, ImLibAlloc<T>>;
using ImLibText = std::basic_string<char, std::char_traits<char>, ImLibAlloc<char>>;
template <class K, class V>
using ImLibMap = std::map<K, V, std::less<K>, ImLibAlloc<std::pair<const K, V>>>;

// How the leak report reads a container's element count at exit: read(obj) reads plain fields
// of obj (an object of class classId), never calling through its table, since a leaked object
// may be in any state by then. The census learns each object's reader when the object is made.
typedef long (*ImCensus_CountReader)(const IImObj* obj);
struct ImCensusCounter {
    unsigned classId;  // 0 while the class has no id yet (memory ran out): matches nothing
    ImCensus_CountReader read;
};

// The counters of the maps, whose classes live in their own units (imsmap.cpp, imimap.cpp,
// imdict.cpp).
IMOBJ_LOCAL ImCensusCounter ImSMap_CensusCounter();
IMOBJ_LOCAL ImCensusCounter ImIMap_CensusCounter();
IMOBJ_LOCAL ImCensusCounter ImDict_CensusCounter();

// Appends one counted reference to every heap object alive in the census (objects on their way
// out, and those whose own count an outer counter has spent, are passed over); the caller
// releases them. No code of an object runs under the census's locks. False, with out cleared, when memory ran out.
IMOBJ_LOCAL bool ImCensus_Snapshot(ImLibVector<IImObj*>& out);
