// The object interface: reference counting, release with re-entry, outer counters, class ids,
// the query chain, typed handles with their prototypes, the null object and the empty object.
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

using imtest::CountingObject;
using imtest::Counts;
using imtest::NewCounting;

namespace {

// The handle's conversion to an interface pointer takes no reference: further down, a handle made
// from ObjOf(v)->_ThisObj() brings the count to exactly 2, one for v and one for itself. For a
// handle without an object the conversion yields the shared null object, so the result can still
// be called.
IImObj* ObjOf(CImObj& v) { return static_cast<IImObj*>(v); }

// ---------------------------------------------------------------------------------------------
// Class ids

IMTEST_CHILD(ClassIdsAreDenseFrom1000) {
    // 0 marks a cache that is not filled yet. The second request for "First@TEST" gets its own
    // variable, a2, so the id has to be found by name and cannot simply be left standing in a.
    unsigned a = 0, b = 0, a2 = 0, c = 0;
    ImObj_GenericClassId("First@TEST", &a);
    ImObj_GenericClassId("Second@TEST", &b);
    ImObj_GenericClassId("First@TEST", &a2);
    ImObj_GenericClassId("Third@TEST", &c);
    return a == 1000 && b == 1001 && a2 == 1000 && c == 1002 ? 0 : 1;
}

TEST(ClassId, DenseFrom1000InFirstAskedOrderInAFreshProcess) {
    EXPECT_EQ(imtest::RunChild("ClassIdsAreDenseFrom1000").exitCode, 0);
}

TEST(ClassId, SameStringSameIdDifferentStringsDiffer) {
    unsigned a = 0, b = 0, again = 0;
    ImObj_GenericClassId("Alpha@OBJLIB", &a);
    ImObj_GenericClassId("Beta@OBJLIB", &b);
    ImObj_GenericClassId("Alpha@OBJLIB", &again);
    // Only the lower bound is checked, since other tests in this process may have taken ids before
    // this one.
    EXPECT_GE(a, 1000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
}

TEST(ClassId, AFilledCacheIsLeftAlone) {
    // The caller's variable doubles as the cache, and a value other than 0 counts as resolved. So
    // 42 survives, although real ids begin at 1000.
    unsigned id = 42;
    ImObj_GenericClassId("Gamma@OBJLIB", &id);
    EXPECT_EQ(id, 42u);
}

TEST(ClassId, ConcurrentFirstUseAgrees) {
    // Each thread asks through its own slot that starts at 0, so none can profit from a cache
    // another thread has filled. The vector keeps its size while the threads run, which keeps the
    // captured references valid.
    std::vector<unsigned> ids(8, 0);
    std::vector<std::thread> threads;
    for (unsigned& id : ids)
        threads.emplace_back([&id] { ImObj_GenericClassId("Racing@OBJLIB", &id); });
    for (auto& t : threads)
        t.join();
    for (unsigned id : ids)
        EXPECT_EQ(id, ids[0]);
}

// A class whose id string no other test asks for.
class FreshUnderFailure {
public:
    IMOBJ_CLASS_ID(FreshUnderFailure, "IMTEST")
};

// Failing allocation 1, 2, ... of a first class-id request: each failure answers 0 with one
// report and keeps nothing, and a later request still gets the string its id.
TEST(ClassId, AllocationFailureGivesZeroWithAReportAndALaterRequestSucceeds) {
    imtest::QuietAllocFailures quiet;
    imtest::ScopedLog log;
    unsigned id = 0;
    int failures = 0;
    for (int k = 0; id == 0; ++k) {
        ASSERT_LT(k, 100) << "the id was never given";
        const int tracked = IMOS_TrackedCount();
        IMOS_FailAllocAfter(k);
        EXPECT_NO_THROW(id = FreshUnderFailure::ClassId()) << "k = " << k;
        IMOS_FailAllocAfter(-1);
        if (id == 0) {
            ++failures;
            EXPECT_EQ(IMOS_TrackedCount(), tracked) << "k = " << k;
        }
    }
    EXPECT_GE(failures, 2);  // the registry's copy of the string and its map entry
    auto reports = log->ReportsWithText("*id == 0");
    ASSERT_EQ(static_cast<int>(reports.size()), failures);
    EXPECT_EQ(reports[0].file, "imobj/_imobj");
    EXPECT_GE(id, 1000u);
    EXPECT_EQ(FreshUnderFailure::ClassId(), id);
    unsigned again = 0;
    ImObj_GenericClassId("FreshUnderFailure@IMTEST", &again);
    EXPECT_EQ(again, id);
}

TEST(ClassId, ClassAnswersItsOwnIdAndName) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    EXPECT_EQ(v.GetExtentClassId(), CountingObject::ClassId());
    EXPECT_STREQ(v.GetExtentClassName(), "CountingObject");
    EXPECT_TRUE(CImObj::IsExtentClass(v, CountingObject::ClassId()));
    EXPECT_FALSE(CImObj::IsExtentClass(v, CImEmptyObj::ClassId()));
    // A scalar and a null interface pointer get a plain "no", so callers need not check for an
    // object first.
    EXPECT_FALSE(CImObj::IsExtentClass(CImObj(5), CountingObject::ClassId()));
    EXPECT_FALSE(CImObj::IsExtentClass(static_cast<IImObj*>(nullptr), CountingObject::ClassId()));
}

// ---------------------------------------------------------------------------------------------
// Reference counting and release

TEST(RefCount, HandlesShareOneObjectAndTheLastReleaseDestroysIt) {
    // The counts stand outside the block because the object still updates them while it is
    // destroyed. The reference count runs 1 for a, 2 with b, 3 with c and back to 2 after
    // b.Clear(); the end of the block drops a and c.
    Counts counts;
    {
        CImObj a = NewCounting(&counts);
        EXPECT_EQ(a.GetRefCount(), 1u);
        CImObj b = a;
        CImObj c;
        c = b;
        EXPECT_EQ(a.GetRefCount(), 3u);
        b.Clear();
        EXPECT_EQ(a.GetRefCount(), 2u);
        EXPECT_EQ(counts.alive, 1);
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(counts.uninits, 1);
}

TEST(RefCount, CountsStayExactAcrossThreads) {
    // Each round adds and drops two references, so 4 threads of 20000 rounds make 160000
    // increments and as many decrements on one counter. A lost update would leave a count other
    // than 1 or destroy the object too early.
    Counts counts;
    CImObj shared = NewCounting(&counts);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CImObj copy = shared;
                CImObj second(copy);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.GetRefCount(), 1u);
    shared.Clear();
    EXPECT_EQ(counts.destroyed, 1);
}

// An object whose _Uninit stores a new reference to itself survives its release, and its last
// later release destroys it.
TEST(RefCount, ReReferencedDuringUninitSurvivesUntilItsLastHolderGoes) {
    Counts counts;
    CImObj keeper;
    auto* p = new CImObTReleaser<CountingObject>(&counts);
    p->onUninit = [&keeper](CountingObject* self) { keeper.SetPtr(self, 1); };
    unsigned long r = p->Release();
    EXPECT_GE(r, 1u);
    EXPECT_EQ(counts.destroyed, 0);
    EXPECT_EQ(keeper.GetRefCount(), 1u);  // exactly what its holders own
    EXPECT_EQ(keeper.IsNull(), 1);        // uninitialised
    keeper.Clear();
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(counts.uninits, 1);  // uninitialised once, not again on the final release
}

TEST(RefCount, UninitThroughOneHolderIsSeenByAll) {
    Counts counts;
    CImObj a = NewCounting(&counts);
    CImObj b = a;
    EXPECT_EQ(b.IsNull(), 0);
    // The uninitialised state lives in the object, not in the handle, so b sees it too. Both
    // references stay counted and the memory stays until they are gone.
    a.Uninit();
    EXPECT_EQ(a.IsNull(), 1);
    EXPECT_EQ(b.IsNull(), 1);
    EXPECT_EQ(a.GetRefCount(), 2u);
    EXPECT_EQ(counts.destroyed, 0);
}

// Only counts: reaching 0 destroys nothing here. The count starts at 1 to match the reference a
// new object is born with, and active is the switch by which the test hands the decision back to
// the object's own count.
class FakeOuter : public IImOutterRefCount {
public:
    long AddRef() override { return ++count; }
    long Release() override { return --count; }
    long GetRefCount() override { return count; }
    int IsActive() override { return active; }
    long count = 1;
    int active = 1;
};

TEST(RefCount, ActiveOuterCounterDecidesLifetime) {
    Counts counts;
    FakeOuter outer;
    auto* p = new CImObTReleaser<CountingObject>(&counts);
    p->__SetOutterRefCount(&outer);
    EXPECT_EQ(p->__GetOutterRefCount(), &outer);
    // The answers are those of the outer counter: 1 to 2, back to 1, then 0. The object's own
    // count goes down in step, which is why it is spent after the second release.
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->GetRefCount(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(counts.destroyed, 0);  // never destroyed while the outer counter is active
    // The own count is spent: a further release only asks the outer counter.
    EXPECT_EQ(p->Release(), 0u);
    // 0 and not -1: the third release did not reach the outer Release.
    EXPECT_EQ(outer.count, 0);
    // Inactive again, the own count (now 0) governs.
    outer.active = 0;
    // The own count goes from 0 to 1 and back to 0, and with the outer counter inactive that
    // destroys the object. From here on p is dangling.
    p->AddRef();
    p->Release();
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(RefCount, InterlockedCounterHelpers) {
    // Both helpers return the value after the change, not the one before it.
    long counter = 5;
    EXPECT_EQ(ImObj_LockIncCount(&counter), 6);
    EXPECT_EQ(ImObj_LockDecCount(&counter), 5);
    EXPECT_EQ(ImObj_LockDecCount(&counter), 4);
}

// ---------------------------------------------------------------------------------------------
// The object header: one count word beside the extension's table and side field

// A host class with no fields of its own: its heap object is the header alone.
class Bare : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Bare, CImExtent, "IMTEST")
};

TEST(ObjectHeader, AHeapObjectIsItsTableItsSideFieldAndItsCountWord) {
    EXPECT_EQ(sizeof(CImExtent), 2 * sizeof(void*));
    EXPECT_EQ(sizeof(CImObTReleaser<Bare>), 3 * sizeof(void*));
}

// A chain link: holds the next link and lets it go in its _Uninit, so releasing the head
// releases the chain one teardown inside the other, past the teardown depth into the queue.
class ChainLink : public CountingObject {
public:
    using CountingObject::CountingObject;
    void _Uninit() override {
        next = CImObj();
        CountingObject::_Uninit();
    }
    CImObj next;
};

// Every mix of the fields the side record holds, on links deep enough to be queued: the queue
// links objects with a side record through the record and the others through their side field,
// and every link still reads its attributes, breaks its weak reference and is freed.
TEST(ObjectHeader, ADeepChainMixingSideRecordsIsReleasedWhole) {
    constexpr int kLinks = 12 * ImObj_kTeardownDepth;
    Counts links, values;
    FakeOuter outer;
    outer.active = 0;  // installed, never deciding
    std::vector<CImObj> refs;
    CImObj head;
    for (int i = 0; i < kLinks; ++i) {
        auto* link = new CImObTReleaser<ChainLink>(&links);
        link->next = head;
        head = CImObj::Adopt(link);
        if (i % 2 == 0)
            head.SetUserObj(CImObj("value"), imtest::NewCounting(&values));
        if (i % 3 == 0)
            refs.push_back(head.MakeRef());
        if (i % 5 == 0)
            link->__SetOutterRefCount(&outer);
        if (i % 4 == 0)  // a side record whose fields are all null again
            head.SetUserObj(CImObj("value"), CImObj());
    }
    head = CImObj();
    EXPECT_EQ(links.alive, 0);
    EXPECT_EQ(links.destroyed, kLinks);
    EXPECT_EQ(values.alive, 0);
    for (CImObj& ref : refs)
        EXPECT_EQ(Ref2Obj(ref).GetType(), IMOBJ_NULL);
}

// The uninitialised flag lives in the count word beside the count: setting it changes no count,
// and counting changes no flag.
TEST(ObjectHeader, TheUninitialisedFlagAndTheCountAreIndependent) {
    Counts counts;
    CImObj a = imtest::NewCounting(&counts);
    CImObj b = a;
    ObjOf(a)->_SetNull();
    EXPECT_EQ(a.GetRefCount(), 2u);
    EXPECT_EQ(ObjOf(a)->_IsNull(), 1);
    EXPECT_EQ(ObjOf(a)->AddRef(), 3u);
    EXPECT_EQ(ObjOf(a)->Release(), 2u);
    EXPECT_EQ(ObjOf(a)->_IsNull(), 1);
    EXPECT_EQ(ObjOf(a)->TryAddRefFromNonZero(), true);
    ObjOf(a)->Release();
    b = CImObj();
    EXPECT_EQ(counts.destroyed, 0);
    a = CImObj();  // the last release of an uninitialised object destroys it
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(counts.uninits, 0);  // _SetNull alone; T's _Uninit never ran
}

TEST(GlobalLock, IsRecursive) {
    ImObj_Lock();
    // With a lock that is not recursive, this second call on the same thread would block for good.
    ImObj_Lock();
    ImObj_Unlock();
    ImObj_Unlock();
    // Another thread gets the lock only if both unlocks above took effect. One level left over
    // would block it, and the join would not return.
    std::thread other([] {
        ImObj_Lock();
        ImObj_Unlock();
    });
    other.join();
}

// ---------------------------------------------------------------------------------------------
// Null object, empty object, query chain

TEST(NullObject, IsNullCountsNothingAndIsNeverHeld) {
    IImObj& null = IImObj::GetNullCImObj();
    EXPECT_EQ(&null, &IImObj::GetNullCImObj());
    EXPECT_EQ(null._IsNull(), 1);
    EXPECT_EQ(null._IsNotNull(), 0);
    EXPECT_EQ(null._GetType(), IMOBJ_NULL);
    EXPECT_EQ(null.AddRef(), 1u);
    EXPECT_EQ(null.Release(), 1u);
    EXPECT_STREQ(null._GetExtentClassName(), "");
    EXPECT_EQ(null._ToInt(CImObj(7), 1).GetInt(), 7);
    CImObj v;
    v.SetPtr(&null, 1);
    EXPECT_EQ(v.GetType(), IMOBJ_NULL);
    EXPECT_EQ(static_cast<IImObj*>(v),
              &null);  // a handle without an object hands out the null object
}

TEST(NullFetch, HasNoArguments) {
    IImFetch& args = ImObj_GetNulFetch();
    EXPECT_EQ(&args, &ImObj_GetNulFetch());
    EXPECT_EQ(args.IsEnd(), 1);
    EXPECT_EQ(args.Fetch(0).GetType(), IMOBJ_NULL);
    EXPECT_EQ(args.GetPos().GetType(), IMOBJ_NULL);
    EXPECT_EQ(args.SetPos(CImObj(1)), 0);
}

TEST(EmptyObject, IsALiveObjectUntilUninitialised) {
    CImObj v = ImObj_CoreLib().NewEmptyObj();
    ASSERT_EQ(v.GetType(), IMOBJ_OBJ);
    IImObj* p = ObjOf(v);
    EXPECT_EQ(p->_IsNull(), 0);
    EXPECT_EQ(p->_GetType(), IMOBJ_OBJ);
    EXPECT_EQ(p->_GetExtType(), IMOBJEXT_NONE);
    // The id is the object's address, so it tells objects apart only while they are alive.
    EXPECT_EQ(p->_GetObjId(), reinterpret_cast<uintptr_t>(p));
    EXPECT_STREQ(p->_GetExtentClassName(), "CImEmptyObj");
    EXPECT_NE(p->_Query(CImEmptyObj::ClassId()), nullptr);
    EXPECT_EQ(p->_Query(IImStr::ClassId()), nullptr);
    // Called on the interface directly while v still holds its reference, so p may be asked again
    // on the next line.
    p->_Uninit();
    EXPECT_EQ(p->_IsNull(), 1);
}

TEST(EmptyObject, NewOtherObjMakesAnotherOfTheSameClass) {
    CImObj v = ImObj_CoreLib().NewEmptyObj();
    CImObj other = v.NewOtherObj(ImObj_GetNulFetch());
    ASSERT_EQ(other.GetType(), IMOBJ_OBJ);
    EXPECT_NE(other.GetObjId(), v.GetObjId());
    EXPECT_EQ(other.GetExtentClassId(), CImEmptyObj::ClassId());
}

TEST(EmptyObject, ThisObjAndConvertToGiveAHandleOnTheObjectItself) {
    CImObj v = ImObj_CoreLib().NewEmptyObj();
    CImObj self = ObjOf(v)->_ThisObj();
    EXPECT_EQ(self.GetObjId(), v.GetObjId());
    EXPECT_EQ(v.GetRefCount(), 2u);
    // The class offers no conversion, so an unknown id such as 12345 gives the same object back.
    EXPECT_EQ(v.ConvertTo(12345).GetObjId(), v.GetObjId());
}

// ---------------------------------------------------------------------------------------------
// Typed handles and prototypes

TEST(TypedHandle, WithoutASuitableObjectAnswersThroughThePrototype) {
    Counts counts;
    // Four ways of not being a string object: an integer, null, an object of another class and a
    // float.
    CImObj values[] = {CImObj(5), CImObj(), NewCounting(&counts), CImObj(2.5f)};
    for (CImObj& v : values) {
        CImObT<IImStr> s(v);
        EXPECT_EQ(s.IsNull(), 1);
        EXPECT_EQ(s.GetType(), IMOBJ_NULL);
        // Calls through the arrow land on the shared prototype, which answers with length 0 and an
        // empty text, so callers need no null check.
        EXPECT_EQ(s.GetInterface(), &ImObj_Prototype<IImStr>());
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_EQ(s->GetPtr().m_len, 0);
        EXPECT_STREQ(s->GetPtr().m_data, "");
    }
}

TEST(TypedHandle, AcceptsOnlyObjectsOfItsClassAndLeavesRefusedCountsAlone) {
    Counts counts;
    CImObj obj = NewCounting(&counts);
    CImObT<IImInt64> refused(obj);
    EXPECT_EQ(refused.IsNull(), 1);
    EXPECT_EQ(obj.GetRefCount(), 1u);

    CImObT<CountingObject> accepted(obj);
    EXPECT_EQ(accepted.IsNull(), 0);
    EXPECT_EQ(obj.GetRefCount(), 2u);
    // The pointers have different types, so they are compared as raw addresses: the typed handle
    // refers to the same object, not to a wrapper.
    EXPECT_EQ(static_cast<void*>(accepted.GetInterface()), static_cast<void*>(ObjOf(obj)));

    accepted = CImObj(7);  // scalars are refused; the old object is released
    EXPECT_EQ(accepted.GetType(), IMOBJ_NULL);
    EXPECT_EQ(obj.GetRefCount(), 1u);
}

TEST(TypedHandle, AdoptedReferenceThatIsRefusedIsReleased) {
    Counts counts;
    CImObT<IImInt64> typed;
    // The 0 hands the only reference over to the handle. Since the handle refuses the class, it
    // must release that reference itself or the object would leak.
    typed.SetPtr(new CImObTReleaser<CountingObject>(&counts), 0);
    EXPECT_EQ(typed.IsNull(), 1);
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(TypedHandle, CacheFollowsTheObject) {
    Counts counts;
    CImObj a = NewCounting(&counts);
    CImObT<CountingObject> typed(a);
    EXPECT_EQ(static_cast<void*>(typed.GetInterface()), static_cast<void*>(ObjOf(a)));
    // The call goes through a, so typed gets no notice and has to find out from the object itself.
    a.Uninit();  // the object goes null: the cached pointer must not be used any more
    EXPECT_EQ(typed.GetInterface(), &ImObj_Prototype<CountingObject>());

    CImObj b = NewCounting(&counts);
    typed = b;
    EXPECT_EQ(static_cast<void*>(typed.GetInterface()), static_cast<void*>(ObjOf(b)));
    typed.Clear();
    EXPECT_EQ(typed.GetInterface(), &ImObj_Prototype<CountingObject>());
}

TEST(TypedHandle, ScalarSettersLeaveItNull) {
    Counts counts;
    CImObT<CountingObject> typed(NewCounting(&counts));
    ASSERT_EQ(typed.IsNull(), 0);
    // A scalar offers no interface to cache, so the setter only drops the old object. The setters
    // below do the same on a handle that is already empty.
    typed.SetInt(5);
    EXPECT_EQ(typed.GetType(), IMOBJ_NULL);
    EXPECT_EQ(counts.destroyed, 1);
    typed.SetFloat(1.0f);
    typed.SetParam(3);
    typed.NewData(IMOBJ_UINT);
    EXPECT_EQ(typed.GetType(), IMOBJ_NULL);
}

TEST(TypedHandle, DetachToATypedHandleThatRefusesDropsTheObject) {
    Counts counts;
    CImObj src = NewCounting(&counts);
    CImObT<IImStr> dst;
    // Detaching passes on the only reference and empties src whatever dst decides. As dst refuses
    // the class, that reference ends here and the object goes with it.
    src.DetachTo(dst);
    EXPECT_EQ(src.GetType(), IMOBJ_NULL);
    EXPECT_EQ(dst.GetType(), IMOBJ_NULL);
    EXPECT_EQ(counts.destroyed, 1);
}

// ---------------------------------------------------------------------------------------------
// Host objects and allocation failure

TEST(HostObject, FreedThroughTheLibraryAllocator) {
    Counts counts;
    {
        CImObj v;
        v.SetPtr(new CImObTReleaser<CountingObject>(&counts), 0);
        EXPECT_EQ(v.GetRefCount(), 1u);
    }
    EXPECT_EQ(counts.destroyed, 1);
}

// ---------------------------------------------------------------------------------------------
// Copies of extension objects

// A host class with a field of its own beside the extension base's state.
class HostPoint : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(HostPoint, CImExtent, "IMTEST")
    int x = 0;
};

// Copies made the way a _CopyObj makes them: a new heap object copy-constructed from the source.
template <class Kind>
class ExtentCopy : public ::testing::Test {
protected:
    static constexpr int kAttrs = 40;  // past the attribute map's first slab

    static CImObj NewOriginal() {
        CImObj v;
        v.SetPtr(new CImObTReleaser<Kind>(), 0);
        return v;
    }
    // Every object of the suite is a CImObTReleaser<Kind>.
    static Kind& Body(CImObj& v) { return *static_cast<CImObTReleaser<Kind>*>(ObjOf(v)); }
    static CImObj CopyOf(CImObj& v) {
        CImObj copy;
        copy.SetPtr(new CImObTReleaser<Kind>(Body(v)), 0);
        return copy;
    }
    static CImObj Key(int i) { return CImObj(("attr" + std::to_string(i)).c_str()); }
    // An original with a reference object and kAttrs attributes, each an object of its own.
    CImObj NewDecorated() {
        CImObj v = NewOriginal();
        ref = v.MakeRef();
        for (int i = 0; i < kAttrs; ++i)
            v.SetUserObj(Key(i), NewCounting(&counts));
        return v;
    }

    Counts counts;
    CImObj ref;  // the original's reference object
};

using ExtentKinds = ::testing::Types<CImEmptyObj, HostPoint>;
TYPED_TEST_SUITE(ExtentCopy, ExtentKinds);

TYPED_TEST(ExtentCopy, ACopyHasNoReferenceObjectOfItsOwnYet) {
    CImObj original = this->NewDecorated();
    CImObj copy = this->CopyOf(original);
    CImObj copyRef = copy.MakeRef();
    ASSERT_TRUE(copyRef.IsRefType());
    EXPECT_NE(copyRef.GetObjId(), this->ref.GetObjId());
    EXPECT_EQ(Ref2Obj(copyRef).GetObjId(), copy.GetObjId());
    EXPECT_EQ(Ref2Obj(this->ref).GetObjId(), original.GetObjId());
    original = CImObj();  // each reference follows its own target
    EXPECT_EQ(Ref2Obj(this->ref).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Ref2Obj(copyRef).GetObjId(), copy.GetObjId());
}

TYPED_TEST(ExtentCopy, ACopyHasItsOwnAttributesSharingTheOriginalsValues) {
    const int n = TestFixture::kAttrs;
    CImObj original = this->NewDecorated();
    CImObj copy = this->CopyOf(original);
    for (int i = 0; i < n; ++i) {
        CImObj value = copy.GetUserObj(this->Key(i));
        ASSERT_EQ(value.GetType(), IMOBJ_OBJ) << i;
        EXPECT_EQ(value.GetObjId(), original.GetUserObj(this->Key(i)).GetObjId()) << i;
    }
    EXPECT_EQ(this->counts.alive, n);  // shared, not copied
    copy.SetUserObj(CImObj("only-copy"), CImObj(1));
    original.SetUserObj(CImObj("only-original"), CImObj(2));
    copy.SetUserObj(this->Key(0), CImObj());  // removed from the copy alone
    EXPECT_EQ(original.GetUserObj(CImObj("only-copy")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(copy.GetUserObj(CImObj("only-original")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(original.GetUserObj(this->Key(0)).GetType(), IMOBJ_OBJ);
    EXPECT_EQ(copy.GetUserObj(this->Key(0)).GetType(), IMOBJ_NULL);
    original = CImObj();
    EXPECT_EQ(this->counts.alive, n - 1);  // the copy holds the rest
    EXPECT_EQ(copy.GetUserObj(this->Key(1)).GetType(), IMOBJ_OBJ);
    copy = CImObj();
    EXPECT_EQ(this->counts.alive, 0);
}

// Assignment copies the source's attributes over and keeps the destination's own reference
// object: the destination is still the object its reference stands for.
TYPED_TEST(ExtentCopy, AssignmentTakesTheAttributesAndKeepsItsOwnReferenceObject) {
    CImObj source = this->NewDecorated();
    CImObj dest = this->NewOriginal();
    dest.SetUserObj(CImObj("old"), NewCounting(&this->counts));
    CImObj destRef = dest.MakeRef();
    this->Body(dest) = this->Body(source);
    EXPECT_EQ(dest.MakeRef().GetObjId(), destRef.GetObjId());
    EXPECT_EQ(Ref2Obj(destRef).GetObjId(), dest.GetObjId());
    EXPECT_EQ(source.MakeRef().GetObjId(), this->ref.GetObjId());
    EXPECT_EQ(dest.GetUserObj(CImObj("old")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(this->counts.alive, TestFixture::kAttrs);  // the old attribute went
    EXPECT_EQ(dest.GetUserObj(this->Key(3)).GetObjId(), source.GetUserObj(this->Key(3)).GetObjId());
    dest.SetUserObj(CImObj("only-dest"), CImObj(1));
    EXPECT_EQ(source.GetUserObj(CImObj("only-dest")).GetType(), IMOBJ_NULL);
    this->Body(dest) = this->Body(dest);  // self-assignment changes nothing
    EXPECT_EQ(dest.GetUserObj(CImObj("only-dest")).GetInt(), 1);
    EXPECT_EQ(dest.MakeRef().GetObjId(), destRef.GetObjId());
}

// Failing allocation 1, 2, ... of a copy: the copy has all of the original's attributes or none
// of them, and the values are shared, never lost or leaked.
TYPED_TEST(ExtentCopy, AllocationFailureGivesACopyWithAllAttributesOrNone) {
    const int n = TestFixture::kAttrs;
    imtest::QuietAllocFailures quiet;
    CImObj original = this->NewDecorated();
    for (int k = 0;; ++k) {
        ASSERT_LT(k, 10000) << "the copy never got through";
        CImObj copy;
        IMOS_FailAllocAfter(k);
        try {
            copy = this->CopyOf(original);
        } catch (const std::bad_alloc&) {
            // the object itself could not be allocated
        }
        IMOS_FailAllocAfter(-1);
        int held = 0;
        for (int i = 0; i < n; ++i)
            held += copy.GetUserObj(this->Key(i)).GetType() == IMOBJ_OBJ ? 1 : 0;
        EXPECT_TRUE(held == 0 || held == n) << "k = " << k << ": " << held;
        EXPECT_EQ(this->counts.alive, n);
        if (held == n)
            break;
    }
}

TEST(Factory, AllocationFailureIsReportedAndGivesANullHandle) {
    imtest::ScopedLog log;
    IMOS_FailAllocAfter(0);
    // The failure is armed for just this call and switched off before the log is read, so nothing
    // else can run into it.
    CImObj v = ImObj_CoreLib().NewEmptyObj();
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(v.GetType(), IMOBJ_NULL);
    auto reports = log->ReportsWithText("p == NULL");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tag, "IFs");
    EXPECT_EQ(reports[0].category, "im");
    EXPECT_EQ(reports[0].a, 1);
    EXPECT_EQ(reports[0].b, 1);
    EXPECT_EQ(reports[0].file, "imobj/_imobj");
    EXPECT_EQ(reports[0].line, 520);
}

// A 0 from _Init means failure: the factory gives up the finished object and returns a null
// handle.
class RefusesInit : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(RefusesInit, CImExtent, "IMTEST")
    int _Init(IImFetch&) override { return 0; }
};

TEST(Factory, InitFailureDiscardsTheObject) {
    CImObj v = ImObj_NewObject<RefusesInit>(ImObj_GetNulFetch());
    EXPECT_EQ(v.GetType(), IMOBJ_NULL);
}

}  // namespace
