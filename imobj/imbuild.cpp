// The one-expression builders: each makes its container through the core library, stores the
// elements in order, and gives it up whole when an allocation was refused on the way.
#include "imobj/imbuild.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imfunc_i.h"
#include "imobj/imlist_i.h"
#include "imobj/immap_i.h"
#include "imobj/imreport.h"
#include "imobj/imset_i.h"
#include "imos/imleak.h"

#include <new>

namespace {

constexpr const char* kSource = "imobj/imbuild";

bool IsLost(const CImBuildItem& item) { return item.Lost(); }
bool IsLost(const CImBuildEntry& entry) { return entry.key.Lost() || entry.value.Lost(); }

// Counts the allocations refused on this thread from its construction on: the container is
// kept only when none was, and when no element is the result of a nested builder that failed.
class BuildCheck {
public:
    template <typename Element>
    BuildCheck(const char* operation, std::initializer_list<Element> elements)
        : m_operation(operation), m_failures(ImAlloc_FailuresOnThread()) {
        for (const Element& e : elements)
            m_elementLost = m_elementLost || IsLost(e);
    }

    // The container when it was made and every element stored; otherwise a null handle, with
    // a report that says why.
    CImBuilt Finish(CImObj built) {
        if (m_elementLost)
            return Fail("an element could not be made");
        if (m_ranOut || ImAlloc_FailuresOnThread() != m_failures)
            return Fail("memory ran out");
        if (built.IsNull())
            return Fail("no core library");
        return CImBuilt(std::move(built), false);
    }

    // An ordered map refused a node with std::bad_alloc.
    void MemoryRanOut() { m_ranOut = true; }

private:
    CImBuilt Fail(const char* why) {
        ImObj_ReportFailure(m_operation, why, kSource, __LINE__);
        return CImBuilt(CImObj(), true);
    }

    const char* m_operation;
    unsigned m_failures;
    bool m_elementLost = false;
    bool m_ranOut = false;
};

CImBuilt BuildMap(const char* operation, CImObj (IImCoreLib::*make)(),
                  std::initializer_list<CImBuildEntry> entries) {
    BuildCheck check(operation, entries);
    CImObT<IImMap> map((ImObj_CoreLib().*make)());
    try {
        if (map.IsNotNull()) {
            for (const CImBuildEntry& entry : entries)
                map->Set(entry.key.Value(), entry.value.Value());
        }
    } catch (const std::bad_alloc&) {
        check.MemoryRanOut();
    }
    return check.Finish(map);
}

}  // namespace

CImBuilt ImObj_List(std::initializer_list<CImBuildItem> values) {
    BuildCheck check("ImObj_List", values);
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    if (list.IsNotNull()) {
        for (const CImBuildItem& value : values)
            list->AddTail(value.Value(), 0);
    }
    return check.Finish(list);
}

CImBuilt ImObj_Array(std::initializer_list<CImBuildItem> values) {
    BuildCheck check("ImObj_Array", values);
    mkparamobj capacity(CImObj(static_cast<int>(values.size())));
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(capacity));
    if (array.IsNotNull()) {
        for (const CImBuildItem& value : values)
            array->Add(value.Value());
    }
    return check.Finish(array);
}

CImBuilt ImObj_SMap(std::initializer_list<CImBuildEntry> entries) {
    return BuildMap("ImObj_SMap", &IImCoreLib::NewSMap, entries);
}

CImBuilt ImObj_IMap(std::initializer_list<CImBuildEntry> entries) {
    return BuildMap("ImObj_IMap", &IImCoreLib::NewIMap, entries);
}
