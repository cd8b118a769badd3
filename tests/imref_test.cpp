// Reference objects: making and sharing them, how they go empty from either side, their queries,
// equality and printing, the field accessors that store them, and resolution racing with the
// target's last release.
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using imtest::Counts;

std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

TEST(Ref, OneReferenceObjectPerTargetSharedByEveryMakeRef) {
    Counts counts;
    CImObj target = imtest::NewCounting(&counts);
    CImObj a = target.MakeRef();
    CImObj b = target.MakeRef();
    ASSERT_TRUE(a.IsRefType());
    EXPECT_EQ(a.GetExtType(), IMOBJEXT_REF);
    EXPECT_EQ(a.GetObjId(), b.GetObjId());
    EXPECT_EQ(a.GetRefCount(), 2u);                   // one per handle
    EXPECT_EQ(a.MakeRef().GetObjId(), a.GetObjId());  // a reference is its own reference
    EXPECT_EQ(target.GetRefCount(), 1u);              // the target is not kept alive
    EXPECT_EQ(CImObT<IImRef>(a)->GetTarget().GetObjId(), target.GetObjId());
    EXPECT_STREQ(a.GetExtentClassName(), "CImRefObj");
    EXPECT_EQ(CImObj(5).MakeRef().GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObj().MakeRef().GetType(), IMOBJ_NULL);
}

TEST(Ref, GoesEmptyWhenTheTargetGoes) {
    Counts counts;
    CImObj target = imtest::NewCounting(&counts);
    CImObj ref = target.MakeRef();
    IImObj* p = ref;
    target = CImObj();
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(p->_IsRefObjNull(), 1);
    EXPECT_EQ(CImObT<IImRef>(ref)->GetTarget().GetType(), IMOBJ_NULL);
    EXPECT_EQ(Ref2Obj(ref).GetType(), IMOBJ_NULL);
    EXPECT_TRUE(ref.IsRefType());

    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObjPrintArg arg;
    EXPECT_EQ(p->_Print(out, arg), 1);
    ASSERT_EQ(sink->calls.size(), 1u);
    char line[64];
    std::snprintf(line, sizeof line, "<refobj(0x%llx) null>\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(sink->calls[0].text, line);
}

TEST(Ref, ReleasingTheReferenceFirstClearsTheTargetsLink) {
    Counts counts;
    CImObj target = imtest::NewCounting(&counts);
    { CImObj ref = target.MakeRef(); }
    CImObj again = target.MakeRef();  // a new reference object, bound to the live target
    EXPECT_EQ(again.GetRefCount(), 1u);
    EXPECT_EQ(Ref2Obj(again).GetObjId(), target.GetObjId());
    target.Uninit();  // uninitialising the target empties the reference too
    EXPECT_EQ(Ref2Obj(again).GetType(), IMOBJ_NULL);
}

TEST(Ref, AnswersForTheTargetsInterfacesWhileItLives) {
    CImObj text("abc");
    CImObj ref = text.MakeRef();
    IImObj* p = ref;
    p->AddRef();
    EXPECT_NE(p->_Query(IImStr::ClassId()), nullptr);
    EXPECT_EQ(Text(CImObT<IImStr>(ref)->GetPtr()), "abc");
    EXPECT_EQ(ref.IsEqual(text), 1);           // a reference equals its target
    EXPECT_EQ(ref.IsEqual(CImObj("abc")), 1);  // and another string with the same text
    EXPECT_EQ(ref.IsEqual(CImObj("abd")), 0);
    EXPECT_EQ(text.IsEqual(ref), 1);
    CImObj other = CImObj("xyz").MakeRef();
    EXPECT_EQ(ref.IsEqual(other), 0);
    text = CImObj();
    EXPECT_EQ(p->_Query(IImStr::ClassId()), nullptr);  // empty: it answers nothing more
    p->Release();
}

TEST(Ref, PrintsTheTargetOneLevelDeeperAsRef) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj target("t");
    CImObj ref = target.MakeRef();
    CImObjPrintArg arg;
    arg.depth = 2;
    arg.name = "outer";
    static_cast<IImObj*>(ref)->_Print(out, arg);
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[0].text.rfind("<refobj(0x", 0), 0u);
    EXPECT_EQ(sink->calls[1].kind, "obj");
    EXPECT_EQ(sink->calls[1].name, "ref");
    EXPECT_EQ(sink->calls[1].depth, 3);
    EXPECT_EQ(sink->calls[1].value.GetObjId(), target.GetObjId());
    EXPECT_EQ(arg.depth, 2);
    EXPECT_STREQ(arg.name, "outer");
}

TEST(Ref, SetRefStoresAReferenceThatRef2ObjResolves) {
    Counts counts;
    CImObj owner = imtest::NewCounting(&counts);
    CImExtent* host = static_cast<CImExtent*>(static_cast<IImObj*>(owner));
    CImObj field;
    CImObj target = imtest::NewCounting(&counts);
    EXPECT_EQ(_SetRef(host, field, target), 0);
    EXPECT_TRUE(field.IsRefType());
    EXPECT_EQ(Ref2Obj(field).GetObjId(), target.GetObjId());
    CImObj viaRef = field;
    EXPECT_EQ(_SetRef(host, field, viaRef), 0);  // a reference is stored as it is
    EXPECT_EQ(field.GetObjId(), viaRef.GetObjId());
    EXPECT_EQ(Ref2Obj(CImObj(4)).GetInt(), 4);  // anything else passes through
    target.Uninit();
    EXPECT_EQ(Ref2Obj(field).GetType(), IMOBJ_NULL);
    EXPECT_EQ(_SetRef(host, field, CImObj(3)), 0);  // a scalar stores a null handle
    EXPECT_EQ(field.GetType(), IMOBJ_NULL);
    mkparamobj args(CImObj("arg"));
    EXPECT_EQ(_SetRef(host, field, args), 0);
    EXPECT_TRUE(field.IsRefType());
    owner.Uninit();
    EXPECT_EQ(_SetRef(host, field, CImObj("x")), -1);  // a null owner changes nothing
    EXPECT_TRUE(field.IsRefType());
}

// A reference that is itself null prints nothing and reports, however it became null; only a
// live reference whose target went prints the "null" line.
TEST(Ref, NullReferenceReports) {
    struct Case {
        const char* what;
        void (*makeNull)(IImObj* ref);
    };
    const Case cases[] = {
        {"marked null while still bound", [](IImObj* ref) { ref->_SetNull(); }},
        {"uninitialised, which also unbinds it", [](IImObj* ref) { ref->_Uninit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imtest::ScopedLog log;
        CImObj target("t");
        CImObj ref = target.MakeRef();
        IImObj* p = ref;
        p->AddRef();
        c.makeNull(p);
        imtest::RecordingSink* sink = nullptr;
        CImObj out = imtest::NewSink(&sink);
        CImObjPrintArg arg;
        EXPECT_EQ(p->_Print(out, arg), 1);
        EXPECT_TRUE(sink->calls.empty());
        auto reports = log->ReportsWithText("_IsNull()");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].file, "imobj/imref");
        EXPECT_EQ(reports[0].line, 43);
        EXPECT_EQ(CImObT<IImRef>(ref)->GetTarget().GetType(), IMOBJ_NULL);
        p->Release();
    }
}

// A typed handle made from a reference caches a pointer into the target; it keeps the target
// alive for as long as it lives, so neither the pointer nor the handle outlives the target's
// memory when the last other handle on the target goes.
CImObj NewListOf(int n, Counts* counts) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < n; ++i)
        list->AddTail(imtest::NewCounting(counts), 0);
    return list;
}

TEST(RefTyped, AHandleOnAReferenceKeepsTheTargetItReachedAlive) {
    const int n = 40;  // past the list's first chunk of nodes
    Counts counts;
    CImObj list = NewListOf(n, &counts);
    CImObj ref = list.MakeRef();
    CImObT<IImList> typed(ref);
    ASSERT_TRUE(typed.IsNotNull());
    IImList* items = typed.GetInterface();  // points into the list, not into the reference
    ASSERT_EQ(items->GetCount(), n);
    list = CImObj();  // the last other handle on the target
    EXPECT_EQ(items->GetCount(), n);
    EXPECT_EQ(typed->GetCount(), n);
    EXPECT_EQ(Ref2Obj(ref).GetExtType(), IMOBJEXT_LIST);  // the reference is still bound
    EXPECT_EQ(counts.alive, n);
    CImObT<IImList> copy(typed);  // a copy holds the target on its own
    typed.Clear();
    EXPECT_EQ(copy->GetCount(), n);
    copy.Clear();  // the last holder of the target lets it go
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(Ref2Obj(ref).GetType(), IMOBJ_NULL);
}

// A typed handle lets the target go whenever it stops holding the reference; a handle that takes
// the reference over queries afresh and holds the target again.
TEST(RefTyped, EveryWayOfLettingTheReferenceGoLetsTheTargetGo) {
    struct Case {
        const char* what;
        void (*apply)(CImObT<IImList>& typed, CImObT<IImList>& other);
        bool alive;  // whether the target outlives the dropped list handle
    };
    const Case cases[] = {
        {"a handle moved from queries afresh and holds it again",
         [](CImObT<IImList>& typed, CImObT<IImList>& other) {
             other = std::move(typed);
             other.GetInterface();
         },
         true},
        {"clearing", [](CImObT<IImList>& typed, CImObT<IImList>&) { typed.Clear(); }, false},
        {"assigning another value",
         [](CImObT<IImList>& typed, CImObT<IImList>&) { typed = ImObj_CoreLib().NewList(); },
         false},
        {"detaching into a plain handle",
         [](CImObT<IImList>& typed, CImObT<IImList>&) {
             CImObj plain;
             typed.DetachTo(plain);
         },
         false},
        {"assigning a scalar", [](CImObT<IImList>& typed, CImObT<IImList>&) { typed.SetInt(3); },
         false},
    };
    for (const Case& c : cases) {
        Counts counts;
        CImObj list = NewListOf(20, &counts);
        CImObj ref = list.MakeRef();
        CImObT<IImList> typed(ref);
        CImObT<IImList> other;
        ASSERT_EQ(typed->GetCount(), 20) << c.what;
        c.apply(typed, other);
        list = CImObj();
        EXPECT_EQ(counts.alive > 0, c.alive) << c.what;
        if (c.alive) {
            EXPECT_EQ(other->GetCount(), 20) << c.what;
        }
        typed.Clear();
        other.Clear();
        EXPECT_EQ(counts.alive, 0) << c.what;
    }
}

// Another thread drops the target's last other handle while this one reads through a typed
// handle on its reference: the reads see the whole list.
TEST(RefThreads, ATypedHandleOnAReferenceReadsWhileTheTargetIsDropped) {
    for (int round = 0; round < 100; ++round) {
        Counts counts;
        CImObj list = NewListOf(20, &counts);
        CImObj ref = list.MakeRef();
        CImObT<IImList> typed(ref);
        IImList* items = typed.GetInterface();
        std::thread dropper([&] { list = CImObj(); });
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(items->GetCount(), 20) << "round " << round;
        dropper.join();
        typed.Clear();
        EXPECT_EQ(counts.alive, 0);
    }
}

// A GetTarget racing with the target's last Release gives a live handle or a null one: never a
// freed object, and never one revived while it is being uninitialised.
TEST(RefThreads, GetTargetRacingTheLastReleaseGivesLiveOrNull) {
    for (int round = 0; round < 300; ++round) {
        Counts counts;
        CImObj target = imtest::NewCounting(&counts);
        CImObj ref = target.MakeRef();
        std::atomic<bool> go{false};
        CImObj seen;
        std::thread resolver([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                CImObj t = CImObT<IImRef>(ref)->GetTarget();
                if (t.GetType() == IMOBJ_OBJ) {
                    seen = t;
                    break;
                }
            }
        });
        go.store(true);
        target = CImObj();
        resolver.join();
        if (seen.GetType() == IMOBJ_OBJ) {
            EXPECT_EQ(seen.IsNotNull(), 1) << "a revived object in round " << round;
            EXPECT_EQ(counts.uninits, 0);
            seen = CImObj();
        }
        EXPECT_EQ(counts.alive, 0);
        EXPECT_EQ(CImObT<IImRef>(ref)->GetTarget().GetType(), IMOBJ_NULL);
    }
}

TEST(RefThreads, MakeRefRacingTheLastReleaseOfTheReference) {
    Counts counts;
    CImObj target = imtest::NewCounting(&counts);
    for (int round = 0; round < 300; ++round) {
        CImObj first = target.MakeRef();
        CImObj second;
        std::thread maker([&] { second = target.MakeRef(); });
        first = CImObj();
        maker.join();
        ASSERT_TRUE(second.IsRefType());
        EXPECT_EQ(Ref2Obj(second).GetObjId(), target.GetObjId());
    }
    target = CImObj();
    EXPECT_EQ(counts.alive, 0);
}

}  // namespace
