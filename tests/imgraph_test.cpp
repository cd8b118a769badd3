// The held-references visitor: what each kind of holder reports (objects, keys, indexes, how),
// past the containers' first chunk, slab and growth; scalars skipped; a sub-set's holding; weak
// targets only while they live; host members; user attributes; stopping; counts left as found.
#include "imobj/imgraph_i.h"
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Seen {
    uintptr_t id;
    std::string key;  // the key's text (an integer key printed), "-" for none
    long index;
    ImObjHeldHow how;
};

std::string KeyText(const CImObj* key) {
    if (!key)
        return "-";
    CImObj k(*key);
    if (k.IsStrType())
        return std::string(k.GetStr().m_data, static_cast<size_t>(k.GetStr().m_len));
    return std::to_string(k.GetULong());
}

int Record(const ImObjHeld& held, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back(
        {held.object->_GetObjId(), KeyText(held.key), held.index, held.how});
    return 0;
}

std::vector<Seen> Visit(CImObj obj) {
    std::vector<Seen> seen;
    EXPECT_EQ(ImObj_VisitHeld(obj.GetSafeObj(), Record, &seen), 0);
    return seen;
}

CImObj Str(int i) { return CImObj(("s" + std::to_string(i)).c_str()); }

class Point : public CImMemberHost<Point> {
public:
    IMOBJ_DECLARE_CLASS(Point, CImMemberHost<Point>, "IMTEST")
    int x = 1;
    std::string name = "p";
    CImObj label;
    CImObj other;
    IMOBJ_MEMBERS(Point, x, name, label, other)
};

class HeldVisitor : public ::testing::Test {
protected:
    ImKitScope kit;
};

// Elements are heap objects at even positions and scalars at odd ones; 40 of them crosses a
// list's first chunk of 16 nodes and an array's first growth.
constexpr int kElements = 40;

struct SequenceCase {
    const char* what;
    std::function<CImObj(std::vector<CImObj>&)> make;  // fills the vector with the held objects
};

const SequenceCase kSequences[] = {
    {"list",
     [](std::vector<CImObj>& held) {
         CImObT<IImList> list(ImObj_CoreLib().NewList());
         for (int i = 0; i < kElements; ++i) {
             CImObj v = i % 2 == 0 ? Str(i) : CImObj(i);
             if (i % 2 == 0)
                 held.push_back(v);
             list->AddTail(v, 0);
         }
         return CImObj(list);
     }},
    {"set",
     [](std::vector<CImObj>& held) {
         CImObT<IImSet> set(ImObj_CoreLib().NewSet(kElements));
         for (int i = 0; i < kElements; i += 2) {
             held.push_back(Str(i));
             set->SetAt(i, held.back());
             set->SetAt(i + 1, CImObj(i));
         }
         return CImObj(set);
     }},
    {"array",
     [](std::vector<CImObj>& held) {
         CImObT<IImArray> array(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
         for (int i = 0; i < kElements; ++i) {
             CImObj v = i % 2 == 0 ? Str(i) : CImObj(i);
             if (i % 2 == 0)
                 held.push_back(v);
             array->Add(v);
         }
         return CImObj(array);
     }},
};

TEST_F(HeldVisitor, SequencesReportEachHeapElementAtItsIndexAndSkipScalars) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.what);
        std::vector<CImObj> held;
        CImObj seq = c.make(held);
        std::vector<Seen> seen = Visit(seq);
        ASSERT_EQ(seen.size(), held.size());
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(seen[i].id, held[i].GetObjId());
            EXPECT_EQ(seen[i].index, static_cast<long>(2 * i));
            EXPECT_EQ(seen[i].key, "-");
            EXPECT_EQ(seen[i].how, ImObjHeld_Counted);
        }
    }
}

TEST_F(HeldVisitor, SubSetHoldsTheCollectionItViewsNotItsElements) {
    CImObT<IImSet> set(ImObj_CoreLib().NewSet(30));
    for (int i = 0; i < 30; ++i)
        set->SetAt(i, Str(i));
    CImObj view = set->SubSet(5, 10);
    std::vector<Seen> seen = Visit(view);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, CImObj(set).GetObjId());
    EXPECT_EQ(seen[0].index, -1);
    EXPECT_EQ(seen[0].key, "-");
}

// 200 entries: past every map's first node and slab.
constexpr int kEntries = 200;

struct MapCase {
    const char* what;
    CImObj (*make)();
    bool stringKeys;  // keys are string objects, held by the entries
};

const MapCase kMaps[] = {
    {"string-keyed map", [] { return ImObj_CoreLib().NewSMap(); }, true},
    {"dict", [] { return ImObj_NewDict(); }, true},
    {"integer-keyed map", [] { return ImObj_CoreLib().NewIMap(); }, false},
};

TEST_F(HeldVisitor, MapsReportKeyStringsAndHeapValuesUnderTheirKey) {
    for (const MapCase& c : kMaps) {
        SCOPED_TRACE(c.what);
        CImObT<IImMap> map(c.make());
        for (int i = 0; i < kEntries; ++i) {
            CImObj key = c.stringKeys ? Str(i) : CImObj(static_cast<unsigned>(i));
            map->Set(key, i % 2 == 0 ? Str(1000 + i) : CImObj(i));  // odd values are scalars
        }
        std::vector<Seen> seen = Visit(map);
        const size_t perKey = c.stringKeys ? 1 : 0;
        ASSERT_EQ(seen.size(), kEntries * perKey + kEntries / 2);
        int values = 0;
        for (const Seen& s : seen) {
            EXPECT_EQ(s.index, -1);
            EXPECT_NE(s.key, "-");
            CImObj value = map->Get(c.stringKeys ? CImObj(s.key.c_str())
                                                 : CImObj(static_cast<unsigned>(std::stoul(s.key))));
            if (value.GetObjId() == s.id)
                ++values;
        }
        EXPECT_EQ(values, kEntries / 2);
    }
}

TEST_F(HeldVisitor, WeakReferenceReportsItsTargetOnlyWhileItLives) {
    CImObj target = ImObj_CoreLib().NewList();
    CImObj ref = target.MakeRef();
    ASSERT_TRUE(ref.IsRefType());
    std::vector<Seen> seen = Visit(ref);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, target.GetObjId());
    EXPECT_EQ(seen[0].how, ImObjHeld_Weak);
    EXPECT_EQ(seen[0].index, -1);
    target.Clear();
    EXPECT_TRUE(Visit(ref).empty());
}

TEST_F(HeldVisitor, HostObjectReportsItsObjectMembersByName) {
    auto* p = new CImObTReleaser<Point>();
    CImObj point = CImObj::Adopt(p);
    p->label = CImObj("label text");
    p->other = CImObj(7);  // a scalar member holds nothing
    std::vector<Seen> seen = Visit(point);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, p->label.GetObjId());
    EXPECT_EQ(seen[0].key, "label");
}

TEST_F(HeldVisitor, UserAttributesAreOneHoldingOfTheirMap) {
    CImObj list = ImObj_CoreLib().NewList();
    CImObT<IImList>(list)->AddTail(Str(1), 0);
    list.SetUserObj("note", Str(2));
    std::vector<Seen> seen = Visit(list);
    ASSERT_EQ(seen.size(), 2u);  // the element, then the attribute map
    EXPECT_EQ(seen[1].key, "-");
    EXPECT_EQ(seen[1].index, -1);
    EXPECT_EQ(seen[1].how, ImObjHeld_Counted);
    // The map holds the attribute under its name.
    CImObj map;
    map.SetPtr(reinterpret_cast<IImObj*>(seen[1].id), 1);
    EXPECT_EQ(map.GetExtType(), IMOBJEXT_SMAP);
    std::vector<Seen> inMap = Visit(map);
    ASSERT_EQ(inMap.size(), 2u);
    EXPECT_EQ(inMap[1].key, "note");
}

TEST_F(HeldVisitor, NonZeroAnswerStopsTheVisitAndIsReturned) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < 30; ++i)
        list->AddTail(Str(i), 0);
    list.SetUserObj("note", Str(99));
    struct Stop {
        int calls = 0;
    } stop;
    auto visitor = [](const ImObjHeld&, void* context) -> int {
        return ++static_cast<Stop*>(context)->calls == 20 ? 42 : 0;
    };
    EXPECT_EQ(ImObj_VisitHeld(CImObj(list).GetSafeObj(), visitor, &stop), 42);
    EXPECT_EQ(stop.calls, 20);
}

TEST_F(HeldVisitor, NothingToVisitAnswersZero) {
    std::vector<Seen> seen;
    EXPECT_EQ(ImObj_VisitHeld(nullptr, Record, &seen), 0);
    EXPECT_EQ(ImObj_VisitHeld(&IImObj::GetNullCImObj(), Record, &seen), 0);
    CImObj list = ImObj_CoreLib().NewList();
    EXPECT_EQ(ImObj_VisitHeld(list.GetSafeObj(), nullptr, &seen), 0);
    EXPECT_EQ(ImObj_VisitHeld(CImObj("text").GetSafeObj(), Record, &seen), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(HeldVisitor, CountsAreAsFoundAfterTheVisit) {
    CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
    CImObj shared = ImObj_CoreLib().NewList();
    for (int i = 0; i < kEntries; ++i)
        map->Set(Str(i), shared);
    map.SetUserObj("a", shared);
    CImObj ref = shared.MakeRef();
    const unsigned long mapCount = CImObj(map).GetRefCount();
    const unsigned long sharedCount = shared.GetRefCount();
    std::vector<Seen> seen = Visit(map);
    EXPECT_EQ(seen.size(), 2u * kEntries + 1);
    Visit(ref);
    EXPECT_EQ(CImObj(map).GetRefCount(), mapCount);
    EXPECT_EQ(shared.GetRefCount(), sharedCount);
}

}  // namespace
