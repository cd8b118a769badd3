// Values built in one expression: a list, an array or a map from an initializer list of values,
// so that nesting composes:
//
//     CImObj doc = ImObj_SMap({{"name", "Ada"},
//                              {"tags", ImObj_List({"math", "engines"})},
//                              {"born", 1815}});
//
// Every element is stored as given (a handle shares its object, as any insert does). The
// containers come from the core library (module 3). Each builder answers a null handle, with
// one report to the log module, when the core library is absent or memory runs out before the
// last element is stored; nothing half-built is left then. A nested builder's result carries
// whether it failed, so that the builder holding it fails too: a document is built whole or not
// at all. Elements the caller made itself are stored as they are (a null handle is an element
// like any other). Map entries keep the map's own key rules: a key of the wrong kind is
// reported and stored as the map stores it.
#pragma once

#include "imobj/_imobj.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

// A builder's result: a handle on the new container, or a null handle that says it failed.
class CImBuilt : public CImObj {
public:
    // Takes value over; failed says that the builder could not make it (value is then null).
    CImBuilt(CImObj value, bool failed) : CImObj(std::move(value)), m_failed(failed) {}
    // Whether the builder failed (and reported it).
    bool Failed() const { return m_failed; }

private:
    bool m_failed;
};

// One element of a builder: anything a handle is made from, or a nested builder's result.
class CImBuildItem {
public:
    // A handle made from value, as CImObj's constructors make one.
    template <typename T,
              std::enable_if_t<!std::is_base_of<CImBuilt, std::decay_t<T>>::value, int> = 0>
    CImBuildItem(T&& value) : m_value(std::forward<T>(value)) {}
    // A nested builder's result, which remembers whether that builder failed.
    CImBuildItem(const CImBuilt& built) : m_value(built), m_lost(built.Failed()) {}

    // The element's handle; borrowed, valid while the item lives.
    const CImObj& Value() const { return m_value; }
    // The element is the null result of a nested builder that failed.
    bool Lost() const { return m_lost; }

private:
    CImObj m_value;
    bool m_lost = false;
};

// One map entry of a builder: {key, value}.
struct CImBuildEntry {
    CImBuildItem key;    // the entry's key, of the map's key kind
    CImBuildItem value;  // the value stored under it
};

// A list (IImList) holding the values head to tail.
IMOBJ_API CImBuilt ImObj_List(std::initializer_list<CImBuildItem> values);
// An array (IImArray) holding the values at indexes 0, 1, ...
IMOBJ_API CImBuilt ImObj_Array(std::initializer_list<CImBuildItem> values);
// A string-keyed map (IImMap) of the entries; a later entry with the same key replaces an
// earlier one.
IMOBJ_API CImBuilt ImObj_SMap(std::initializer_list<CImBuildEntry> entries);
// An integer-keyed map (IImMap) of the entries, keyed by each key's GetULong.
IMOBJ_API CImBuilt ImObj_IMap(std::initializer_list<CImBuildEntry> entries);
