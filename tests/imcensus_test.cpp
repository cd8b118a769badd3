// The census of live heap objects: how it is switched on and refused, counts by class, the walk,
// objects made and released on different threads, and the leak report's object lines at exit.
// The census is settled before the first heap object of a process, so every case runs in a
// child process of its own.
#include "imobj/imobj.h"
#include "support/child_checks.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using imtest::ExpectChildPassed;

const std::pair<std::string, std::string> kCensusOn{IMOBJ_CENSUS_ENV, "1"};

// The live objects of each class name.
std::map<std::string, long> CountsByName() {
    std::map<std::string, long> counts;
    ImObj_CensusByClass(
        [](const ImObjCensusClass& entry, void* context) {
            (*static_cast<std::map<std::string, long>*>(context))[entry.className] += entry.count;
            return 0;
        },
        &counts);
    return counts;
}

long CountOf(const char* className) {
    const std::map<std::string, long> counts = CountsByName();
    const auto at = counts.find(className);
    return at == counts.end() ? 0 : at->second;
}

std::string ListClass() {
    CImObj list = ImObj_CoreLib().NewList();
    return list.GetSafeObj()->_GetExtentClassName();
}

// A list of n lists (past the first chunk of list nodes), one handle owning it all.
CImObT<IImList> ListOfLists(int n) {
    CImObT<IImList> outer = ImObj_CoreLib().NewList();
    for (int i = 0; i < n; ++i)
        outer->AddTail(ImObj_CoreLib().NewList(), 0);
    return outer;
}

// ---- switching it on ------------------------------------------------------------------------

// The switch before any object: the call decides, and the census counts from the first object.
IMTEST_CHILD(CensusSwitchedOnByCall) {
    CHILD_CHECK(ImObj_SetCensus(1) == 1);
    CHILD_CHECK(ImObj_SetCensus(1) == 1);  // asking again for the state in force
    CHILD_CHECK(ImObj_IsCensusOn() == 1);
    CCoreInit runtime;
    const long before = ImObj_CensusCount();
    const std::string listClass = ListClass();
    const long listsBefore = CountOf(listClass.c_str());
    {
        CImObT<IImList> lists = ListOfLists(40);
        CHILD_CHECK(ImObj_CensusCount() == before + 41);
        CHILD_CHECK(CountOf(listClass.c_str()) == listsBefore + 41);
    }
    CHILD_CHECK(ImObj_CensusCount() == before);
    CHILD_CHECK(CountOf(listClass.c_str()) == listsBefore);
    return 0;
}

// The environment variable settles it when no call did; "0" leaves it off.
IMTEST_CHILD(CensusStateFromEnvironment) {
    CCoreInit runtime;
    CImObj list = ImObj_CoreLib().NewList();
    std::printf("census=%d count=%ld\n", ImObj_IsCensusOn(), ImObj_CensusCount() > 0 ? 1L : 0L);
    return 0;
}

TEST(ImCensusSwitch, IsSettledByACallBeforeTheFirstObject) {
    ExpectChildPassed(imtest::RunChild("CensusSwitchedOnByCall"));
}

TEST(ImCensusSwitch, IsSettledByTheEnvironmentVariable) {
    struct Case {
        const char* value;  // null: not set
        const char* expected;
    } cases[] = {
        {nullptr, "census=0 count=0\n"},
        {"0", "census=0 count=0\n"},
        {"", "census=0 count=0\n"},
        {"1", "census=1 count=1\n"},
        {"yes", "census=1 count=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        std::vector<std::pair<std::string, std::string>> env;
        if (c.value)
            env.emplace_back(IMOBJ_CENSUS_ENV, c.value);
        const imtest::ChildResult r = imtest::RunChild("CensusStateFromEnvironment", env);
        ExpectChildPassed(r);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    }
}

// Once objects exist, a call that asks for the other state is refused with a report and changes
// nothing, in either direction; the state in force is still confirmed.
IMTEST_CHILD(CensusSwitchAfterObjects) {
    CCoreInit runtime;
    CImObj list = ImObj_CoreLib().NewList();
    const int on = ImObj_IsCensusOn();
    CHILD_CHECK(ImObj_SetCensus(on) == 1);
    imtest::ScopedLog log;
    CHILD_CHECK(ImObj_SetCensus(!on) == 0);
    CHILD_CHECK(log->ReportsWithText("ImObj_SetCensus: heap objects exist already").size() == 1);
    CHILD_CHECK(log->Reports().size() == 1);
    CHILD_CHECK(ImObj_IsCensusOn() == on);
    CImObj another = ImObj_CoreLib().NewList();
    if (!on)
        CHILD_CHECK(ImObj_CensusCount() == 0);
    return 0;
}

TEST(ImCensusSwitch, IsRefusedWithAReportOnceObjectsExist) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        std::vector<std::pair<std::string, std::string>> env;
        if (on)
            env.push_back(kCensusOn);
        ExpectChildPassed(imtest::RunChild("CensusSwitchAfterObjects", env));
    }
}

// ---- counts and the walk ----------------------------------------------------------------------

// Counts by class name the kinds a host meets, and the walk sees each object once, holding it.
IMTEST_CHILD(CensusCountsAndWalk) {
    CCoreInit runtime;
    const std::map<std::string, long> before = CountsByName();
    CImObT<IImList> lists = ListOfLists(20);
    CImObT<IImMap> map = ImObj_CoreLib().NewSMap();
    for (int i = 0; i < 300; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%d", i);
        map->Set(CImObj(key), ImObj_CoreLib().NewIMap());
    }
    std::map<std::string, long> after = CountsByName();
    const std::string listClass = lists.GetSafeObj()->_GetExtentClassName();
    const std::string smapClass = map.GetSafeObj()->_GetExtentClassName();
    const std::string imapClass = map->Get(CImObj("k0")).GetSafeObj()->_GetExtentClassName();
    auto grew = [&](const std::string& name) {
        const auto at = before.find(name);
        return after[name] - (at == before.end() ? 0 : at->second);
    };
    CHILD_CHECK(grew(listClass) == 21);
    CHILD_CHECK(grew(smapClass) == 1);
    CHILD_CHECK(grew(imapClass) == 300);

    struct Seen {
        std::map<IImObj*, int> times;
    } seen;
    ImObj_CensusWalk(
        [](IImObj* obj, void* context) {
            Seen& s = *static_cast<Seen*>(context);
            ++s.times[obj];
            return 0;
        },
        &seen);
    CHILD_CHECK(static_cast<long>(seen.times.size()) == ImObj_CensusCount());
    for (const auto& entry : seen.times)
        CHILD_CHECK(entry.second == 1);
    CHILD_CHECK(seen.times.count(lists.GetSafeObj()) == 1);
    CHILD_CHECK(seen.times.count(map.GetSafeObj()) == 1);

    // A visitor's non-zero answer stops the walk and comes back; the references are all given
    // back (the list's count is its one handle's again).
    int visits = 0;
    const int stop = ImObj_CensusWalk(
        [](IImObj*, void* context) { return ++*static_cast<int*>(context) == 3 ? 7 : 0; }, &visits);
    CHILD_CHECK(stop == 7 && visits == 3);
    CHILD_CHECK(lists.GetSafeObj()->GetRefCount() == 1);
    return 0;
}

TEST(ImCensusCounts, CountByClassAndWalkEveryLiveObjectOnce) {
    ExpectChildPassed(imtest::RunChild("CensusCountsAndWalk", {kCensusOn}));
}

// Off, the counts and the walk see nothing.
IMTEST_CHILD(CensusOffSeesNothing) {
    CCoreInit runtime;
    CImObT<IImList> lists = ListOfLists(20);
    int visits = 0;
    CHILD_CHECK(ImObj_CensusWalk([](IImObj*, void* c) { return ++*static_cast<int*>(c), 0; },
                                 &visits) == 0);
    CHILD_CHECK(visits == 0);
    CHILD_CHECK(CountsByName().empty());
    CHILD_CHECK(ImObj_CensusCount() == 0);
    return 0;
}

TEST(ImCensusCounts, SeeNothingWhileTheCensusIsOff) {
    ExpectChildPassed(imtest::RunChild("CensusOffSeesNothing"));
}

// Objects made on one thread and released on others, while a walker counts and walks: every
// record is unlisted where it was listed, and the census ends where it started.
IMTEST_CHILD(CensusAcrossThreads) {
    CCoreInit runtime;
    const long before = ImObj_CensusCount();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<CImObj>> made(kThreads);
    {
        std::vector<std::thread> makers;
        for (int t = 0; t < kThreads; ++t)
            makers.emplace_back([&made, t] {
                for (int i = 0; i < kPerThread; ++i)
                    made[t].push_back(ImObj_CoreLib().NewList());
            });
        for (std::thread& m : makers)
            m.join();
    }
    CHILD_CHECK(ImObj_CensusCount() == before + kThreads * kPerThread);
    {
        std::vector<std::thread> releasers;
        for (int t = 0; t < kThreads; ++t)
            releasers.emplace_back([&made, t] { made[(t + 1) % kThreads].clear(); });
        std::thread walker([] {
            for (int i = 0; i < 20; ++i) {
                ImObj_CensusWalk([](IImObj* obj, void*) { return obj->GetRefCount() > 0 ? 0 : 1; },
                                 nullptr);
                CountsByName();
            }
        });
        for (std::thread& r : releasers)
            r.join();
        walker.join();
    }
    CHILD_CHECK(ImObj_CensusCount() == before);
    return 0;
}

TEST(ImCensusThreads, ObjectsMadeAndReleasedOnDifferentThreads) {
    ExpectChildPassed(imtest::RunChild("CensusAcrossThreads", {kCensusOn}));
}

// ---- host code that runs while the census gathers ----------------------------------------

// An outer counter whose AddRef and Release make and free heap objects: a few hundred lists at
// distinct addresses, so their records land in every shard of the census.
class ChurningOuter : public IImOutterRefCount {
public:
    long AddRef() override {
        Churn();
        return ++count;
    }
    long Release() override {
        Churn();
        return --count;
    }
    long GetRefCount() override { return count; }
    int IsActive() override { return 1; }
    long count = 1;

private:
    static void Churn() {
        std::vector<CImObj> lists;
        for (int i = 0; i < 256; ++i)
            lists.push_back(ImObj_CoreLib().NewList());
    }
};

class OuterCountedHost : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(OuterCountedHost, CImExtent, "CENSUSTEST")
};

// A walk and a cycle search over a host object whose outer counter makes objects when asked
// for a reference: both end, the walk visits the object once, and every reference the census
// took through the outer counter is given back.
IMTEST_CHILD(CensusGathersPastAnAllocatingOuterCounter) {
    CCoreInit runtime;
    ChurningOuter outer;
    auto* host = new CImObTReleaser<OuterCountedHost>();
    CImObj handle;
    handle.SetPtr(host, 0);
    host->__SetOutterRefCount(&outer);
    CImObT<IImList> lists = ListOfLists(40);
    struct Seen {
        IImObj* host;
        int times = 0;
    } seen{host};
    CHILD_CHECK(ImObj_CensusWalk(
                    [](IImObj* obj, void* context) {
                        Seen& s = *static_cast<Seen*>(context);
                        s.times += obj == s.host ? 1 : 0;
                        return 0;
                    },
                    &seen) == 0);
    CHILD_CHECK(seen.times == 1);
    CHILD_CHECK(outer.count == 1);
    CHILD_CHECK(ImObj_FindCycles([](const ImObjCycle&, void*) { return 0; }, nullptr) == 0);
    CHILD_CHECK(outer.count == 1);
    host->__SetOutterRefCount(nullptr);  // the own count decides again: the handle frees it
    return 0;
}

TEST(ImCensusLocks, GatheringCallsNoHostCodeUnderALock) {
    ExpectChildPassed(imtest::RunChild("CensusGathersPastAnAllocatingOuterCounter", {kCensusOn},
                                       /*deadlineSeconds=*/30));
}

// ---- the leak report names objects ---------------------------------------------------------

// One leaked container of each kind that has an element count, each holding itself (so nothing
// but itself keeps it) and past its first chunk, slab or growth; and an object without a count
// (a 64-bit integer), held by the list. Prints, per kind, the address, the class and the
// element count for the parent.
IMTEST_CHILD(CensusLeaksSelfHoldingContainers) {
    CCoreInit runtime;
    CImObT<IImList> list = ImObj_CoreLib().NewList();
    for (int i = 0; i < 38; ++i)
        list->AddTail(CImObj(i), 0);
    CImObj wide(1LL << 40);
    list->AddTail(wide, 0);
    list->AddTail(list, 0);
    CImObT<IImMap> map = ImObj_CoreLib().NewSMap();
    for (int i = 0; i < 99; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%d", i);
        map->Set(CImObj(key), CImObj(i));
    }
    map->Set(CImObj("self"), map);
    CImObT<IImMap> imap = ImObj_CoreLib().NewIMap();
    for (int i = 0; i < 299; ++i)
        imap->Set(CImObj(i), CImObj(i));
    imap->Set(CImObj(999), imap);
    CImObT<IImMap> dict = ImObj_NewDict();
    for (int i = 0; i < 69; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "d%d", i);
        dict->Set(CImObj(key), CImObj(i));
    }
    dict->Set(CImObj("d3"), CImObj());  // a removed entry is not counted
    dict->Set(CImObj("self"), dict);
    CImObT<IImSet> set = ImObj_CoreLib().NewSet(50);
    set->SetAt(49, set);
    mkparamobj arrayArgs{CImObj(0), CImObj(-1), CImObj(-1)};
    CImObT<IImArray> array = ImObj_CoreLib().NewArray(arrayArgs);
    for (int i = 0; i < 76; ++i)
        array->Add(CImObj(i));
    array->Add(array);
    const std::pair<const char*, IImObj*> leaked[] = {
        {"list", list.GetSafeObj()}, {"smap", map.GetSafeObj()},  {"imap", imap.GetSafeObj()},
        {"dict", dict.GetSafeObj()}, {"set", set.GetSafeObj()},   {"array", array.GetSafeObj()},
        {"int64", wide.GetSafeObj()},
    };
    for (const auto& [kind, obj] : leaked)
        std::printf("%s=%p %s-class=%s\n", kind, static_cast<void*>(obj), kind,
                    obj->_GetExtentClassName());
    std::fflush(stdout);
    return 0;
}

std::string Field(const std::string& output, const std::string& name) {
    std::smatch m;
    return std::regex_search(output, m, std::regex(name + "=(\\S+)")) ? m[1].str() : "";
}

TEST(ImCensusLeakReport, NamesLeakedObjectsBeforeTheTrackedBlocks) {
    imtest::DefaultLeakFile leakFile;
    const imtest::ChildResult r = imtest::RunChild("CensusLeaksSelfHoldingContainers", {kCensusOn});
    ExpectChildPassed(r);
    const std::string text = leakFile.Take();
    ASSERT_EQ(text.rfind("object leak:", 0), 0u) << text;
    // Each object's line: class, class id, address, the holders left, and for a container its
    // element count; an object without one keeps the line's old form.
    struct Case {
        const char* kind;
        const char* rest;
    } cases[] = {
        {"list", " , ref = 1 , count = 40"}, {"smap", " , ref = 1 , count = 100"},
        {"imap", " , ref = 1 , count = 300"}, {"dict", " , ref = 1 , count = 69"},
        {"set", " , ref = 1 , count = 50"},   {"array", " , ref = 1 , count = 77"},
        {"int64", " , ref = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string entry = Field(r.output, std::string(c.kind) + "-class") +
                                  "\\(\\d+\\) ponter = " + Field(r.output, c.kind) + c.rest +
                                  "\r\n";
        EXPECT_TRUE(std::regex_search(text, std::regex(entry))) << entry << "\n" << text;
    }
    // The tracked blocks follow in their own form (the list's nodes among them), and the object
    // lines also reach the debug output.
    const size_t blocks = text.find("memory leak:");
    ASSERT_NE(blocks, std::string::npos) << text;
    EXPECT_GT(blocks, text.find(Field(r.output, "smap"))) << text;
    EXPECT_NE(r.output.find("object leak:"), std::string::npos) << r.output;
}

// With the census off the report keeps its old form: no object lines.
TEST(ImCensusLeakReport, HasNoObjectLinesWhileTheCensusIsOff) {
    imtest::DefaultLeakFile leakFile;
    const imtest::ChildResult r = imtest::RunChild("CensusLeaksSelfHoldingContainers");
    ExpectChildPassed(r);
    const std::string text = leakFile.Take();
    EXPECT_EQ(text.find("object leak:"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("memory leak:", 0), 0u) << text;
}

}  // namespace
