// Sets, arrays and sub-sets: one typed suite for the set contract run over all three, then the
// array's growth, shrink and removal rules, failed allocations, aliasing, enumeration, the
// deletion markers and the nesting limit.
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/host_modules.h"
#include "support/recording_log.h"

#include "imobj/imfunc_i.h"
#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <new>
#include <string>
#include <vector>

using imtest::Counts;
using imtest::NewCounting;

namespace {

// The length comes from the buffer handle, not from a terminator. A handle without data gives an
// empty string, so a null value and an empty text look the same here; tests that must tell them
// apart check GetType() as well.
std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.GetLength())) : std::string();
}

// The defaults give an array with no store, doubling growth and no limit on the count. A positive
// growBy switches to fixed steps, and a maxCount of 0 or more caps the array.
CImObj NewArray(int capacity = 0, int growBy = -1, int maxCount = -1) {
    mkparamobj args{CImObj(capacity), CImObj(growBy), CImObj(maxCount)};
    return ImObj_CoreLib().NewArray(args);
}

// Elements are added one by one to an array that starts without a store, so a non-empty result of
// up to 16 elements has 16 slots, not values.size().
CImObj ArrayOf(const std::vector<CImObj>& values) {
    CImObT<IImArray> a(NewArray());
    for (const CImObj& v : values)
        a->Add(v);
    return a;
}

// The elements as ints, for compact comparisons.
std::vector<int> Ints(CImObj v) {
    // An element that is not an int reads as 0, whether it is null, a text or an object. Expected
    // vectors in the tests use 0 for such places, so this does not show which of them is there.
    CImObT<IImSet> s(v);
    std::vector<int> out;
    for (int i = 0; i < s->GetCount(); ++i)
        out.push_back(s->GetAt(i).GetInt());
    return out;
}

// The capacity of an array, probed without changing it: a shallow copy has the same capacity,
// and with one allocation set to fail, elements can be added to it exactly until it would have
// to grow.
int CapacityOf(CImObj array) {
    // The copy must be made before the allocator is armed, because it needs memory itself. With 1
    // element in a store of 16, counting starts at 1, 15 inserts succeed, the next one needs a new
    // store and fails, and the answer is 16.
    CImObT<IImArray> probe(array.Copy(0));
    int count = probe->GetCount();
    IMOS_FailAllocAfter(0);
    // INT_MAX is clamped to the end, so this appends. InsertAt is used and not Add because its
    // result tells when the store is full. An array with a maximum count also stops here at that
    // maximum.
    while (probe->InsertAt(INT_MAX, CImObj(0)))
        ++count;
    // Turns the failures off again; otherwise the next allocation in the calling test would fail
    // too.
    IMOS_FailAllocAfter(-1);
    return count;
}

// ---------------------------------------------------------------------------------------------
// The set contract over sets, arrays and sub-sets

struct SetKind {
    static constexpr const char* kKind = "set";
    static CImObj Make(const std::vector<CImObj>& values) {
        // NewSet gives null for a count of 0, so the values must not be empty. Tests that need an
        // empty collection build it with ArrayKind.
        CImObT<IImSet> s(ImObj_CoreLib().NewSet(static_cast<int>(values.size())));
        for (size_t i = 0; i < values.size(); ++i)
            s->SetAt(static_cast<int>(i), values[i]);
        return s;
    }
};

struct ArrayKind {
    static constexpr const char* kKind = "array";
    static CImObj Make(const std::vector<CImObj>& values) { return ArrayOf(values); }
};

// A view of the middle of an array with one extra element on each side.
struct SubSetKind {
    // A view names itself a set even though its parent is an array.
    static constexpr const char* kKind = "set";
    static CImObj Make(const std::vector<CImObj>& values) {
        // The outer elements are guards: a view that is off by one shows -100 or -200. For {1, 2}
        // the parent is {-100, 1, 2, -200} and the view starts at 1 with count 2.
        std::vector<CImObj> all{CImObj(-100)};
        all.insert(all.end(), values.begin(), values.end());
        all.push_back(CImObj(-200));
        CImObT<IImSet> parent(ArrayOf(all));
        // The local handle to the parent ends here, so the returned view has to keep the parent
        // alive by itself. An empty list of values would give null, since a sub-set of count 0 is
        // refused.
        return parent->SubSet(1, static_cast<int>(values.size()));
    }
};

// Each test of the suite is compiled once per kind and builds its collection through Make, so an
// expectation may differ between kinds only through TypeParam. Inside a test the call needs
// this->, because the base class depends on the type.
template <class Kind>
class SetContract : public ::testing::Test {
protected:
    // Lives as long as each test, because turning a collection into text needs the memory
    // procedures.
    imtest::ScopedMemProc memProc;
    CImObj Make(const std::vector<CImObj>& values) { return Kind::Make(values); }
};

using Kinds = ::testing::Types<SetKind, ArrayKind, SubSetKind>;
TYPED_TEST_SUITE(SetContract, Kinds);

TYPED_TEST(SetContract, IdentityAndKind) {
    CImObj v = this->Make({CImObj(1), CImObj(2)});
    EXPECT_EQ(v.GetExtType(), IMOBJEXT_SET);
    EXPECT_EQ(v.IsSetType(), 1);
    EXPECT_EQ(CImObT<IImSet>(v).IsNull(), 0);
    EXPECT_EQ(CImObT<IImArray>(v).IsNull(), 0);  // sets and views answer the array interface
    EXPECT_EQ(Text(CImObT<_CImSet0>(v)->GetKindName()), TypeParam::kKind);
    EXPECT_EQ(CImObT<IImEnumAble>(v).IsNull(), 0);
    // The attribute count of the object is its element count.
    EXPECT_EQ(v.AttrCount(), 2);
}

TYPED_TEST(SetContract, IndexedAccessIsBoundsChecked) {
    CImObj v = this->Make({CImObj(1), CImObj(2), CImObj(3)});
    CImObT<IImSet> s(v);
    EXPECT_EQ(s->GetCount(), 3);
    EXPECT_EQ(s->GetAt(2).GetInt(), 3);
    // The indexes just below and just above the valid range of 0 to 2, then the two extremes,
    // where arithmetic on the index could overflow.
    for (int bad : {-1, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(s->GetAt(bad).GetType(), IMOBJ_NULL);
        s->SetAt(bad, CImObj(99));  // ignored
    }
    s->SetAt(1, CImObj("b"));
    EXPECT_EQ(Text(s->GetAt(1)), "b");
    // Proves that the four refused writes of 99 left no trace and that only index 1 changed; the
    // text "b" reads as 0.
    EXPECT_EQ(Ints(v), (std::vector<int>{1, 0, 3}));
    EXPECT_EQ(v[0].GetInt(), 1);  // attribute access goes through GetAt / SetAt
    v[2] = CImObj(30);
    EXPECT_EQ(s->GetAt(2).GetInt(), 30);
}

TYPED_TEST(SetContract, SearchByIdentityOrData) {
    CImObj a("x");
    CImObj list = ImObj_CoreLib().NewList();
    CImObT<IImList>(list)->AddTail(CImObj(1), 0);
    // The signed 5 stands before the unsigned one on purpose: a comparison that ignored the type
    // would answer 0 for the search for 5u, where 3 is expected.
    CImObj v = this->Make({CImObj(5), a, list, CImObj(5u)});
    CImObT<IImSet> s(v);
    // Has the same contents as list but is another object, which is what separates mode 0 from
    // mode 1.
    CImObj otherList = ImObj_CoreLib().NewList();
    CImObT<IImList>(otherList)->AddTail(CImObj(1), 0);
    struct Case {
        const char* why;
        CImObj value;
        int mode;
        int expected;
    } cases[] = {
        {"int matches int only", CImObj(5), 0, 0},
        {"unsigned is another value", CImObj(5u), 0, 3},
        {"strings compare by text", CImObj("x"), 0, 1},
        {"an equal list is not the same list", otherList, 0, -1},
        {"mode 1 compares data", otherList, 1, 2},
        {"absent", CImObj(6), 1, -1},
        {"a null handle is never found", CImObj(), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(s->IndexOf(c.value, c.mode), c.expected);
    }
}

TYPED_TEST(SetContract, FindIfSkipsScalarsAndReportsTheIndex) {
    CImObj v = this->Make({CImObj(1), CImObj("aa"), CImObj(), CImObj("bbb")});
    CImObT<IImSet> s(v);
    // The search passes the element first and the caller's value second. With the value 2, "aa" is
    // not longer than 2 but "bbb" is, so the match is index 3.
    auto longer = [](CImObj e, CImObj a, CImObj) { return e.GetStrLen() > a.GetInt() ? 1 : 0; };
    int where = -1;
    EXPECT_EQ(Text(s->FindIf(CImObj(2), longer, &where, CImObj())), "bbb");
    EXPECT_EQ(where, 3);
    EXPECT_EQ(s->FindIf(CImObj(5), longer, &where, CImObj()).GetType(), IMOBJ_NULL);
    // A missing callback finds nothing and must not be called.
    EXPECT_EQ(s->FindIf(CImObj(0), nullptr, &where, CImObj()).GetType(), IMOBJ_NULL);
}

TYPED_TEST(SetContract, SubSetsAreLiveViewsOnTheirRange) {
    CImObj v = this->Make({CImObj(1), CImObj(2), CImObj(3)});
    CImObT<IImSet> s(v);
    // A count of -1 means up to the end, so this view covers the parent's indexes 1 and 2. Its
    // index 1 is therefore the parent's index 2, which the write below relies on.
    CImObT<IImSet> tail(s->SubSet(1, -1));
    ASSERT_EQ(tail->GetCount(), 2);
    EXPECT_EQ(tail->GetAt(0).GetInt(), 2);
    tail->SetAt(1, CImObj(9));
    EXPECT_EQ(s->GetAt(2).GetInt(), 9);
    // A view has no store of its own to resize, so it refuses a new count.
    EXPECT_EQ(tail->SetCount(5), 0);
    // A range that does not fit is refused whole and not cut to size, unlike CopyRange. Only -1 is
    // special among the counts, so 0 and -2 are refused, and the INT_MAX pairs would overflow an
    // int if start and count were simply added.
    struct Case {
        int start, count;
    } bad[] = {{3, 1}, {1, 5}, {-1, 1}, {0, 0}, {0, -2}, {INT_MAX, 1}, {2, INT_MAX}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(s->SubSet(c.start, c.count).GetType(), IMOBJ_NULL);
    }
    // The offsets add up: 1 in tail and 1 here reach index 2 of the first collection, where 9 was
    // written.
    CImObT<IImSet> inner(tail->SubSet(1, 1));  // a view of a view
    EXPECT_EQ(inner->GetAt(0).GetInt(), 9);
}

TYPED_TEST(SetContract, CopyRangeSharesTheElements) {
    CImObj a("a");
    CImObj v = this->Make({a, CImObj("b"), CImObj("c")});
    CImObT<_CImSet0> s(v);
    // CopyRange is lenient where SubSet is strict: a negative start begins at 0, -1 runs to the
    // end, and a count that is too long is cut. From index 1 of 3 elements, a count of 100 gives
    // 2.
    CImObT<IImSet> range(s->CopyRange(-5, -1));
    ASSERT_EQ(range->GetCount(), 3);
    EXPECT_EQ(range->GetAt(0).GetObjId(), a.GetObjId());
    // The result is a plain set whatever kind it was taken from.
    EXPECT_EQ(Text(CImObT<_CImSet0>(range)->GetKindName()), "set");
    EXPECT_EQ(CImObT<IImSet>(s->CopyRange(1, 100))->GetCount(), 2);
    // A start equal to the count, or a count of 0, leaves nothing to copy, and the answer is null
    // and not an empty set.
    EXPECT_EQ(s->CopyRange(3, 1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(s->CopyRange(1, 0).GetType(), IMOBJ_NULL);
}

TYPED_TEST(SetContract, DeepCopiesCopyElementsShallowCopiesShareThem) {
    CImObj inner = ImObj_CoreLib().NewList();
    CImObT<IImList>(inner)->AddTail(CImObj(7), 0);
    // The null element checks that a copy keeps the place of an empty slot, so that later elements
    // do not move up.
    CImObj v = this->Make({CImObj(1), inner, CImObj()});
    CImObj deep = v.Copy(1);
    CImObj shallow = v.Copy(0);
    ASSERT_EQ(CImObT<IImSet>(deep)->GetCount(), 3);
    EXPECT_NE(deep.GetObjId(), v.GetObjId());
    EXPECT_NE(CImObT<IImSet>(deep)->GetAt(1).GetObjId(), inner.GetObjId());
    EXPECT_EQ(CImObT<IImSet>(deep)->GetAt(2).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObT<IImSet>(shallow)->GetAt(1).GetObjId(), inner.GetObjId());
    EXPECT_EQ(deep.IsDataEqual(v), 1);
    EXPECT_EQ(shallow.IsDataEqual(v), 1);
    // Move starts from an empty memo handle. It copies elements as a deep copy does, and the
    // source stays intact, which the comparison with v shows.
    CImObj memo;
    CImObj moved = v.Move(memo);
    EXPECT_EQ(moved.IsDataEqual(v), 1);
    EXPECT_NE(CImObT<IImSet>(moved)->GetAt(1).GetObjId(), inner.GetObjId());
}

TYPED_TEST(SetContract, AFailedMoveRunLeavesNothingBehind) {
    Counts counts;
    CImObj shared = NewCounting(&counts);
    // The shared object is reachable twice, directly and through the inner array. Only a run that
    // remembers what it has already copied can give both places the same new object.
    CImObj v = this->Make({shared, ArrayKind::Make({shared}), CImObj(3)});
    // Each round lets one more allocation succeed, so the move is broken off at every point in
    // turn until it completes. The bound of 100 keeps a move that never succeeds from looping for
    // ever.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100);
        CImObj memo;
        CImObj moved;
        IMOS_FailAllocAfter(n);
        // A failure may show as an exception or as a null result. In both cases moved stays null,
        // so one check below serves for both.
        try {
            moved = v.Move(memo);
        } catch (const std::bad_alloc&) {
        }
        IMOS_FailAllocAfter(-1);
        if (moved.IsNull()) {
            // An entry left in the memo would let a later move with the same memo return a
            // half-built copy.
            EXPECT_EQ(CImObT<IImMap>(memo)->GetCount(), 0);
            EXPECT_EQ(counts.alive, 1);  // no half-built copy of the shared object survives
            continue;
        }
        CImObT<IImSet> copy(moved);
        CImObj inner = copy->GetAt(1);
        // The two references in the copy must meet in one object, as they did in the source.
        EXPECT_EQ(CImObT<IImSet>(inner)->GetAt(0).GetObjId(), copy->GetAt(0).GetObjId());
        break;
    }
}

TYPED_TEST(SetContract, DataEqualityWalksThePairs) {
    CImObj v = this->Make({CImObj(1), CImObj("two")});
    EXPECT_EQ(v.IsDataEqual(SetKind::Make({CImObj(1), CImObj("two")})), 1);
    EXPECT_EQ(v.IsDataEqual(ArrayKind::Make({CImObj(1), CImObj("two")})), 1);
    // Elements are compared place by place, so the same values in another order are not equal.
    EXPECT_EQ(v.IsDataEqual(ArrayKind::Make({CImObj("two"), CImObj(1)})), 0);
    EXPECT_EQ(v.IsDataEqual(ArrayKind::Make({CImObj(1)})), 0);
    EXPECT_EQ(v.IsDataEqual(CImObj(1)), 0);  // the tags differ
    // Calling the object directly goes round the tag comparison made by the handle, so the element
    // walk itself has to cope with a value that is not a set. Null counts as empty here, and 2
    // elements do not equal 0.
    IImObj* p = v;
    EXPECT_EQ(p->_IsDataEqual(CImObj()), 0);
    // Built as an array for each kind, because sets and sub-sets cannot be made empty through
    // Make.
    CImObj empty = ArrayKind::Make({});
    IImObj* e = empty;
    EXPECT_EQ(e->_IsDataEqual(CImObj(5)), 1);  // a value that holds no set reads as empty
}

TYPED_TEST(SetContract, TextJoinsWithCommasByTheListRule) {
    // The results fit one rule: a comma follows a non-empty text when another element comes after
    // it. For 1, "", 2 the comma after 1 is the only one, giving "1,2"; for 1, "" that comma is
    // written before the empty text is known, giving "1,".
    struct Case {
        const char* why;
        std::vector<CImObj> values;
        const char* text;
        const char* concatenated;  // ConcatToStr joins without separators
    } cases[] = {
        {"plain join", {CImObj(1), CImObj("b"), CImObj(2.5f)}, "1,b,2.5", "1b2.5"},
        {"an empty text writes no comma", {CImObj(1), CImObj(""), CImObj(2)}, "1,2", "12"},
        {"a trailing empty text leaves the comma", {CImObj(1), CImObj("")}, "1,", "1"},
        {"null handles are skipped", {CImObj(), CImObj(-3), CImObj(4u)}, "-3,4", "-34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Text(this->Make(c.values).ToStr()), c.text);
        EXPECT_EQ(Text(ImObj_CoreLib().ConcatToStr(this->Make(c.values))), c.concatenated);
    }
}

TYPED_TEST(SetContract, PrintsAHeaderAndOneChildPerElement) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    // The sink object belongs to out, and sink only points into it, so out has to stay alive while
    // the calls are read.
    CImObj out = imtest::NewSink(&sink);
    CImObj v = this->Make({CImObj(1), CImObj("x")});
    CImObjPrintArg arg;
    arg.depth = 2;
    arg.name = "outer";
    IImObj* p = v;
    EXPECT_EQ(p->_Print(out, arg), 1);
    // One call for the header and one for each of the two elements.
    ASSERT_EQ(sink->calls.size(), 3u);
    char address[32];
    // The header shows the object id in lower-case hexadecimal, so the expected text has to be
    // built at run time.
    std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(v.GetObjId()));
    EXPECT_EQ(sink->calls[0].text,
              std::string("<") + TypeParam::kKind + "(0x" + address + ") count = 2>\n");
    // Each child is printed under its index as a name and one level deeper than the header, so
    // depth 2 becomes 3.
    EXPECT_EQ(sink->calls[1].name, "0");
    EXPECT_EQ(sink->calls[1].depth, 3);
    EXPECT_EQ(sink->calls[2].name, "1");
    // The caller's argument must come back as it was passed, because a parent printing several
    // children uses it again.
    EXPECT_EQ(arg.depth, 2);
    EXPECT_STREQ(arg.name, "outer");
}

TYPED_TEST(SetContract, EnumerationByIndex) {
    CImObj v = this->Make({CImObj(1), CImObj(2), CImObj(3)});
    CImObT<IImEnum> e(CImObT<IImEnumAble>(v)->NewEnum());
    IImFetch& none = ImObj_GetNulFetch();
    ASSERT_EQ(e.IsNull(), 0);
    EXPECT_EQ(e->GetPos(none).GetInt(), 0);
    EXPECT_EQ(e->IsEnd(none), 0);
    EXPECT_EQ(e->GetCount(none), 3);
    // Taken at position 0, before the loop moves e; its position is checked again afterwards to
    // show that the two advance independently.
    CImObT<IImEnum> clone(e->Clone(none));
    int sum = 0;
    for (; !e->IsEnd(none); e->Next(none))
        sum += e->GetCurrent(none).GetInt();
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(e->GetPos(none).GetInt(), 3);
    // A step past the end is ignored: the position stays at the count, 3, and does not run on.
    e->Next(none);
    EXPECT_EQ(e->GetPos(none).GetInt(), 3);
    EXPECT_EQ(clone->GetPos(none).GetInt(), 0);
    EXPECT_EQ(e->Reset(none), 0);
    EXPECT_EQ(e->GetCurrent(none).GetInt(), 1);
    EXPECT_EQ(Text(ImObj_CoreLib().ConcatToStr(v)), "123");
}

TYPED_TEST(SetContract, ElementsAreReleasedExactlyOnce) {
    Counts counts;
    {
        CImObj v = this->Make({NewCounting(&counts), NewCounting(&counts)});
        // This handle is a second reference, so overwriting slot 0 releases only the slot's share
        // and the object lives until the end of the block.
        CImObj held = CImObT<IImSet>(v)->GetAt(0);
        CImObT<IImSet>(v)->SetAt(0, CImObj(1));
        EXPECT_EQ(counts.alive, 2);  // still held here
        // Slot 1 held the sole reference to the second object, so it is destroyed at once and only
        // the held one remains.
        CImObT<IImSet>(v)->SetAt(1, CImObj(2));
        EXPECT_EQ(counts.alive, 1);
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 2);
}

TYPED_TEST(SetContract, WithoutMemoryProceduresTextIsNull) {
    CImObj v = this->Make({CImObj(1)});
    // The collection is built first, so only the text conversion runs without the procedures.
    g_moduleMgr->SetModule(IMMODULE_MEMPROC, nullptr);
    EXPECT_EQ(v.ToStr().GetType(), IMOBJ_NULL);
    // Put back before the fixture ends, so that later code in this process finds the procedures
    // again.
    ImKit_InstallMemProc();
}

// ---------------------------------------------------------------------------------------------
// Sets

TEST(Set, SetCountDropsTheContents) {
    CImObT<IImSet> s(ImObj_CoreLib().NewSet(2));
    s->SetAt(0, CImObj(1));
    // Unlike an array, a set does not carry its elements over to the new size: the three slots
    // start out null.
    EXPECT_EQ(s->SetCount(3), 1);
    EXPECT_EQ(s->GetCount(), 3);
    EXPECT_EQ(s->GetAt(0).GetType(), IMOBJ_NULL);
    // A count of 0 does empty the set, although the result is 0 as for a failure. Callers have to
    // look at GetCount() to tell the two apart.
    EXPECT_EQ(s->SetCount(0), 0);
    EXPECT_EQ(s->GetCount(), 0);
    EXPECT_EQ(s->SetCount(-4), 0);
    EXPECT_EQ(ImObj_CoreLib().NewSet(0).GetType(), IMOBJ_NULL);
    EXPECT_EQ(ImObj_CoreLib().NewSet(-1).GetType(), IMOBJ_NULL);
}

TEST(Set, CountsWhoseBlockWouldOverflowFailAndKeepTheContents) {
    CImObT<IImSet> s(ImObj_CoreLib().NewSet(1));
    s->SetAt(0, CImObj(5));
    EXPECT_EQ(s->SetCount(INT_MAX), 0);
    // The smallest count whose size in bytes no longer fits 32 bits. If a handle took 8 bytes,
    // this would be 536870912 slots, and 536870912 * 8 is 4294967296, which wraps to 0.
    EXPECT_EQ(s->SetCount(static_cast<int>(UINT32_MAX / sizeof(CImObj)) + 1), 0);
    EXPECT_EQ(s->GetCount(), 1);
    EXPECT_EQ(s->GetAt(0).GetInt(), 5);
    // SetCount normally drops the contents, so they survive a failure only if the new block is
    // obtained before the old one is given up.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(s->SetCount(4), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(s->GetAt(0).GetInt(), 5);
}

TEST(Set, CopiesOfAnEmptySetAreEmptySets) {
    CImObT<IImSet> s(ImObj_CoreLib().NewSet(1));
    // The way to an empty set, since NewSet(0) gives null. Copies and moves have to keep the
    // difference between an empty set and no set.
    s->SetCount(0);
    for (int deep : {0, 1}) {
        CImObj copy = s.Copy(deep);
        ASSERT_EQ(copy.IsSetType(), 1);
        EXPECT_EQ(CImObT<IImSet>(copy)->GetCount(), 0);
    }
    CImObj memo;
    EXPECT_EQ(s.Move(memo).IsSetType(), 1);
}

TEST(Set, ASetHoldingItselfCopiesToASetHoldingItsCopy) {
    CImObT<IImSet> s(ImObj_CoreLib().NewSet(2));
    s->SetAt(0, CImObj(1));
    s->SetAt(1, s);
    CImObT<IImSet> copy(s.Copy(1));
    ASSERT_EQ(copy->GetCount(), 2);
    // The inner reference must lead to the copy itself. Leading to the source would tie the two
    // together, and copying again would never end.
    EXPECT_EQ(copy->GetAt(1).GetObjId(), copy.GetObjId());
    // A set that holds itself keeps its own reference count above zero, so dropping the last
    // outside handle would not release it.
    copy->SetAt(1, CImObj());  // break the cycles
    s->SetAt(1, CImObj());
}

// ---------------------------------------------------------------------------------------------
// Arrays

TEST(Array, CreationArguments) {
    EXPECT_EQ(CapacityOf(NewArray(0)), 0);
    EXPECT_EQ(CapacityOf(NewArray(5)), 5);
    EXPECT_EQ(CapacityOf(NewArray(-3)), 0);  // negative counts as 0
    mkparamobj one(CImObj(2));
    CImObT<IImArray> a(ImObj_CoreLib().NewArray(one));  // missing growth arguments: doubling
    EXPECT_EQ(a->GetCount(), 0);
    EXPECT_EQ(CapacityOf(a), 2);
    for (int i = 0; i < 3; ++i)
        a->Add(CImObj(i));
    // The third element no longer fits 2 slots. Twice the needed count would be 6, but growth does
    // not go below 16.
    EXPECT_EQ(CapacityOf(a), 16);
    EXPECT_EQ(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()).IsSetType(), 1);
    mkparamobj huge(CImObj(INT_MAX));
    EXPECT_EQ(ImObj_CoreLib().NewArray(huge).GetType(), IMOBJ_NULL);
}

TEST(Array, GrowthDoublesFromSixteenOrStepsOrStopsAtTheLimit) {
    CImObT<IImArray> a(NewArray(0));
    a->Add(CImObj(0));
    EXPECT_EQ(CapacityOf(a), 16);
    for (int i = 1; i < 17; ++i)
        a->Add(CImObj(i));
    // Growth doubles the count needed and not the old capacity: the 17th element asks for 2 * 17 =
    // 34 slots.
    EXPECT_EQ(CapacityOf(a), 34);

    CImObT<IImArray> stepped(NewArray(16, 10));
    for (int i = 0; i < 17; ++i)
        stepped->Add(CImObj(i));
    // With a step, the new capacity is the count needed plus the step: 17 + 10 = 27.
    EXPECT_EQ(CapacityOf(stepped), 27);

    CImObT<IImArray> limited(NewArray(0, -1, 20));
    for (int i = 0; i < 20; ++i)
        limited->Add(CImObj(i));
    // The 17th element would ask for 34 slots, but the maximum count of 20 cuts the store to 20.
    EXPECT_EQ(CapacityOf(limited), 20);
    // Opened after the probe above, whose refused insert must not be counted among the reports.
    imtest::ScopedLog log;
    EXPECT_EQ(limited->InsertAt(3, CImObj(99)), 0);
    EXPECT_EQ(limited->GetCount(), 20);
    EXPECT_EQ(log->ReportsWithText("!MakeSpace( iIndex , 1 )").size(), 1u);
    // The limit is read at each growth, so raising it lets the same full array take another
    // element.
    limited->SetMaxCount(25);
    EXPECT_EQ(limited->InsertAt(3, CImObj(99)), 1);
}

// The array holds its slot block itself: making one with a start capacity takes the object and
// the block, and each change of store (growing, shrinking, the store of a copy) takes one block
// more, with no store object around it.
TEST(Array, EachStoreIsOneAllocation) {
    auto filled = [](int capacity, int count) {
        CImObT<IImArray> a(NewArray(capacity));
        for (int i = 0; i < count; ++i)
            a->Add(CImObj(i));
        return a;
    };
    // The allocator is armed to grant exactly the stated number of requests and refuse the next,
    // so finishing proves that the operation needs no more than that.
    struct Case {
        const char* why;
        std::function<CImObT<IImArray>()> before;  // made before the allocator is armed
        std::function<bool(CImObT<IImArray>&)> run;
        int requests;
    };
    // Built here and not in the case, so that making the arguments does not use up one of the
    // counted requests.
    mkparamobj capacity40{CImObj(40), CImObj(-1), CImObj(-1)};
    const Case cases[] = {
        {"created with a start capacity", [] { return CImObT<IImArray>(); },
         [&](CImObT<IImArray>& a) {
             a = ImObj_CoreLib().NewArray(capacity40);
             return a.IsNotNull() != 0;
         },
         2},
        {"growing a full store of 16", [&] { return filled(0, 16); },
         [](CImObT<IImArray>& a) { return a->InsertAt(5, CImObj(1)) == 1; }, 1},
        {"reserving exactly", [&] { return filled(0, 20); },
         [](CImObT<IImArray>& a) { return a->Reserve(100) == 1; }, 1},
        {"a shallow copy of 40 slots", [&] { return filled(40, 30); },
         [](CImObT<IImArray>& a) {
             a = a.Copy(0);
             return a.IsNotNull() != 0 && a->GetCount() == 30;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObT<IImArray> a = c.before();
        IMOS_FailAllocAfter(c.requests);
        bool done = c.run(a);
        IMOS_FailAllocAfter(-1);
        EXPECT_TRUE(done);
    }
    // Shrinking into a smaller store (which falls back to compacting in place) with one request.
    CImObT<IImArray> a = filled(0, 35);  // 35 of 70
    // 18 * 4 = 72 is more than 70, so the store stays and the next removal is the one that crosses
    // the limit.
    a->RemoveRange(18, -1, 0);           // 18 of 70: kept
    IMOS_FailAllocAfter(1);
    a->RemoveRange(0, 1, 0);  // 17 of 70: a quarter or less, to 34
    IMOS_FailAllocAfter(-1);
    // 34 is twice the 17 elements left. Had the one request not been enough, compacting in place
    // would have kept all 70 slots, so the capacity shows which way was taken.
    EXPECT_EQ(CapacityOf(a), 34);
}

// Growth moves the elements to the new store: each object keeps its one reference and its
// place, whether the new element opens the gap at the front, in the middle or at the end.
TEST(Array, GrowthMovesObjectsWithoutCopyingThem) {
    Counts counts;
    {
        CImObT<IImArray> a(NewArray(0));
        std::vector<CImObj> order;  // the expected contents, by identity
        for (int i = 0; i < 300; ++i) {
            // Every third element is a plain int, which leaves 200 counted objects among the 300.
            CImObj v = i % 3 ? NewCounting(&counts) : CImObj(i);
            // The insert position cycles through front, middle, end and end, so growths happen
            // with gaps in different places.
            int at = i % 4 == 0 ? 0 : (i % 4 == 1 ? a->GetCount() / 2 : a->GetCount());
            ASSERT_EQ(a->InsertAt(at, v), 1);
            order.insert(order.begin() + at, v);
        }
        ASSERT_EQ(a->GetCount(), 300);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(a->GetAt(i).IsEqual(order[static_cast<size_t>(i)]), 1) << i;
        // Leaves the array as the only holder. A reference lost during a growth would now show as
        // fewer than 200 alive, and an extra one as objects left over after the block.
        order.clear();
        EXPECT_EQ(counts.alive, 200);
        EXPECT_EQ(counts.destroyed, 0);
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 200);
}

// Every way an element arrives by value moves the argument's reference into its slot: one
// count per element, held by the array alone, past several growths.
TEST(Array, ElementsStoredByValueKeepOneCount) {
    // Each way hides its call behind one signature, so the same loop and the same counts serve for
    // all of them.
    struct Way {
        const char* name;
        std::function<void(IImArray*, CImObj)> store;
    };
    const Way ways[] = {
        {"Add", [](IImArray* a, CImObj v) { a->Add(v); }},
        {"AddFront", [](IImArray* a, CImObj v) { a->AddFront(v); }},
        {"InsertAt middle",
         [](IImArray* a, CImObj v) { ASSERT_EQ(a->InsertAt(a->GetCount() / 2, v), 1); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Counts counts;
        {
            CImObT<IImArray> a(NewArray(0));
            for (int i = 0; i < 100; ++i)
                way.store(a.GetInterface(), NewCounting(&counts));
            ASSERT_EQ(a->GetCount(), 100);
            // The stores run 16, 34, 70 and 142 for 100 elements. The probe's copy adds a
            // reference to each object while it exists, but it is gone before the counts are read.
            ASSERT_GT(CapacityOf(a), 34);  // grown past the first two stores
            EXPECT_EQ(counts.alive, 100);
            // The loop must bind by reference: a copied handle would itself raise each count to 2.
            for (const CImObj& e : a->GetSpan())
                ASSERT_EQ(e.ReadObj()->GetRefCount(), 1);
        }
        EXPECT_EQ(counts.alive, 0);
        EXPECT_EQ(counts.destroyed, 100);
    }
}

TEST(Array, InsertionClampsItsIndex) {
    CImObT<IImArray> a(ArrayOf({CImObj(1), CImObj(2)}));
    EXPECT_EQ(a->InsertAt(-5, CImObj(0)), 1);
    EXPECT_EQ(a->InsertAt(100, CImObj(3)), 1);
    a->AddFront(CImObj(-1));
    EXPECT_EQ(Ints(a), (std::vector<int>{-1, 0, 1, 2, 3}));
    // Opens two null slots in front of the element at index 1, so the 0 that stood there moves to
    // index 3.
    EXPECT_EQ(a->MakeSpace(1, 2, 0), 1);
    EXPECT_EQ(a->GetAt(1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(a->GetAt(3).GetInt(), 0);
    EXPECT_EQ(a->MakeSpace(0, 0, 0), 0);
    EXPECT_EQ(a->MakeSpace(0, -1, 0), 0);
    EXPECT_EQ(a->MakeSpace(0, INT_MAX, 0), 0);  // more than any store holds
    EXPECT_EQ(a->GetCount(), 7);
}

TEST(Array, ReserveAllocatesExactly) {
    CImObT<IImArray> a(NewArray(0));
    EXPECT_EQ(a->Reserve(50), 1);
    EXPECT_EQ(a->GetCount(), 0);
    EXPECT_EQ(CapacityOf(a), 50);
    // A smaller or negative request succeeds without doing anything; Reserve never shrinks the
    // store.
    EXPECT_EQ(a->Reserve(10), 1);
    EXPECT_EQ(a->Reserve(-1), 1);
    EXPECT_EQ(a->Reserve(INT_MAX), 0);
    EXPECT_EQ(CapacityOf(a), 50);
}

TEST(Array, SetCountCutsOrPads) {
    CImObT<IImArray> a(ArrayOf({CImObj(1), CImObj(2), CImObj(3)}));
    EXPECT_EQ(a->SetCount(5), 1);
    EXPECT_EQ(a->GetCount(), 5);
    EXPECT_EQ(a->GetAt(4).GetType(), IMOBJ_NULL);
    EXPECT_EQ(a->SetCount(2), 1);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(a->SetCount(2), 1);
    EXPECT_EQ(a->SetCount(-1), 0);
    // Unlike cutting to a smaller count, a count of 0 also gives up the store, which the capacity
    // of 0 shows. The array stays usable and allocates again on the next Add.
    EXPECT_EQ(a->SetCount(0), 1);
    EXPECT_EQ(a->GetCount(), 0);
    EXPECT_EQ(CapacityOf(a), 0);
    a->Add(CImObj(8));
    EXPECT_EQ(Ints(a), (std::vector<int>{8}));
}

TEST(Array, RemoveRange) {
    imtest::ScopedLog log;
    CImObj b("b");
    CImObT<IImArray> a(ArrayOf({CImObj("a"), b, CImObj("c")}));
    // A count of -1 means up to the end, and the nonzero last argument asks for the removed
    // elements. They are handed over as the same objects, not as copies.
    CImObT<IImSet> removed(a->RemoveRange(1, -1, 1));
    ASSERT_EQ(removed->GetCount(), 2);
    EXPECT_EQ(removed->GetAt(0).GetObjId(), b.GetObjId());
    EXPECT_EQ(a->GetCount(), 1);
    EXPECT_EQ(a->RemoveRange(5, 1, 0).GetType(), IMOBJ_NULL);
    EXPECT_EQ(log->ReportsWithText("iIndex < 0 || iIndex >= m_arrayCount").size(), 1u);
    EXPECT_EQ(a->RemoveRange(-1, 1, 0).GetType(), IMOBJ_NULL);
    EXPECT_EQ(a->RemoveRange(0, -2, 1).GetType(), IMOBJ_NULL);  // other negative counts
    EXPECT_EQ(a->RemoveRange(0, 0, 1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(a->GetCount(), 1);
    // The result has two shapes: a set for several elements, the bare element for one. A caller
    // that expects a set must handle the second.
    EXPECT_EQ(Text(a->RemoveRange(0, 1, 1)), "a");  // one element comes back by itself
    EXPECT_EQ(a->GetCount(), 0);

    CImObT<IImArray> d(ArrayOf({CImObj(1), CImObj(2), CImObj(3), CImObj(2)}));
    // Only the first match goes, so the 2 at the end stays.
    d->Remove(CImObj(2));
    EXPECT_EQ(Ints(d), (std::vector<int>{1, 3, 2}));
    d->Remove(CImObj(2u));  // not equal: an unsigned 2
    EXPECT_EQ(d->GetCount(), 3);
}

TEST(Array, ShrinksOnlyWhenAQuarterOrLessIsUsed) {
    CImObT<IImArray> a(NewArray(0));
    a->Reserve(128);
    for (int i = 0; i < 100; ++i)
        a->Add(CImObj(i));
    // Leaves 10 of 128 slots in use, well under a quarter, so the store shrinks to 2 * 10 = 20.
    a->RemoveRange(10, 90, 0);
    EXPECT_EQ(CapacityOf(a), 20);
    EXPECT_EQ(Ints(a).back(), 9);

    CImObT<IImArray> b(NewArray(64));
    for (int i = 0; i < 18; ++i)
        b->Add(CImObj(i));
    b->RemoveRange(0, 1, 0);
    // The test is count * 4 against capacity: 17 * 4 = 68 is above 64, while 16 * 4 = 64 after the
    // next removal is not.
    EXPECT_EQ(CapacityOf(b), 64);  // 17 of 64 used: more than a quarter, kept
    b->RemoveRange(0, 1, 0);
    EXPECT_EQ(CapacityOf(b), 32);  // a quarter: twice the count

    CImObT<IImArray> stepped(NewArray(100, 10));
    for (int i = 0; i < 80; ++i)
        stepped->Add(CImObj(i));
    stepped->RemoveRange(0, 70, 0);
    // 10 of 100 are left. Twice the count and the count plus the step both come to 20, so this
    // case does not tell the two rules apart.
    EXPECT_EQ(CapacityOf(stepped), 20);
}

TEST(Array, RemoveIndexesInOnePass) {
    CImObT<IImArray> a(ArrayOf({CImObj("a"), CImObj("b"), CImObj("c"), CImObj("d")}));
    // The indexes refer to the array as it is before the call. Removing them one after another
    // would take "a" and then "d", since "d" has moved to index 2 by then.
    a->RemoveIndexes(ArrayOf({CImObj(0), CImObj(2)}));
    ASSERT_EQ(a->GetCount(), 2);
    EXPECT_EQ(Text(a->GetAt(0)), "b");
    EXPECT_EQ(Text(a->GetAt(1)), "d");
    CImObj list = ImObj_CoreLib().NewList();
    CImObT<IImList>(list)->AddTail(CImObj(1), 0);
    a->RemoveIndexes(list);  // any enumerable collection of integers
    EXPECT_EQ(a->GetCount(), 1);
    a->RemoveIndexes(CImObj(0));  // not enumerable: nothing
    EXPECT_EQ(a->GetCount(), 1);
}

TEST(Array, RemoveIndexesRefusesABadListWhole) {
    struct Case {
        const char* why;
        // Two of the lists begin with a valid index, so the array stays whole only if the complete
        // list is checked before anything is removed.
        std::vector<CImObj> indexes;
    } cases[] = {
        {"out of range", {CImObj(1), CImObj(4)}},
        {"negative", {CImObj(-1)}},
        {"repeated", {CImObj(2), CImObj(2)}},
        {"not an integer", {CImObj(1), CImObj("2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        imtest::ScopedLog log;
        CImObT<IImArray> a(ArrayOf({CImObj(0), CImObj(1), CImObj(2), CImObj(3)}));
        a->RemoveIndexes(ArrayOf(c.indexes));
        EXPECT_EQ(Ints(a), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(log->Reports().size(), 1u);
    }
}

TEST(Array, RemoveIndexesShrinksTheStoreAndReleasesTheRemoved) {
    Counts counts;
    CImObT<IImArray> a(NewArray(0));
    for (int i = 0; i < 40; ++i)
        a->Add(i % 10 == 0 ? NewCounting(&counts) : CImObj(i));
    std::vector<CImObj> indexes;
    for (int i = 0; i < 35; ++i)
        indexes.push_back(CImObj(i));
    a->RemoveIndexes(ArrayOf(indexes));
    EXPECT_EQ(Ints(a), (std::vector<int>{35, 36, 37, 38, 39}));
    // The store had grown to 70 slots. Twice the 5 elements left would be 10, which is raised to
    // the smallest growth size of 16.
    EXPECT_EQ(CapacityOf(a), 16);
    EXPECT_EQ(counts.alive, 0);
}

TEST(Array, CopiesKeepCapacityAndSettings) {
    CImObT<IImArray> a(NewArray(40, 5, 45));
    a->Add(CImObj(1));
    CImObT<IImArray> copy(a.Copy(1));
    EXPECT_EQ(Ints(copy), (std::vector<int>{1}));
    EXPECT_EQ(CapacityOf(copy), 40);
    // These bring the count to 45. The store grows once at the 41st element, where 41 + 5 = 46 is
    // cut to the limit of 45.
    for (int i = 0; i < 44; ++i)
        copy->Add(CImObj(i));
    EXPECT_EQ(copy->GetCount(), 45);
    EXPECT_EQ(copy->InsertAt(0, CImObj(0)), 0);  // the limit came along
    CImObT<IImArray> empty(NewArray(0));
    for (int deep : {0, 1}) {
        // Without any store to copy, the result must still be an array, not null and not a plain
        // set.
        CImObj c = empty.Copy(deep);
        EXPECT_EQ(Text(CImObT<_CImSet0>(c)->GetKindName()), "array");
    }
    CImObj memo;
    EXPECT_EQ(Text(CImObT<_CImSet0>(empty.Move(memo))->GetKindName()), "array");
}

TEST(Array, InsertAllOfListsSetsAndItself) {
    CImObT<IImArray> a(ArrayOf({CImObj(1), CImObj(2), CImObj(3)}));
    // The source is the target, so it has to be read as it was before the gap opened: 1, then 1 2
    // 3, then 2 3.
    EXPECT_EQ(a->InsertAll(1, a), 1);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 1, 2, 3, 2, 3}));
    // The source is a view into the array that grows and moves its elements during the call. Index
    // 100 is clamped to the end.
    EXPECT_EQ(a->InsertAll(100, a->SubSet(4, 2)), 1);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 1, 2, 3, 2, 3, 2, 3}));
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    list->AddTail(CImObj(7), 0);
    list->AddTail(CImObj(8), 0);
    EXPECT_EQ(a->InsertAll(0, list), 1);
    EXPECT_EQ(a->GetAt(1).GetInt(), 8);
    // A source with no elements and a value that is no collection both give 0 and leave the array
    // unchanged.
    EXPECT_EQ(a->InsertAll(0, ImObj_CoreLib().NewList()), 0);
    EXPECT_EQ(a->InsertAll(0, CImObj(5)), 0);
    EXPECT_EQ(a->GetCount(), 10);

    imtest::ScopedLog log;
    CImObT<IImArray> full(NewArray(0, -1, 2));
    // Two elements fill the limit of 2 exactly. The two calls after it, one from a list and one
    // from an array, are refused with one report each and add no part of the source.
    EXPECT_EQ(full->InsertAll(0, list), 1);
    EXPECT_EQ(full->InsertAll(0, list), 0);
    EXPECT_EQ(full->InsertAll(0, a), 0);
    EXPECT_EQ(log->ReportsWithText("!MakeSpace( iIndex , addCount )").size(), 2u);
    EXPECT_EQ(full->GetCount(), 2);
}

TEST(Array, ArrayHoldingItselfCopiesAndViewsEnd) {
    CImObT<IImArray> a(ArrayOf({CImObj(1)}));
    a->Add(a);
    CImObT<IImArray> copy(a.Copy(1));
    ASSERT_EQ(copy->GetCount(), 2);
    EXPECT_EQ(copy->GetAt(1).GetObjId(), copy.GetObjId());
    CImObj memo;
    CImObT<IImArray> moved(a.Move(memo));
    ASSERT_EQ(moved->GetCount(), 2);
    EXPECT_EQ(moved->GetAt(1).GetObjId(), moved.GetObjId());
    // Views of it: a sub-set copied deep materialises a plain set holding the copy.
    CImObT<IImSet> view(a->SubSet(0, 2));
    CImObj viewCopy = view.Copy(1);
    EXPECT_EQ(Text(CImObT<_CImSet0>(viewCopy)->GetKindName()), "set");
    CImObT<IImArray> copied(CImObT<IImSet>(viewCopy)->GetAt(1));
    EXPECT_EQ(copied->GetCount(), 2);
    EXPECT_EQ(copied->GetAt(1).GetObjId(), copied.GetObjId());
    // Each of these arrays holds a reference to itself and would never be released without this.
    for (CImObT<IImArray>* cyclic : {&a, &copy, &moved, &copied})
        (*cyclic)->SetCount(0);  // break the cycles
}

TEST(Array, FailedAllocationsLeaveTheArrayAsItWas) {
    Counts counts;
    CImObT<IImArray> a(NewArray(0));
    for (int i = 0; i < 20; ++i)
        a->Add(i % 4 == 0 ? NewCounting(&counts) : CImObj(i));
    // The counted objects read as 0 here, so this compares positions and ints; losing an object is
    // caught by the live count instead.
    const std::vector<int> before = Ints(a);
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < 40; ++i)
        list->AddTail(NewCounting(&counts), 0);
    // An operation tells success through its result. An empty after list means that the contents
    // are not compared once it succeeds.
    struct Op {
        const char* why;
        std::function<bool()> run;
        std::vector<int> after;
    };
    std::vector<int> all40 = before;
    // The 40 inserted objects read as 0, hence 40 zeros at index 3.
    all40.insert(all40.begin() + 3, 40, 0);
    const Op ops[] = {
        {"InsertAll from a list", [&] { return a->InsertAll(3, list) == 1; }, all40},
        {"Reserve", [&] { return a->Reserve(200) == 1; }, before},
        {"SetCount growing", [&] { return a->SetCount(90) == 1; }, {}},
        {"RemoveRange keeping the removed",
         [&] { return a->RemoveRange(2, 5, 1).GetType() != IMOBJ_NULL; },
         {}},
        {"deep copy", [&] { return a.Copy(1).GetType() != IMOBJ_NULL; }, before},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.why);
        CImObT<IImArray> saved(a.Copy(0));
        // Grants one more allocation per round, so the operation fails at each of its requests in
        // turn before it succeeds.
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 200);
            // Taken anew in each round, right before arming, so that a leak shows in the very
            // round that caused it.
            int alive = counts.alive;
            IMOS_FailAllocAfter(n);
            bool done = op.run();
            IMOS_FailAllocAfter(-1);
            if (done)
                break;
            EXPECT_EQ(Ints(a), before);
            EXPECT_EQ(counts.alive, alive);
        }
        if (!op.after.empty()) {
            EXPECT_EQ(Ints(a), op.after);
        }
        // The operations capture a by reference, so they work on this replacement. The counted
        // objects are shared with saved and stay alive.
        a = saved.Copy(0);  // back to the starting elements for the next operation
        a->SetMaxCount(-1);
    }
}

TEST(Array, NullArrayReportsAndAnswersNeutrally) {
    imtest::ScopedLog log;
    CImObT<IImArray> a(ArrayOf({CImObj(1)}));
    CImObj keep = a;
    // Both handles refer to the same object, so a sees the null array as well.
    keep.Uninit();
    EXPECT_EQ(a->GetCount(), 0);
    EXPECT_EQ(keep.AttrCount(), 0);
    EXPECT_EQ(CImObT<IImArray>(keep)->InsertAt(0, CImObj(1)), 0);  // the prototype answers
    EXPECT_EQ(keep.Copy(1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(keep.ToStr().GetType(), IMOBJ_NULL);
    IImObj* p = keep;
    // The handle conversion above swaps a null array for the prototype. The direct query reaches
    // the real object, whose own null checks are what the reports below count.
    auto* raw = static_cast<IImArray*>(p->_Query(IImArray::ClassId()));  // the object itself
    EXPECT_EQ(raw->InsertAt(0, CImObj(1)), 0);
    EXPECT_EQ(raw->GetCount(), 0);
    p->_AttrGet(CImObj(0));  // GetAt of a null array
    CImObjPrintArg arg;
    EXPECT_EQ(p->_Print(CImObj(), arg), 1);
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].file, "imobj/imset");
    // These positions are tied to the source of the sets and have to follow when code above those
    // checks moves. The reports come in the order of the calls; GetCount answers 0 without one.
    EXPECT_EQ(reports[0].line, 559);  // InsertAt
    EXPECT_EQ(reports[1].line, 480);  // GetAt
    EXPECT_EQ(reports[2].line, 63);   // printing
}

TEST(Array, PrototypesAnswerNeutrally) {
    // Handles that hold no array reach the interface prototypes, which store nothing.
    for (CImObj v : {CImObj(), CImObj(5), CImObj("text")}) {
        CImObT<IImArray> a(v);
        a->Add(CImObj(1));
        // The prototype must not keep the element added just above, or it would appear through
        // every other handle that holds no array.
        EXPECT_EQ(a->GetCount(), 0);
        EXPECT_EQ(a->InsertAt(0, CImObj(1)), 0);
        EXPECT_EQ(a->MakeSpace(0, 4, 0), 0);
        EXPECT_EQ(a->RemoveRange(0, 1, 1).GetType(), IMOBJ_NULL);
        EXPECT_EQ(a->IndexOf(CImObj(1), 0), -1);
        EXPECT_EQ(a->SubSet(0, 1).GetType(), IMOBJ_NULL);
        EXPECT_EQ(CImObT<IImEnumAble>(v)->NewEnum().GetType(), IMOBJ_NULL);
        EXPECT_EQ(CImObT<_CImSet0>(v)->CopyRange(0, 1).GetType(), IMOBJ_NULL);
    }
}

TEST(SubSet, ReadsPastAShrunkParentGiveNull) {
    CImObT<IImArray> a(ArrayOf({CImObj(1), CImObj(2), CImObj(3)}));
    CImObT<IImSet> view(a->SubSet(0, 2));
    a->SetCount(1);
    // The view keeps the count it was made with. Each access goes to the parent, which does the
    // bounds check, so index 1 reads as null and a write to it is dropped.
    EXPECT_EQ(view->GetCount(), 2);
    EXPECT_EQ(view->GetAt(1).GetType(), IMOBJ_NULL);
    view->SetAt(1, CImObj(5));
    EXPECT_EQ(a->GetCount(), 1);
    CImObj shallow = view.Copy(0);  // another view of the same range
    EXPECT_EQ(Text(CImObT<_CImSet0>(shallow)->GetKindName()), "set");
    EXPECT_EQ(CImObT<IImSet>(shallow)->GetCount(), 2);
    // A view answers the array interface, so the call is possible, but it refuses to insert and
    // returns 0.
    EXPECT_EQ(CImObT<IImArray>(view)->InsertAt(0, CImObj(1)), 0);  // views do not grow
}

TEST(SetEnum, EmptyCollectionsGiveNoEnumerator) {
    EXPECT_EQ(CImObT<IImEnumAble>(NewArray())->NewEnum().GetType(), IMOBJ_NULL);
    CImObT<IImArray> a(ArrayOf({CImObj(1)}));
    CImObT<IImEnum> e(CImObT<IImEnumAble>(a)->NewEnum());
    // The enumerator was made when there was one element. It stores only a position, so it still
    // reaches the second and n becomes 2.
    a->Add(CImObj(2));  // index based: follows the owner's count
    int n = 0;
    for (; !e->IsEnd(ImObj_GetNulFetch()); e->Next(ImObj_GetNulFetch()))
        ++n;
    EXPECT_EQ(n, 2);
}

// ---------------------------------------------------------------------------------------------
// Nesting

// An array nested depth levels deep, each holding the next and an int.
CImObj NestedArrays(int depth) {
    // Built from the outside inwards with a loop, so the building itself needs no deep stack. A
    // depth of 3 gives {0, {1, {2}}}.
    CImObj head = ArrayOf({CImObj(0)});
    CImObj cur = head;
    for (int i = 1; i < depth; ++i) {
        CImObj next = ArrayOf({CImObj(i)});
        // The next array is added first and filled in the following round. That works because the
        // handle refers to the same array as the element just stored.
        CImObT<IImArray>(cur)->Add(next);
        cur = next;
    }
    return head;
}

TEST(SetNesting, WalksStopAtTheLimitWithOneReport) {
    imtest::ScopedMemProc memProc;
    imtest::ScopedHostModules modules;
    // 200 levels more than a walk may follow, so each walk below has to stop early.
    CImObj deep = NestedArrays(IMOBJ_MAX_DEPTH + 200);
    CImObj other = NestedArrays(IMOBJ_MAX_DEPTH + 200);
    // The source is also the file name expected in the report. Copy and Move still return a set
    // after stopping, and equal structures compare as unequal because the walk cannot reach their
    // ends.
    struct Walk {
        const char* source;
        std::function<void()> run;
    } walks[] = {
        {"Copy", [&] { EXPECT_EQ(deep.Copy(1).IsSetType(), 1); }},
        {"Move",
         [&] {
             CImObj memo;
             EXPECT_EQ(deep.Move(memo).IsSetType(), 1);
         }},
        {"IsDataEqual", [&] { EXPECT_EQ(deep.IsDataEqual(other), 0); }},
        {"ToStr", [&] { EXPECT_EQ(Text(deep.ToStr()).substr(0, 4), "0,1,"); }},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.source);
        // A fresh log for each walk, so the count of 1 shows that the levels do not each add a
        // report while the walk unwinds.
        imtest::ScopedLog log;
        w.run();
        auto reports = log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].file, w.source);
    }
    // The counterpart within the limit: the same kind of structure compares equal when the walk
    // can finish.
    CImObj shallow = NestedArrays(10);
    EXPECT_EQ(shallow.IsDataEqual(NestedArrays(10)), 1);
}

IMTEST_CHILD(ReleaseMillionDeepArrays) {
    // Declared first, so that the runtime is still up while the arrays are released at the end of
    // the next statement.
    CCoreInit runtime;
    NestedArrays(1000000);  // released here: must not overflow the stack
    return 0;
}

TEST(SetNesting, ReleasingAMillionDeepChainDoesNotOverflowTheStack) {
    // A stack overflow ends the whole process, so the release runs in a child and shows here as an
    // exit code other than 0. The name has to match the one given to IMTEST_CHILD.
    imtest::ChildResult r = imtest::RunChild("ReleaseMillionDeepArrays");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
