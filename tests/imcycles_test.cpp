// The cycle finder over the census: which groups it finds (a self-holding list, a list and a map
// that hold each other, a cycle through a host object's member, one that a weak reference points
// into), what it leaves alone (a cycle a live handle still reaches), how it breaks the groups,
// its refusals, and a graph of a million objects. The census is settled before a process's
// first heap object, so each case runs in a child process with it switched on.
#include "imobj/imobj.h"
#include "support/child_checks.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using imtest::ExpectChildPassed;

const std::pair<std::string, std::string> kCensusOn{IMOBJ_CENSUS_ENV, "1"};

struct Found {
    std::vector<long> sizes;
    std::vector<long> pathLengths;
    std::vector<std::string> texts;
    std::vector<std::vector<IImObj*>> members;
};

Found FindAll() {
    Found found;
    const long groups = ImObj_FindCycles(
        [](const ImObjCycle& group, void* context) {
            Found& f = *static_cast<Found*>(context);
            f.sizes.push_back(group.count);
            f.pathLengths.push_back(group.pathLength);
            f.texts.push_back(group.text);
            f.members.emplace_back(group.objects, group.objects + group.count);
            return 0;
        },
        &found);
    if (groups != static_cast<long>(found.sizes.size()))
        found.sizes.push_back(-1);  // a count that disagrees with the calls fails every check
    return found;
}

bool Contains(const std::vector<IImObj*>& objects, IImObj* obj) {
    for (IImObj* o : objects)
        if (o == obj)
            return true;
    return false;
}

// A list of n integers (past the first chunk of list nodes).
CImObT<IImList> ListOfInts(int n) {
    CImObT<IImList> list = ImObj_CoreLib().NewList();
    for (int i = 0; i < n; ++i)
        list->AddTail(CImObj(i), 0);
    return list;
}

std::string Address(IImObj* obj) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(obj));
    return text;
}

// A host object whose one CImObj member its member table lists.
class CycleHost : public CImMemberHost<CycleHost> {
public:
    IMOBJ_DECLARE_CLASS(CycleHost, CImMemberHost<CycleHost>, "CYCLETEST")
    int number = 0;
    CImObj next;
    IMOBJ_MEMBERS(CycleHost, number, next)
};

// ---- what it finds ----------------------------------------------------------------------------

// A list that holds itself, with 20 elements before it: one group of one, whose path is the list
// holding itself at index 20. Collecting frees it.
IMTEST_CHILD(CyclesSelfHoldingList) {
    CCoreInit runtime;
    const long before = ImObj_CensusCount();
    IImObj* raw = nullptr;
    {
        CImObT<IImList> list = ListOfInts(20);
        list->AddTail(list, 0);
        raw = list.GetSafeObj();
        CHILD_CHECK(FindAll().sizes.empty());  // the handle still reaches it
    }
    const Found found = FindAll();
    CHILD_CHECK(found.sizes == std::vector<long>{1});
    CHILD_CHECK(found.pathLengths == std::vector<long>{1});
    CHILD_CHECK(found.members[0][0] == raw);
    const std::string& text = found.texts[0];
    CHILD_CHECK(text.find("cycle: 1 objects (") == 0);
    CHILD_CHECK(text.find(Address(raw) + ") [20] -> back to the first") != std::string::npos);
    CHILD_CHECK(ImObj_CensusCount() == before + 1);
    CHILD_CHECK(ImObj_CollectCycles(1) == 1);
    CHILD_CHECK(ImObj_CensusCount() == before);
    CHILD_CHECK(FindAll().sizes.empty());
    return 0;
}

// A list that holds a map that holds the list under "back": one group of the list, the map and
// the map's key strings, with a path of two holdings naming the key and the index.
IMTEST_CHILD(CyclesListMapList) {
    CCoreInit runtime;
    const long before = ImObj_CensusCount();
    IImObj* rawList = nullptr;
    IImObj* rawMap = nullptr;
    {
        CImObT<IImList> list = ListOfInts(17);
        CImObT<IImMap> map = ImObj_CoreLib().NewSMap();
        for (int i = 0; i < 40; ++i)
            map->Set(CImObj(std::to_string(i).c_str()), CImObj(i));
        map->Set(CImObj("back"), list);
        list->AddTail(map, 0);
        rawList = list.GetSafeObj();
        rawMap = map.GetSafeObj();
    }
    const Found found = FindAll();
    CHILD_CHECK(found.sizes == std::vector<long>{43});  // the list, the map, its 40 + 1 keys
    CHILD_CHECK(found.pathLengths == std::vector<long>{2});
    CHILD_CHECK(Contains(found.members[0], rawList) && Contains(found.members[0], rawMap));
    const std::string& text = found.texts[0];
    CHILD_CHECK(text.find("[17] -> ") != std::string::npos);
    CHILD_CHECK(text.find("[back] -> ") != std::string::npos);
    CHILD_CHECK(ImObj_CollectCycles(1) == 43);
    CHILD_CHECK(ImObj_CensusCount() == before);
    return 0;
}

// A list holds a host object whose member holds the list back; a live list keeps a weak
// reference to the first list, which keeps nothing alive: the cycle is still a group, and the
// weak reference reads as gone once it is collected.
IMTEST_CHILD(CyclesThroughHostAndWeakReference) {
    CCoreInit runtime;
    const long before = ImObj_CensusCount();
    CImObT<IImList> watcher = ImObj_CoreLib().NewList();
    IImObj* rawList = nullptr;
    IImObj* rawHost = nullptr;
    {
        CImObT<IImList> list = ListOfInts(18);
        CImObj host = CImObj::Adopt(new CImObTReleaser<CycleHost>());
        static_cast<CycleHost*>(host.GetSafeObj()->_Query(CycleHost::ClassId()))->next = list;
        list->AddTail(host, 0);
        watcher->AddTail(CImObj::Adopt(list.GetSafeObj()->_MakeRefObj()), 0);
        rawList = list.GetSafeObj();
        rawHost = host.GetSafeObj();
    }
    const Found found = FindAll();
    CHILD_CHECK(found.sizes == std::vector<long>{2});
    CHILD_CHECK(Contains(found.members[0], rawList) && Contains(found.members[0], rawHost));
    CHILD_CHECK(found.texts[0].find("CycleHost 1") != std::string::npos);
    CHILD_CHECK(found.texts[0].find("[next] -> ") != std::string::npos);
    CHILD_CHECK(watcher->GetHead().IsNull() == 0);
    CHILD_CHECK(ImObj_CollectCycles(1) == 2);
    CHILD_CHECK(watcher->GetHead().IsNull() == 1);
    CHILD_CHECK(ImObj_CensusCount() == before + 2);  // the watcher and its weak reference
    return 0;
}

TEST(ImCycles, FindsAndCollectsASelfHoldingList) {
    ExpectChildPassed(imtest::RunChild("CyclesSelfHoldingList", {kCensusOn}));
}

TEST(ImCycles, FindsAndCollectsAListAndAMapHoldingEachOther) {
    ExpectChildPassed(imtest::RunChild("CyclesListMapList", {kCensusOn}));
}

TEST(ImCycles, FindsACycleThroughAHostObjectThatAWeakReferenceDoesNotKeep) {
    ExpectChildPassed(imtest::RunChild("CyclesThroughHostAndWeakReference", {kCensusOn}));
}

// ---- what it leaves alone ---------------------------------------------------------------------

// Cycles reached from outside: a self-holding list under a live handle, a ring of lists held by
// a map that a handle holds, and a list a host's plain field (no member table) holds. None is a
// group, and collecting leaves every one whole.
IMTEST_CHILD(CyclesReachableStayUntouched) {
    CCoreInit runtime;
    CImObT<IImList> self = ListOfInts(30);
    self->AddTail(self, 0);
    CImObT<IImMap> holder = ImObj_CoreLib().NewSMap();
    {
        CImObT<IImList> a = ListOfInts(20);
        CImObT<IImList> b = ListOfInts(20);
        a->AddTail(b, 0);
        b->AddTail(a, 0);
        holder->Set(CImObj("ring"), a);
    }
    CImObj outsideField;
    {
        CImObT<IImList> c = ListOfInts(20);
        c->AddTail(c, 0);
        outsideField = c;
    }
    const long before = ImObj_CensusCount();
    CHILD_CHECK(FindAll().sizes.empty());
    CHILD_CHECK(ImObj_CollectCycles(1) == 0);
    CHILD_CHECK(ImObj_CensusCount() == before);
    CHILD_CHECK(self->GetCount() == 31 && self->GetTail().GetSafeObj() == self.GetSafeObj());
    CHILD_CHECK(CImObT<IImList>(holder->Get(CImObj("ring")))->GetCount() == 21);
    CHILD_CHECK(CImObT<IImList>(outsideField)->GetCount() == 21);
    // Let go, they are groups: the list, the ring of two (the map and its key went with the
    // handle), the other list.
    self.Clear();
    holder.Clear();
    outsideField.Clear();
    CHILD_CHECK(FindAll().sizes.size() == 3);
    CHILD_CHECK(ImObj_CollectCycles(1) == 4);
    return 0;
}

TEST(ImCycles, LeavesCyclesReachableFromOutsideUntouched) {
    ExpectChildPassed(imtest::RunChild("CyclesReachableStayUntouched", {kCensusOn}));
}

// ---- refusals -------------------------------------------------------------------------------

// Collecting without the host's word that no other thread uses the objects does nothing, with a
// report; the group is still there.
IMTEST_CHILD(CyclesCollectRefusedWithoutTheHostsWord) {
    CCoreInit runtime;
    {
        CImObT<IImList> list = ListOfInts(20);
        list->AddTail(list, 0);
    }
    imtest::ScopedLog log;
    CHILD_CHECK(ImObj_CollectCycles(0) == 0);
    CHILD_CHECK(
        log->ReportsWithText("ImObj_CollectCycles: other threads may use the objects").size() == 1);
    CHILD_CHECK(FindAll().sizes == std::vector<long>{1});
    CHILD_CHECK(ImObj_CollectCycles(1) == 1);
    return 0;
}

// With the census off there is nothing to search: 0 and a report from each.
IMTEST_CHILD(CyclesRefusedWithoutTheCensus) {
    CCoreInit runtime;
    CImObT<IImList> list = ListOfInts(20);
    list->AddTail(list, 0);
    imtest::ScopedLog log;
    CHILD_CHECK(ImObj_FindCycles(nullptr, nullptr) == 0);
    CHILD_CHECK(ImObj_CollectCycles(1) == 0);
    CHILD_CHECK(log->ReportsWithText("ImObj_FindCycles: the census is off").size() == 1);
    CHILD_CHECK(log->ReportsWithText("ImObj_CollectCycles: the census is off").size() == 1);
    CHILD_CHECK(list->GetCount() == 21);
    list.Uninit();  // broken by hand, so the process leaks nothing
    return 0;
}

TEST(ImCycles, CollectIsRefusedWithoutTheHostsWordAboutOtherThreads) {
    ExpectChildPassed(imtest::RunChild("CyclesCollectRefusedWithoutTheHostsWord", {kCensusOn}));
}

TEST(ImCycles, AreRefusedWhileTheCensusIsOff) {
    ExpectChildPassed(imtest::RunChild("CyclesRefusedWithoutTheCensus"));
}

// ---- a million objects ------------------------------------------------------------------------

// Two rings of 500 lists, each list holding the next and 999 64-bit integer objects: a million
// heap objects. One ring is let go, the other a handle keeps: the finder reports the first as
// one group of half a million objects with a path of 500 holdings, and collecting frees it all.
IMTEST_CHILD(CyclesMillionObjects) {
    CCoreInit runtime;
    constexpr int kLists = 500;
    constexpr int kItems = 999;
    auto ring = [] {
        std::vector<CImObT<IImList>> lists;
        for (int i = 0; i < kLists; ++i) {
            lists.push_back(ImObj_CoreLib().NewList());
            for (int k = 0; k < kItems; ++k)
                lists.back()->AddTail(ImObj_CoreLib().NewInt64(1ull << 40 | unsigned(k)), 0);
        }
        for (int i = 0; i < kLists; ++i)
            lists[i]->AddTail(lists[(i + 1) % kLists], 0);
        return CImObj(lists[0]);
    };
    const long before = ImObj_CensusCount();
    ring();
    CImObj kept = ring();
    CHILD_CHECK(ImObj_CensusCount() == before + 2 * kLists * (kItems + 1));
    const Found found = FindAll();
    CHILD_CHECK(found.sizes == std::vector<long>{kLists * (kItems + 1)});
    CHILD_CHECK(found.pathLengths == std::vector<long>{kLists});
    CHILD_CHECK(ImObj_CollectCycles(1) == kLists * (kItems + 1));
    CHILD_CHECK(ImObj_CensusCount() == before + kLists * (kItems + 1));
    kept.Clear();
    CHILD_CHECK(ImObj_CollectCycles(1) == kLists * (kItems + 1));
    CHILD_CHECK(ImObj_CensusCount() == before);
    return 0;
}

TEST(ImCycles, FindAndCollectAMillionObjectGraph) {
    ExpectChildPassed(imtest::RunChild("CyclesMillionObjects", {kCensusOn}));
}

}  // namespace
