// Borrowed reads: the handle's const readers against the virtual readers, the spans of sets,
// arrays and sub-sets, the list cursor, what invalidates them, and the set walks that read their
// slots in place (against a set of another implementation, and with element code that empties
// the collection under the walk).
#include "support/asan.h"
#include "support/host_modules.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

CImObj NewArray() {
    mkparamobj args{CImObj(0), CImObj(-1), CImObj(-1)};
    return ImObj_CoreLib().NewArray(args);
}

// A volatile read of the first byte of a slot or node value (its table pointer), so that the
// sanitizer's report is the address sanitizer's, whatever checks a member call would add.
void ReadFirstByte(const CImObj* slot) {
    volatile unsigned char first = *reinterpret_cast<const volatile unsigned char*>(slot);
    (void)first;
}

// ---------------------------------------------------------------------------------------------
// The handle's const readers

// Equal, or both NaN.
bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(BorrowHandle, ConstReadersAnswerAsTheVirtualReaders) {
    CImObj uninitialised = ImObj_CoreLib().NewList();
    uninitialised.Uninit();
    struct Row {
        const char* why;
        CImObj value;
    } rows[] = {
        {"null handle", CImObj()},
        {"negative int", CImObj(-5)},
        {"int at its minimum", CImObj(INT_MIN)},
        {"uint past INT_MAX", CImObj(0xFFFFFFF0u)},
        {"float with a fraction", CImObj(-2.75f)},
        {"float past the int range saturates", CImObj(3e10f)},
        {"float NaN", CImObj(std::nanf(""))},
        {"parameter wider than 32 bits", CImObj(reinterpret_cast<void*>(~uintptr_t(0) - 7))},
        {"64-bit integer object", CImObj(-(1LL << 40))},
        {"unsigned 64-bit integer object", CImObj(~0ULL)},
        {"Double object", CImObj(-7.5)},
        {"Boolean true", ImObj_Bool(1)},
        {"string", CImObj("12")},
        {"list object", ImObj_CoreLib().NewList()},
        {"uninitialised list", uninitialised},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.why);
        const CImObj& c = row.value;
        CImObj& v = row.value;
        EXPECT_EQ(c.ReadType(), v.GetType());
        EXPECT_EQ(c.ReadExtType(), v.GetExtType());
        EXPECT_EQ(c.ReadIsNull(), v.IsNull());
        EXPECT_EQ(c.ReadInt(), v.GetInt());
        EXPECT_EQ(c.ReadUint(), v.GetUint());
        EXPECT_EQ(c.ReadULong(), v.GetULong());
        EXPECT_EQ(c.ReadULong(), v.GetParam());
        EXPECT_EQ(c.ReadUint64(), v.GetUint64());
        EXPECT_EQ(c.ReadInt64(), v.GetInt64());
        EXPECT_EQ(c.ReadBool(), v.GetBool());
        // Stored as floats first: on 32-bit x86 a returned float may carry excess precision.
        volatile float readFloat = c.ReadFloat();
        volatile float getFloat = v.GetFloat();
        EXPECT_TRUE(SameNumber(readFloat, getFloat));
        EXPECT_TRUE(SameNumber(c.ReadDouble(), v.GetDouble()));
        IImObj* held = v.GetType() == IMOBJ_OBJ ? static_cast<IImObj*>(v) : nullptr;
        EXPECT_EQ(c.ReadObj(), held);
    }
}

TEST(BorrowHandle, ReadingAnObjectLeavesItsCountAlone) {
    CImObj text("counted");
    const CImObj& c = text;
    const unsigned long before = text.GetRefCount();
    EXPECT_EQ(c.ReadExtType(), IMOBJEXT_STR);
    EXPECT_EQ(c.ReadIsNull(), 0);
    EXPECT_NE(c.ReadObj(), nullptr);
    EXPECT_EQ(text.GetRefCount(), before);
}

// ---------------------------------------------------------------------------------------------
// Spans of sets, arrays and sub-sets

// A collection holding the ints first, first + 1, ..., first + n - 1 (a sub-set views them in
// the middle of a larger set).
struct SpanKind {
    const char* name;
    std::function<CImObj(int first, int n)> make;
};

const SpanKind kSpanKinds[] = {
    {"set", [](int first, int n) {
         CImObT<IImSet> set(ImObj_CoreLib().NewSet(n));
         for (int i = 0; i < n; ++i)
             set->SetAt(i, CImObj(first + i));
         return CImObj(set);
     }},
    {"array", [](int first, int n) {
         CImObT<IImArray> array(NewArray());
         for (int i = 0; i < n; ++i)
             array->Add(CImObj(first + i));
         return CImObj(array);
     }},
    {"sub-set", [](int first, int n) {
         CImObT<IImSet> set(ImObj_CoreLib().NewSet(n + 10));
         for (int i = 0; i < n + 10; ++i)
             set->SetAt(i, CImObj(first - 5 + i));
         return CImObT<IImSet>(set)->SubSet(5, n);
     }},
};

TEST(BorrowSpan, ReadsEveryElementInOrderPastTheFirstGrowth) {
    // 1,000 elements: the array has grown many times (16, 34, 70, ...).
    for (const SpanKind& kind : kSpanKinds) {
        SCOPED_TRACE(kind.name);
        CImObT<IImSet> c(kind.make(100, 1000));
        ImSetSpan span = c->GetSpan();
        ASSERT_EQ(span.size(), 1000);
        int expected = 100;
        for (const CImObj& e : span) {
            ASSERT_EQ(e.ReadType(), IMOBJ_INT);
            ASSERT_EQ(e.ReadInt(), expected++);
        }
        EXPECT_EQ(span[999].ReadInt(), 1099);
    }
}

TEST(BorrowSpan, ANullOrUninitialisedOrEmptyCollectionLendsNothing) {
    CImObj uninitialisedArray = NewArray();
    CImObT<IImArray>(uninitialisedArray)->Add(CImObj(1));
    uninitialisedArray.Uninit();
    CImObj uninitialisedSet = ImObj_CoreLib().NewSet(20);
    uninitialisedSet.Uninit();
    struct Row {
        const char* why;
        CImObj value;
    } rows[] = {
        {"null handle: the interface's neutral body", CImObj()},
        {"a scalar", CImObj(3)},
        {"an empty array", NewArray()},
        {"an empty set", ImObj_CoreLib().NewSet(0)},
        {"an uninitialised array", uninitialisedArray},
        {"an uninitialised set", uninitialisedSet},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.why);
        ImSetSpan span = CImObT<IImSet>(row.value)->GetSpan();
        EXPECT_EQ(span.m_data, nullptr);
        EXPECT_EQ(span.size(), 0);
        EXPECT_EQ(span.begin(), span.end());
    }
}

TEST(BorrowSpan, AnArrayThatGrowsLendsItsNewStore) {
    CImObT<IImArray> array(NewArray());
    for (int i = 0; i < 16; ++i)
        array->Add(CImObj(i));
    ImSetSpan before = array->GetSpan();
    array->Add(CImObj(16));  // past the first capacity of 16: a new store
    ImSetSpan after = array->GetSpan();
    EXPECT_NE(after.m_data, before.m_data);
    ASSERT_EQ(after.size(), 17);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(after[i].ReadInt(), i);
}

TEST(BorrowSpan, ASetAtIsSeenInPlaceAndASubSetIsCutAtItsParentsEnd) {
    CImObT<IImArray> array(kSpanKinds[1].make(0, 40));
    CImObT<IImSet> view(array->SubSet(30, 10));
    ImSetSpan span = array->GetSpan();
    array->SetAt(3, CImObj("three"));
    EXPECT_EQ(span[3].ReadExtType(), IMOBJEXT_STR);  // the same slot, a new value
    EXPECT_EQ(view->GetSpan().size(), 10);
    array->SetCount(35);
    ImSetSpan cut = view->GetSpan();
    ASSERT_EQ(cut.size(), 5);  // the view still counts 10; its span stops at the parent's end
    EXPECT_EQ(cut[0].ReadInt(), 30);
    EXPECT_EQ(cut[4].ReadInt(), 34);
    array->SetCount(20);
    EXPECT_EQ(view->GetSpan().size(), 0);
}

// A removal is a change: the slot that a span read before it is given back (and poisoned).
TEST(BorrowSpanDeathTest, ASlotRemovedAfterTheSpanWasTakenIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    CImObT<IImArray> array(kSpanKinds[1].make(0, 30));  // capacity 34
    ImSetSpan span = array->GetSpan();
    array->RemoveRange(20, 10, 0);  // in place: no smaller store for 20 of 34
    ASSERT_EQ(array->GetSpan().m_data, span.m_data);
    EXPECT_DEATH(ReadFirstByte(&span[25]), "use-after-poison");
}

// ---------------------------------------------------------------------------------------------
// The list cursor

CImObT<IImList> IntList(int n) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < n; ++i)
        list->AddTail(CImObj(i), 0);
    return list;
}

TEST(BorrowCursor, YieldsEveryElementInOrderPastTheFirstChunk) {
    // 16 single blocks, then a chunk of 32, then one of 64.
    for (int n : {1, 16, 17, 49, 200}) {
        SCOPED_TRACE(n);
        CImObT<IImList> list = IntList(n);
        int expected = 0;
        for (const CImObj& e : ImListCursor(list.GetInterface())) {
            ASSERT_EQ(e.ReadType(), IMOBJ_INT);
            ASSERT_EQ(e.ReadInt(), expected++);
        }
        EXPECT_EQ(expected, n);
        ImListCursor at(list.GetInterface());
        EXPECT_EQ(at.GetPosition(), list->GetHeadPosition());
        for (int i = 0; i < n; ++i)
            ++at;
        EXPECT_EQ(at.AtEnd(), 1);
        ++at;  // an ended cursor stays ended
        EXPECT_EQ(at.AtEnd(), 1);
    }
}

TEST(BorrowCursor, ANullOrUninitialisedOrEmptyListGivesAnEndedCursor) {
    CImObj uninitialised = IntList(20);
    uninitialised.Uninit();
    struct Row {
        const char* why;
        CImObj value;
    } rows[] = {
        {"null handle: the interface's neutral body", CImObj()},
        {"an empty list", ImObj_CoreLib().NewList()},
        {"an uninitialised list", uninitialised},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.why);
        CImObT<IImList> list(row.value);
        EXPECT_EQ(ImListCursor(list.GetInterface()).AtEnd(), 1);
    }
    EXPECT_EQ(ImListCursor(nullptr).AtEnd(), 1);
    EXPECT_EQ(ImListCursor().AtEnd(), 1);
}

// Removing the node the cursor stands on is a change: the node is given back (and poisoned).
TEST(BorrowCursorDeathTest, TheNodeRemovedUnderTheCursorIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    CImObT<IImList> list = IntList(40);
    ImListCursor at(list.GetInterface());
    for (int i = 0; i < 30; ++i)  // a node of the first chunk
        ++at;
    ASSERT_EQ(at->ReadInt(), 30);
    list->RemoveAt(at.GetPosition());
    EXPECT_DEATH(ReadFirstByte(&*at), "use-after-poison");
}

// ---------------------------------------------------------------------------------------------
// The set walks over their slots

// A set of another implementation: it lends no slots, so the walks read it through GetAt.
class HostSet : public IImSet {
public:
    IMOBJ_DECLARE_CLASS(HostSet, IImSet, "IMTEST")
    int GetCount() override { return static_cast<int>(values.size()); }
    CImObj GetAt(int i) override {
        return i >= 0 && i < GetCount() ? values[static_cast<size_t>(i)] : CImObj();
    }
    std::vector<CImObj> values;
};

TEST(BorrowWalk, ASetOfAnotherImplementationComparesThroughItsGetAt) {
    CImObj mine = kSpanKinds[1].make(0, 40);
    HostSet* theirs = new CImObTReleaser<HostSet>();
    CImObj host;
    host.SetPtr(theirs, 0);
    for (int i = 0; i < 40; ++i)
        theirs->values.push_back(CImObj(i));
    EXPECT_EQ(mine.IsDataEqual(host), 1);
    theirs->values[39] = CImObj(-1);
    EXPECT_EQ(mine.IsDataEqual(host), 0);
    theirs->values[39] = CImObj(39);
    EXPECT_EQ(CImObj(mine.Copy(1)).IsDataEqual(host), 1);
}

// An element whose walk operations empty the array that holds it, which holds its only
// reference: a walk must hold it while its code runs, and read the slots again afterwards.
class Emptier : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Emptier, CImExtent, "IMTEST")
    CImObj _CopyObj(int) override { return Empty(CImObj(7)); }
    int _IsDataEqual(CImObj) override { return Empty(CImObj(1)).GetInt(); }
    CImObj _ToStr() override { return Empty(CImObj("m")); }

    IImArray* array = nullptr;  // borrowed: the array being walked
    int calls = 0;

private:
    CImObj Empty(CImObj answer) {
        if (array)
            array->SetCount(0);  // the store goes, and with it this element's last holder
        array = nullptr;
        ++calls;  // this object must still be alive here
        return answer;
    }
};

TEST(BorrowWalk, AWalkEndsSafelyWhenElementCodeEmptiesTheCollection) {
    imtest::ScopedMemProc memProc;
    struct Row {
        const char* walk;
        std::function<void(CImObj& array, CImObj& other)> run;
    } rows[] = {
        {"ToStr", [](CImObj& array, CImObj&) { array.ToStr(); }},
        {"IsDataEqual", [](CImObj& array, CImObj& other) { array.IsDataEqual(other); }},
        {"IndexOf by content",
         [](CImObj& array, CImObj&) {
             CImObj probe = ImObj_CoreLib().NewList();
             CImObT<IImSet>(array)->IndexOf(probe, 1);
         }},
        {"Copy(1)", [](CImObj& array, CImObj&) { array.Copy(1); }},
        {"FindIf",
         [](CImObj& array, CImObj&) {
             // The test asks the emptier for its text through the element it is given.
             auto test = [](CImObj e, CImObj, CImObj) { return e.ToStr().IsNull() ? 1 : 0; };
             CImObT<IImSet>(array)->FindIf(CImObj(), test, nullptr, CImObj());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.walk);
        const int n = 50, at = 20;
        CImObT<IImArray> array(NewArray());
        CImObj other = NewArray();
        Emptier* emptier = new CImObTReleaser<Emptier>();
        {
            CImObj held;
            held.SetPtr(emptier, 0);
            for (int i = 0; i < n; ++i) {
                array->Add(i == at ? held : CImObj(i));
                CImObT<IImArray>(other)->Add(i == at ? ImObj_CoreLib().NewList() : CImObj(i));
            }
        }  // the array holds the emptier's only reference
        emptier->array = array.GetInterface();
        CImObj walked = array;
        row.run(walked, other);
        EXPECT_EQ(array->GetCount(), 0);
    }
}

}  // namespace
