// The string-keyed and the integer-keyed map: the IImMap contract run against both kinds, then
// what differs between them, copies and moves with their cycles, nesting limits and allocation
// failures.
#include "support/asan.h"
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using imtest::Counts;
using imtest::QuietAllocFailures;

std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

// A counting object that copies itself (a new counted object), so copies and moves of a graph
// are counted too.
class CopyableCounting : public imtest::CountingObject {
public:
    IMOBJ_DECLARE_CLASS(CopyableCounting, imtest::CountingObject, "IMTEST")
    explicit CopyableCounting(Counts* counts = nullptr) : CountingObject(counts), m_c(counts) {}
    CImObj _CopyObj(int) override { return New(m_c); }
    static CImObj New(Counts* counts) {
        CImObj v;
        v.SetPtr(new CImObTReleaser<CopyableCounting>(counts), 0);
        return v;
    }

private:
    Counts* m_c;
};

// Moves into a copy of its own and, on the way, enters a ready copy for another object in the
// memo it is given, as a host's move may.
class MemoSeeding : public CopyableCounting {
public:
    IMOBJ_DECLARE_CLASS(MemoSeeding, CopyableCounting, "IMTEST")
    explicit MemoSeeding(Counts* counts = nullptr, CImObj other = CImObj(), CImObj ready = CImObj())
        : CopyableCounting(counts), m_other(other), m_ready(ready) {}
    CImObj _MoveObj(CImObj& memo) override {
        CImObT<IImMap>(memo)->Set(CImObj(reinterpret_cast<void*>(m_other.GetObjId())), m_ready);
        return _CopyObj(1);
    }
    static CImObj New(Counts* counts, CImObj other, CImObj ready) {
        CImObj v;
        v.SetPtr(new CImObTReleaser<MemoSeeding>(counts, other, ready), 0);
        return v;
    }

private:
    CImObj m_other, m_ready;
};

// A host value that, when one walk calls it, removes keys from a map (borrowed: the map holds
// the value, not the other way round), as a careless host's code may.
class Meddler : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Meddler, CImExtent, "IMTEST")
    enum Hook { kOnPrint, kOnCopy, kOnEqual, kNever };
    explicit Meddler(Hook hook = kNever, IImObj* map = nullptr, std::vector<CImObj> keys = {})
        : m_hook(hook), m_map(map), m_keys(std::move(keys)) {}

    int _Print(CImObj, CImObjPrintArg&) override { return Meddle(kOnPrint), 1; }
    CImObj _CopyObj(int) override { return Meddle(kOnCopy), CImObj(1); }
    int _IsDataEqual(CImObj) override { return Meddle(kOnEqual), 1; }

    static CImObj New(Hook hook, CImObj map, std::vector<CImObj> keys) {
        CImObj v;
        v.SetPtr(new CImObTReleaser<Meddler>(hook, map, std::move(keys)), 0);
        return v;
    }

private:
    void Meddle(Hook now) {
        if (now != m_hook)
            return;
        CImObj map;
        map.SetPtr(m_map, 1);
        for (CImObj& key : m_keys)
            CImObT<IImMap>(map)->Remove(key);
    }
    Hook m_hook;
    IImObj* m_map;
    std::vector<CImObj> m_keys;
};

// A host value that counts the walks that reach it, and copies itself (into a new counter).
class WalkCounting : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(WalkCounting, CImExtent, "IMTEST")
    struct Calls {
        int copies = 0, equals = 0, prints = 0, uninits = 0;
    };
    explicit WalkCounting(Calls* calls = nullptr) : m_calls(calls ? calls : &m_own) {}
    CImObj _CopyObj(int) override {
        ++m_calls->copies;
        return New(m_calls);
    }
    int _IsDataEqual(CImObj) override { return ++m_calls->equals, 1; }
    int _Print(CImObj, CImObjPrintArg&) override { return ++m_calls->prints, 1; }
    void _Uninit() override {
        ++m_calls->uninits;
        CImExtent::_Uninit();
    }
    static CImObj New(Calls* calls) {
        CImObj v;
        v.SetPtr(new CImObTReleaser<WalkCounting>(calls), 0);
        return v;
    }

private:
    Calls m_own;
    Calls* m_calls;
};

// A sink that prints each child through the child's own _Print, as a host's sink would.
class RecursiveSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(RecursiveSink, IImObjPrintInput, "IMTEST")
    void PrintText(IMPTR<char> text) override {
        if (text.m_data)
            all.append(text.m_data, static_cast<size_t>(text.GetLength()));
    }
    void PrintObj(CImObj value, CImObjPrintArg& arg) override {
        ++children;
        if (value.GetType() == IMOBJ_OBJ)
            static_cast<IImObj*>(value)->_Print(_ThisObj(), arg);
    }
    std::string all;
    int children = 0;
};

// Prints value through a new RecursiveSink; answers the number of children it was handed.
int PrintRecursively(CImObj value) {
    auto* sinkObj = new CImObTReleaser<RecursiveSink>();
    CImObj sink;
    sink.SetPtr(sinkObj, 0);
    CImObjPrintArg arg;
    static_cast<IImObj*>(value)->_Print(sink, arg);
    return sinkObj->children;
}

// The two map kinds: how each makes a map and a key, and what it answers where they differ.
struct SMapKind {
    static CImObj New() { return ImObj_CoreLib().NewSMap(); }
    static CImObj Key(int i) {
        char text[32];
        std::snprintf(text, sizeof text, "k%03d", i);
        return CImObj(text);
    }
    static int KeyNumber(CImObj key) { return std::atoi(Text(key).c_str() + 1); }
    static constexpr int kNullCount = 0;
    static constexpr IMOBJEXT kExt = IMOBJEXT_SMAP;
};

struct IMapKind {
    static CImObj New() { return ImObj_CoreLib().NewIMap(); }
    static CImObj Key(int i) { return CImObj(static_cast<unsigned>(i)); }
    static int KeyNumber(CImObj key) { return static_cast<int>(key.GetUint()); }
    static constexpr int kNullCount = -1;
    static constexpr IMOBJEXT kExt = IMOBJEXT_IMAP;
};

template <class Kind>
class MapContract : public ::testing::Test {
protected:
    static CImObj Key(int i) { return Kind::Key(i); }
    // A map holding the ints i * 10 under the keys of keys.
    static CImObj Filled(std::vector<int> keys) {
        CImObj m = Kind::New();
        for (int k : keys)
            CImObT<IImMap>(m)->Set(Key(k), CImObj(k * 10));
        return m;
    }
    // The key numbers in iteration order.
    static std::vector<int> Keys(CImObj m) {
        std::vector<int> out;
        for (CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter(); !it->IsEnd(); it->Next())
            out.push_back(Kind::KeyNumber(it->GetKey()));
        return out;
    }
};

using MapKinds = ::testing::Types<SMapKind, IMapKind>;
struct KindNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same<T, SMapKind>::value ? "SMap" : "IMap";
    }
};
TYPED_TEST_SUITE(MapContract, MapKinds, KindNames);

TYPED_TEST(MapContract, SetGetRemoveKeepOneEntryPerKeyInOrder) {
    CImObj m = this->Filled({5, 1, 3});
    CImObT<IImMap> map(m);
    EXPECT_EQ(m.GetExtType(), TypeParam::kExt);
    EXPECT_EQ(map->GetCount(), 3);
    EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(map->Get(this->Key(3)).GetInt(), 30);
    EXPECT_EQ(map->Get(this->Key(4)).GetType(), IMOBJ_NULL);

    map->Set(this->Key(3), CImObj(7));  // a second Set keeps one entry with the later value
    EXPECT_EQ(map->GetCount(), 3);
    EXPECT_EQ(map->Get(this->Key(3)).GetInt(), 7);

    EXPECT_EQ(map->Remove(this->Key(3)).GetInt(), 7);
    EXPECT_EQ(map->Remove(this->Key(3)).GetType(), IMOBJ_NULL);  // missing: null, count kept
    EXPECT_EQ(map->GetCount(), 2);

    map->Set(this->Key(5), CImObj());  // a null value removes
    map->Set(this->Key(9), CImObj());  // and on a missing key changes nothing
    EXPECT_EQ(this->Keys(m), (std::vector<int>{1}));

    map->RemoveAll();
    EXPECT_EQ(map->GetCount(), 0);
    CImObT<IImIter> it = map->NewIter();
    EXPECT_EQ(it->IsEnd(), 1);
    EXPECT_EQ(it->GetValue().GetType(), IMOBJ_NULL);
}

TYPED_TEST(MapContract, ValuesAreSharedAndReleasedWithTheMap) {
    Counts counts;
    {
        CImObj value = imtest::NewCounting(&counts);
        CImObj m = TypeParam::New();
        m[this->Key(1)] = value;  // attribute access by key on a map handle
        EXPECT_EQ(m[this->Key(1)].GetValue().GetObjId(), value.GetObjId());
        EXPECT_TRUE(m[this->Key(1)] == value);
        EXPECT_EQ(m.AttrCount(), 1);
        EXPECT_EQ(value.GetRefCount(), 2u);
        CImObj dead = imtest::NewCounting(&counts);
        dead.Uninit();
        m[this->Key(2)] = dead;  // a null object is a null value: nothing is stored
        EXPECT_EQ(m.AttrCount(), 1);
    }
    EXPECT_EQ(counts.alive, 0);
}

TYPED_TEST(MapContract, RemoveAtErasesWhileWalking) {
    CImObj m = this->Filled({1, 2, 3, 4});
    CImObT<IImMap> map(m);
    CImObT<IImIter> it = map->NewIter();
    it->Next();  // on 2
    CImObj same = map->RemoveAt(it);
    EXPECT_EQ(same.GetObjId(), it.GetObjId());  // the iterator itself, now on 3
    EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), 3);
    EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 3, 4}));

    for (CImObT<IImIter> all = map->NewIter(); !all->IsEnd();)
        ASSERT_FALSE(map->RemoveAt(all).IsNull());
    EXPECT_EQ(map->GetCount(), 0);
}

TYPED_TEST(MapContract, RemoveAtRefusesForeignAndFinishedIterators) {
    CImObj m = this->Filled({1, 2});
    CImObj other = this->Filled({1, 2});
    CImObj otherKind = std::is_same<TypeParam, SMapKind>::value ? IMapKind::New() : SMapKind::New();
    CImObT<IImMap>(otherKind)->Set(CImObj("1"), CImObj(1));
    CImObj ended = CImObT<IImMap>(m)->NewIter();
    CImObT<IImIter>(ended)->Next();
    CImObT<IImIter>(ended)->Next();
    struct Case {
        const char* why;
        CImObj iter;
    } cases[] = {
        {"an iterator of another map", CImObT<IImMap>(other)->NewIter()},
        {"an iterator of the other kind", CImObT<IImMap>(otherKind)->NewIter()},
        {"an iterator at its end", ended},
        {"no iterator at all", CImObj(1)},
        {"the map itself", m},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CImObT<IImMap>(m)->RemoveAt(c.iter).GetType(), IMOBJ_NULL);
        EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 2}));
        EXPECT_EQ(this->Keys(other), (std::vector<int>{1, 2}));
    }
}

TYPED_TEST(MapContract, CursorSurvivesOtherEntriesComingAndGoing) {
    CImObj m = this->Filled({10, 20, 30});
    CImObT<IImMap> map(m);
    CImObT<IImIter> it = map->NewIter();
    it->Next();  // on 20
    for (int k = 0; k < 200; ++k)
        if (k != 20)
            map->Set(this->Key(k), CImObj(k));
    for (int k = 0; k < 200; ++k)
        if (k != 20 && k != 30)
            map->Remove(this->Key(k));
    EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), 20);
    EXPECT_EQ(it->GetValue().GetInt(), 200);
    it->Next();
    EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), 30);
    it->Next();
    EXPECT_EQ(it->IsEnd(), 1);
}

// Iterators held on a few entries while entries come and go around them, in numbers that split
// and merge the map's storage over several levels: each iterator stays on its entry and walks
// on in key order, and the map matches a model all along. key(i) makes the key of number i;
// numbers order as their keys do.
template <class MakeKey, class KeyNumber>
void CheckIteratorsAcrossChanges(CImObj m, MakeKey key, KeyNumber number, int n) {
    CImObT<IImMap> map(m);
    std::set<int> model;
    for (int i = 0; i < n; ++i) {
        map->Set(key(2 * i), CImObj(2 * i));
        model.insert(2 * i);
    }
    std::vector<int> heldKeys = {0, 2, 2 * (n / 3), 2 * (n / 2), 2 * (n - 1)};
    std::vector<CImObT<IImIter>> held;
    for (int k : heldKeys) {
        CImObT<IImIter> it = map->NewIter();
        while (!it->IsEnd() && number(it->GetKey()) != k)
            it->Next();
        ASSERT_FALSE(it->IsEnd());
        held.push_back(it);
    }
    auto isHeld = [&](int k) {
        return std::find(heldKeys.begin(), heldKeys.end(), k) != heldKeys.end();
    };
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const bool growing = round < 6;  // then mostly removals, down to the held entries
        for (int op = 0; op < n / 2; ++op) {
            const int k = static_cast<int>(random() % static_cast<unsigned>(2 * n));
            if (growing ? random() % 3 != 0 : random() % 6 == 0) {
                map->Set(key(k), CImObj(k));
                model.insert(k);
            } else if (!isHeld(k)) {
                map->Remove(key(k));
                model.erase(k);
            }
        }
        ASSERT_EQ(map->GetCount(), static_cast<int>(model.size()));
        for (size_t h = 0; h < held.size(); ++h) {
            ASSERT_EQ(held[h]->IsEnd(), 0);
            EXPECT_EQ(number(held[h]->GetKey()), heldKeys[h]);
            EXPECT_EQ(held[h]->GetValue().GetInt(), heldKeys[h]);
        }
    }
    for (int k : std::set<int>(model)) {  // all but the held entries
        if (!isHeld(k)) {
            map->Remove(key(k));
            model.erase(k);
        }
    }
    for (size_t h = 0; h < held.size(); ++h) {
        SCOPED_TRACE(heldKeys[h]);
        std::vector<int> walked, expected(model.find(heldKeys[h]), model.end());
        for (; !held[h]->IsEnd(); held[h]->Next())
            walked.push_back(number(held[h]->GetKey()));
        EXPECT_EQ(walked, expected);
    }
    std::vector<int> all;
    for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next())
        all.push_back(number(it->GetKey()));
    EXPECT_EQ(all, std::vector<int>(model.begin(), model.end()));
}

TYPED_TEST(MapContract, IteratorsStayOnTheirEntriesWhileTheStorageSplitsAndMerges) {
    CheckIteratorsAcrossChanges(
        TypeParam::New(), [](int i) { return TypeParam::Key(i); },
        [](CImObj k) { return TypeParam::KeyNumber(k); }, 3000);
}

TYPED_TEST(MapContract, IteratorsCopyMoveAndCompare) {
    CImObj m = this->Filled({1, 2});
    CImObj it = CImObT<IImMap>(m)->NewIter();
    CImObj copy = it.Copy(1);
    EXPECT_EQ(it.IsDataEqual(copy), 1);
    CImObT<IImIter>(copy)->Next();
    EXPECT_EQ(it.IsDataEqual(copy), 0);
    CImObj memo;
    CImObj moved = it.Move(memo);
    EXPECT_EQ(CImObT<IImIter>(it)->IsEnd(), 1);  // the source of a move is at its end
    EXPECT_EQ(TypeParam::KeyNumber(CImObT<IImIter>(moved)->GetKey()), 1);
    EXPECT_EQ(CImObT<IImIter>(moved)->GetOwner().GetObjId(), m.GetObjId());
}

TYPED_TEST(MapContract, UninitialisedMapAnswersNeutrally) {
    Counts counts;
    CImObj m = TypeParam::New();
    m[this->Key(1)] = imtest::NewCounting(&counts);
    CImObj it = CImObT<IImMap>(m)->NewIter();
    m.Uninit();  // drops the entries at once
    EXPECT_EQ(counts.alive, 0);
    CImObT<IImMap> map(m);  // a typed handle now answers through the prototype
    EXPECT_EQ(map->GetCount(), 0);
    IImMap* raw = static_cast<IImMap*>(static_cast<IImObj*>(m)->_Query(IImMap::ClassId()));
    EXPECT_EQ(raw->GetCount(), TypeParam::kNullCount);
    EXPECT_EQ(raw->NewIter().GetType(), IMOBJ_NULL);
    raw->Set(this->Key(2), CImObj(2));
    EXPECT_EQ(raw->Get(this->Key(2)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObT<IImIter>(it)->IsEnd(), 1);  // its iterator is no longer valid
}

TYPED_TEST(MapContract, CopyLeavesOutValuesWhoseCopyIsNull) {
    Counts counts;
    CImObj m = this->Filled({1, 2});
    m[this->Key(3)] = imtest::NewCounting(&counts);  // does not copy itself
    CImObj inner = this->Filled({7});
    m[this->Key(4)] = inner;
    for (int deep : {0, 1}) {
        SCOPED_TRACE(deep);
        CImObj copy = m.Copy(deep);
        EXPECT_NE(copy.GetObjId(), m.GetObjId());
        EXPECT_EQ(this->Keys(copy), (std::vector<int>{1, 2, 4}));
        EXPECT_NE(copy[this->Key(4)].GetValue().GetObjId(), inner.GetObjId());  // nested copied
        EXPECT_EQ(copy[this->Key(4)].GetValue().IsDataEqual(inner), 1);
    }
}

// Copies and moves build their tree from the left in key order: at sizes on both sides of a
// node's capacity and over several levels, the copy walks in order, finds every key, and stays
// sound while every entry is erased in a random order and the map is refilled.
TYPED_TEST(MapContract, CopiesAndMovesAreSoundTreesAtEverySize) {
    enum Way { kShallow, kDeep, kMove };
    for (int n : {1, 14, 15, 16, 29, 30, 211, 3000}) {
        std::vector<int> keys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            keys[static_cast<size_t>(i)] = i;
        CImObj source = this->Filled(keys);
        const std::vector<int> inOrder = this->Keys(source);  // text keys order as texts
        ASSERT_EQ(inOrder.size(), keys.size());
        for (Way way : {kShallow, kDeep, kMove}) {
            SCOPED_TRACE(::testing::Message() << n << " entries, way " << way);
            CImObj memo;
            CImObj copy = way == kMove ? source.Move(memo) : source.Copy(way == kDeep);
            ASSERT_EQ(this->Keys(copy), inOrder);
            CImObT<IImMap> map(copy);
            std::vector<int> order = keys;
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(n)));
            for (size_t i = 0; i < order.size(); ++i) {
                ASSERT_EQ(map->Remove(this->Key(order[i])).GetInt(), order[i] * 10);
                if (i % 97 == 0) {
                    for (size_t j = i + 1; j < order.size(); ++j)
                        ASSERT_EQ(map->Get(this->Key(order[j])).GetInt(), order[j] * 10);
                }
            }
            EXPECT_EQ(map->GetCount(), 0);
            for (int k : order)
                map->Set(this->Key(k), CImObj(k));
            EXPECT_EQ(this->Keys(copy), inOrder);
        }
    }
}

TYPED_TEST(MapContract, DataEqualityWalksBothMaps) {
    CImObj a = this->Filled({1, 2});
    CImObj b = this->Filled({2, 1});
    EXPECT_EQ(a.IsDataEqual(b), 1);
    CImObT<IImMap>(b)->Set(this->Key(2), CImObj(21));
    EXPECT_EQ(a.IsDataEqual(b), 0);
    EXPECT_EQ(a.IsDataEqual(this->Filled({1})), 0);
    EXPECT_EQ(a.IsEqual(this->Filled({1, 2})), 0);                // identity only
    EXPECT_EQ(TypeParam::New().IsDataEqual(SMapKind::New()), 1);  // empty maps of either kind
    EXPECT_EQ(TypeParam::New().IsDataEqual(IMapKind::New()), 1);
}

TYPED_TEST(MapContract, MoveKeepsSharingAndSelfReference) {
    Counts counts;
    {
        CImObj shared = CopyableCounting::New(&counts);
        CImObj m = TypeParam::New();
        m[this->Key(1)] = shared;
        m[this->Key(2)] = shared;
        m[this->Key(3)] = m;  // the map holds itself
        CImObj memo;
        CImObj moved = m.Move(memo);
        ASSERT_TRUE(moved.IsNotNull());
        EXPECT_NE(moved.GetObjId(), m.GetObjId());
        CImObj one = moved[this->Key(1)];
        EXPECT_EQ(one.GetObjId(), moved[this->Key(2)].GetValue().GetObjId());  // still shared
        EXPECT_NE(one.GetObjId(), shared.GetObjId());
        EXPECT_EQ(moved[this->Key(3)].GetValue().GetObjId(), moved.GetObjId());  // holds itself
        EXPECT_EQ(m.Move(memo).GetObjId(), moved.GetObjId());  // same memo: the same copy
        EXPECT_EQ(counts.alive, 2);

        CImObj copy = m.Copy(1);  // a copy of the cycle ends and holds itself too
        EXPECT_EQ(copy[this->Key(3)].GetValue().GetObjId(), copy.GetObjId());
        EXPECT_EQ(copy.IsDataEqual(m), 0);  // the counted values compare no content
        m[this->Key(1)] = CImObj(1);
        m[this->Key(2)] = CImObj();
        CImObj again = m.Copy(1);
        EXPECT_EQ(again.IsDataEqual(m), 1);  // a cycle compares equal and ends
        again.Uninit();
        // Uninitialising breaks each cycle, so nothing is left behind.
        copy.Uninit();
        moved.Uninit();
        m.Uninit();
    }
    EXPECT_EQ(counts.alive, 0);
}

TYPED_TEST(MapContract, PrintingNamesEachChildOneLevelDeeper) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj m = this->Filled({2, 1});
    CImObjPrintArg arg;
    arg.depth = 3;
    arg.name = "outer";
    EXPECT_EQ(static_cast<IImObj*>(m)->_Print(out, arg), 1);
    EXPECT_EQ(arg.depth, 3);
    EXPECT_STREQ(arg.name, "outer");
    ASSERT_EQ(sink->calls.size(), 3u);
    const char* kind = TypeParam::kExt == IMOBJEXT_SMAP ? "smap" : "imap";
    char header[64];
    std::snprintf(header, sizeof header, "<%s(0x%llx) count = 2>\n", kind,
                  static_cast<unsigned long long>(m.GetObjId()));
    EXPECT_EQ(sink->calls[0].text, header);
    EXPECT_EQ(sink->calls[1].depth, 4);
    EXPECT_EQ(sink->calls[1].name, Text(this->Key(1).ToStr()));
    EXPECT_EQ(sink->calls[2].value.GetInt(), 20);
}

TYPED_TEST(MapContract, FailedInsertThrowsAndLeavesTheMapAsItWas) {
    QuietAllocFailures quiet;
    Counts counts;
    CImObj m = this->Filled({1, 2});
    CImObj value = imtest::NewCounting(&counts);
    CImObj key = this->Key(3);
    CImObT<IImMap> map(m);
    int failures = 0;
    for (int n = 0;; ++n) {
        IMOS_FailAllocAfter(n);
        try {
            map->Set(key, value);
            IMOS_FailAllocAfter(-1);
            break;
        } catch (const std::bad_alloc&) {
            IMOS_FailAllocAfter(-1);
            ++failures;
            EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 2}));
            EXPECT_EQ(value.GetRefCount(), 1u);  // the map kept no reference
        }
    }
    EXPECT_GE(failures, 1);
    EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 2, 3}));
    map = CImObj();
    m = CImObj();
    value = CImObj();
    EXPECT_EQ(counts.alive, 0);
}

// Storage freed by a removal is used again by the next insert; injection refuses that insert as
// it refuses a fresh one, and the map's blocks are all gone once it is.
// An insert fails whole at every step wherever it lands: the first entry, room left in a small
// first leaf, a full first leaf that grows into a full node, a full node that splits. The map,
// an iterator held on its first entry and the live-block count stay as they were.
TYPED_TEST(MapContract, AFailedInsertLeavesTheMapAsItWasAtEveryGrowthStep) {
    QuietAllocFailures quiet;
    for (int held : {0, 2, 3, 4, 15, 29}) {
        SCOPED_TRACE(held);
        std::vector<int> keys;
        for (int i = 0; i < held; ++i)
            keys.push_back(2 * i);
        CImObj m = this->Filled(keys);
        CImObT<IImMap> map(m);
        CImObT<IImIter> it = map->NewIter();
        const int added = held == 0 ? 0 : 2 * held - 3;  // before the last key, or the first
        CImObj key = this->Key(added);
        std::vector<int> after = keys;
        after.insert(std::lower_bound(after.begin(), after.end(), added), added);
        EXPECT_TRUE(map->Get(key).IsNull());  // first uses of the key's kind are behind us
        int failures = 0;
        for (int n = 0;; ++n) {
            const long long live = IMOS_LiveBlockCount();
            IMOS_FailAllocAfter(n);
            try {
                map->Set(key, CImObj(7));
                IMOS_FailAllocAfter(-1);
                break;
            } catch (const std::bad_alloc&) {
                IMOS_FailAllocAfter(-1);
                ++failures;
                EXPECT_EQ(this->Keys(m), keys);
                EXPECT_EQ(IMOS_LiveBlockCount(), live);
                if (held > 0) {
                    EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), 0);
                }
            }
        }
        EXPECT_GE(failures, 1);
        EXPECT_EQ(this->Keys(m), after);
        if (held > 0) {
            EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), 0);
            it->Next();
            EXPECT_EQ(TypeParam::KeyNumber(it->GetKey()), after[1]);
        }
    }
}

TYPED_TEST(MapContract, InsertIntoFreedStorageFailsAsAFreshOneAndLeaksNothing) {
    QuietAllocFailures quiet;
    this->Keys(this->Filled({1}));  // a process's first map and iterator set up lasting state
    const long long before = IMOS_LiveBlockCount();
    {
        CImObj m = this->Filled({1, 2, 3});
        CImObT<IImMap> map(m);
        map->Remove(this->Key(2));
        CImObj key = this->Key(4);
        IMOS_FailAllocAfter(0);
        EXPECT_THROW(map->Set(key, CImObj(4)), std::bad_alloc);
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 3}));
        map->Set(key, CImObj(4));
        EXPECT_EQ(this->Keys(m), (std::vector<int>{1, 3, 4}));
        // Emptied and filled again, past the first chunks of storage.
        map->RemoveAll();
        std::vector<int> many;
        for (int i = 0; i < 600; ++i)
            many.push_back(i);
        for (int i : many)
            map->Set(this->Key(i), CImObj(i));
        for (int i = 0; i < 600; i += 2)
            map->Remove(this->Key(i));
        EXPECT_EQ(map->GetCount(), 300);
        EXPECT_EQ(map->Get(this->Key(599)).GetInt(), 599);
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), before);
}

TYPED_TEST(MapContract, NestingPastTheLimitStopsWithAReport) {
    imtest::ScopedLog log;
    CImObj root = TypeParam::New();
    CImObj at = root;
    for (int i = 0; i < IMOBJ_MAX_DEPTH + 50; ++i) {
        CImObj inner = TypeParam::New();
        at[this->Key(0)] = inner;
        at = inner;
    }
    at[this->Key(0)] = CImObj(1);
    auto depthOf = [&](CImObj m) {
        int depth = 0;
        for (CImObj v = m; v.GetExtType() == TypeParam::kExt; v = v[this->Key(0)])
            ++depth;
        return depth;
    };
    CImObj copy = root.Copy(1);
    EXPECT_EQ(depthOf(copy), IMOBJ_MAX_DEPTH);
    CImObj memo;
    CImObj moved = root.Move(memo);
    EXPECT_EQ(depthOf(moved), IMOBJ_MAX_DEPTH);
    EXPECT_EQ(root.IsDataEqual(root.Copy(1)), 0);  // cut short: not found equal
    EXPECT_GE(log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH").size(), 3u);
}

// Code that a walk calls out to must not change the map walked; when it does, the walk stops
// with a report instead of stepping on to an entry that is gone. The value at key 20 of a map
// past its first storage chunks removes its own entry and the next one (or those of the other
// map in a comparison) from inside the walk.
TYPED_TEST(MapContract, ChangingTheMapDuringAWalkStopsItWithAReport) {
    imtest::ScopedHostModules modules;
    enum Walk { kPrint, kCopy, kMove, kEqual };
    struct Case {
        const char* why;
        Walk walk;
        Meddler::Hook hook;
        bool meddleWithOther;  // in a comparison: remove from the other map
    } cases[] = {
        {"printing", kPrint, Meddler::kOnPrint, false},
        {"a copy", kCopy, Meddler::kOnCopy, false},
        {"a move (which copies a host value)", kMove, Meddler::kOnCopy, false},
        {"a comparison changing the map walked", kEqual, Meddler::kOnEqual, false},
        {"a comparison changing the other map", kEqual, Meddler::kOnEqual, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        imtest::ScopedLog log;
        std::vector<int> keys;
        for (int i = 0; i < 40; ++i)
            keys.push_back(i);
        CImObj m = this->Filled(keys);
        CImObj other = this->Filled(keys);
        CImObj target = c.meddleWithOther ? other : m;
        m[this->Key(20)] = Meddler::New(c.hook, target, {this->Key(20), this->Key(21)});
        other[this->Key(20)] = Meddler::New(Meddler::kNever, CImObj(), {});
        CImObj memo;
        switch (c.walk) {
        case kPrint: PrintRecursively(m); break;
        case kCopy: EXPECT_LE(CImObT<IImMap>(m.Copy(1))->GetCount(), 21); break;
        case kMove: EXPECT_LE(CImObT<IImMap>(m.Move(memo))->GetCount(), 21); break;
        case kEqual: EXPECT_EQ(m.IsDataEqual(other), 0); break;
        }
        EXPECT_EQ(log->ReportsWithText("!ChangedDuringWalk()").size(), 1u);
        EXPECT_EQ(CImObT<IImMap>(target)->Get(this->Key(21)).GetType(), IMOBJ_NULL);
        EXPECT_EQ(CImObT<IImMap>(target)->GetCount(), 38);
    }
}

// Uninitialising a map's values walks entries already taken out of the map, so a value's
// Uninit that removes and adds entries of the map meets no freed entry, and everything goes.
// The borrowed walk hands out every entry once, in the iterator's order, a run at a time, at
// sizes within one node and over several levels.
TYPED_TEST(MapContract, ABorrowedWalkYieldsEveryEntryInOrder) {
    const bool textKeys = TypeParam::kExt == IMOBJEXT_SMAP;
    for (int n : {0, 1, 15, 16, 31, 3000}) {
        SCOPED_TRACE(n);
        std::vector<int> keys;
        for (int i = 0; i < n; ++i)
            keys.push_back(i);
        CImObj m = this->Filled(keys);
        std::vector<int> walkedKeys, walkedValues;
        for (CImMapWalk walk(m); walk.Next();) {
            ASSERT_GE(walk.Count(), 1);
            ASSERT_LE(walk.Count(), CImMapWalk::kMaxRun);
            for (int i = 0; i < walk.Count(); ++i) {
                const int key = textKeys ? std::atoi(walk.TextKey(i).m_data + 1)
                                         : static_cast<int>(walk.IntKey(i));
                if (textKeys) {
                    EXPECT_EQ(walk.IntKey(i), 0u);
                    EXPECT_EQ(walk.TextKey(i).m_data[walk.TextKey(i).m_len], 0);
                } else {
                    EXPECT_EQ(walk.TextKey(i).m_len, 0);
                }
                walkedKeys.push_back(key);
                walkedValues.push_back(walk.Value(i).ReadInt());
            }
        }
        EXPECT_EQ(walkedKeys, this->Keys(m));
        ASSERT_EQ(walkedValues.size(), walkedKeys.size());
        for (size_t i = 0; i < walkedKeys.size(); ++i)
            EXPECT_EQ(walkedValues[i], walkedKeys[i] * 10);
    }
}

// A change of the map ends the walk at its next step with the report; so does the map's
// uninitialisation. A handle that holds no built-in map gives a walk that ends at once.
TYPED_TEST(MapContract, ABorrowedWalkEndsWhenTheMapChanges) {
    imtest::ScopedHostModules modules;
    enum Change { kInsert, kErase, kClear, kUninit };
    for (Change change : {kInsert, kErase, kClear, kUninit}) {
        SCOPED_TRACE(change);
        imtest::ScopedLog log;
        std::vector<int> keys;
        for (int i = 0; i < 200; ++i)
            keys.push_back(2 * i);
        CImObj m = this->Filled(keys);
        CImObT<IImMap> map(m);
        CImMapWalk walk(m);
        ASSERT_TRUE(walk.Next());
        switch (change) {
        case kInsert: map->Set(this->Key(1), CImObj(1)); break;
        case kErase: map->Remove(this->Key(2)); break;
        case kClear: map->RemoveAll(); break;
        case kUninit: m.Uninit(); break;
        }
        EXPECT_FALSE(walk.Next());
        EXPECT_EQ(walk.Count(), 0);
        EXPECT_FALSE(walk.Next());
        EXPECT_EQ(log->ReportsWithText("!ChangedDuringWalk()").size(), 1u);
    }
    for (CImObj notAMap : {CImObj(), CImObj(5), CImObj("text"), ImObj_CoreLib().NewList()}) {
        CImMapWalk walk(notAMap);
        EXPECT_FALSE(walk.Next());
        EXPECT_EQ(walk.Count(), 0);
    }
}

TYPED_TEST(MapContract, AValueChangingTheMapWhileUninitialisedIsSound) {
    Counts counts;
    {
        CImObj m = TypeParam::New();
        for (int i = 0; i < 40; ++i)
            m[this->Key(i)] = imtest::NewCounting(&counts);
        m[this->Key(40)] = m;  // and the map itself, met again during the walk
        CImObj meddling = imtest::NewCounting(&counts);
        IImObj* map = m;
        CImObT<imtest::CountingObject>(meddling)->onUninit = [map, &counts](imtest::CountingObject*) {
            CImObj held;
            held.SetPtr(map, 1);
            for (int i = 21; i < 30; ++i)
                CImObT<IImMap>(held)->Remove(TypeParam::Key(i));
            CImObT<IImMap>(held)->Set(TypeParam::Key(100), imtest::NewCounting(&counts));
        };
        m[this->Key(20)] = meddling;
        meddling = CImObj();
        m.UninitSubObj();
        EXPECT_GE(counts.uninits, 40);
        m.Uninit();
    }
    EXPECT_EQ(counts.alive, 0);
}

// A map's own move recognises itself further up the walk even when the memo it is given records
// nothing of it yet (a host calling _MoveObj with an empty memo): the moved map holds itself.
TYPED_TEST(MapContract, AMoveWithAnEmptyMemoKeepsTheMapsCycle) {
    CImObj m = TypeParam::New();
    for (int i = 0; i < 20; ++i)
        m[this->Key(i)] = i % 2 ? m : CImObj(i);
    CImObj memo;
    CImObj moved = static_cast<IImObj*>(m)->_MoveObj(memo);
    ASSERT_TRUE(moved.IsNotNull());
    for (int i = 1; i < 20; i += 2)
        EXPECT_EQ(moved[this->Key(i)].GetValue().GetObjId(), moved.GetObjId()) << i;
    moved.UninitSubObj();
    moved.Uninit();
    m.Uninit();
}

// ---------------------------------------------------------------------------------------------
// What only the string map does

TEST(SMap, KeysOrderByteWiseAndTheFirstKeyObjectStays) {
    CImObj m = ImObj_CoreLib().NewSMap();
    CImObj firstA("a");
    m["b"] = 1;
    m[firstA] = 2;
    m["B"] = 3;
    m["a"] = 4;  // another string object with the same text: the same entry
    std::vector<std::string> keys;
    CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter();
    for (; !it->IsEnd(); it->Next())
        keys.push_back(Text(it->GetKey()));
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(m["a"].GetInt(), 4);
    it = CImObT<IImMap>(m)->NewIter();
    it->Next();
    EXPECT_EQ(it->GetKey().GetObjId(), firstA.GetObjId());
    it->Next();
    it->Next();
    EXPECT_EQ(it->GetKey().GetExtType(), IMOBJEXT_STR);  // at the end: the empty string
    EXPECT_EQ(it->GetKey().GetStrLen(), 0);
}

TEST(SMap, OrderIsTheStringComparisonsForEveryByte) {
    // Bytes from 0x80 up read as negative, so they sort before the end of a shorter text; texts
    // that agree in their first eight bytes are decided by the rest.
    std::vector<std::string> keys = {"ab",        "ab\xC3",   "abc",       "\xC3",
                                     "a",         "abcdefgh", "abcdefgh1", "abcdefgh\xC3",
                                     "abcdefghi", "\x7F",     "B",         "abcdefgh\x01"};
    CImObj m = ImObj_CoreLib().NewSMap();
    for (const std::string& k : keys)
        m[k.c_str()] = 1;
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return IMOS_Strcmp(IMPTR<char>(const_cast<char*>(a.data()), static_cast<int>(a.size())),
                           IMPTR<char>(const_cast<char*>(b.data()), static_cast<int>(b.size()))) <
               0;
    });
    std::vector<std::string> walked;
    for (CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter(); !it->IsEnd(); it->Next())
        walked.push_back(Text(it->GetKey()));
    EXPECT_EQ(walked, expected);
    for (const std::string& k : keys)
        EXPECT_EQ(m[k.c_str()].GetInt(), 1) << k;
}

// String keys of every length an iterator keeps in its own way: texts its key's first bytes
// name alone, texts longer than those with a long part in common, and texts too long to copy.
TEST(SMap, IteratorsStayOnKeysOfEveryLength) {
    struct Case {
        const char* why;
        const char* format;
    } cases[] = {
        {"fewer than 8 bytes", "%06d"},
        {"a common part past the first 8 bytes", "common part %06d"},
        {"longer than the iterator's copy", "a common part much longer than any copy kept %06d!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto key = [&c](int i) {
            char text[96];
            std::snprintf(text, sizeof text, c.format, i);
            return CImObj(text);
        };
        auto number = [](CImObj k) {
            const std::string text = Text(k);
            return std::atoi(text.c_str() + text.find_first_of("0123456789"));
        };
        CheckIteratorsAcrossChanges(ImObj_CoreLib().NewSMap(), key, number, 1500);
    }
}

TEST(SMap, KeysWithoutTextNameNothing) {
    CImObj m = ImObj_CoreLib().NewSMap();
    CImObT<IImMap> map(m);
    std::string longKey(100, 'x');
    map->Set(CImObj(longKey), CImObj(1));  // a key longer than the entry's inline text
    struct Case {
        const char* why;
        CImObj key;
    } cases[] = {
        {"empty text", CImObj("")},
        {"null handle", CImObj()},
        {"an integer has no text", CImObj(5)},
        {"a null string pointer", CImObj(static_cast<const char*>(nullptr))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        map->Set(c.key, CImObj(9));
        EXPECT_EQ(map->Get(c.key).GetType(), IMOBJ_NULL);
        EXPECT_EQ(map->Remove(c.key).GetType(), IMOBJ_NULL);
        EXPECT_EQ(map->GetCount(), 1);
    }
    EXPECT_EQ(map->Get(CImObj(longKey)).GetInt(), 1);
}

TEST(SMap, ShallowCopySharesKeysDeepCopyMakesNewOnes) {
    CImObj m = ImObj_CoreLib().NewSMap();
    CImObj key("k");
    m[key] = CImObj("v");
    for (int deep : {0, 1}) {
        SCOPED_TRACE(deep);
        CImObj copy = m.Copy(deep);
        CImObj copiedKey = CImObT<IImMap>(copy)->NewIter()->GetKey();
        EXPECT_EQ(copiedKey.GetObjId() == key.GetObjId(), deep == 0);
        EXPECT_EQ(Text(copy["k"]), "v");
    }
}

// A host's text key whose copy has other text (here: the text reversed): a deep copy keeps
// its entries in the order of the copied keys.
class ReversingKey : public IImStr {
public:
    IMOBJ_DECLARE_CLASS(ReversingKey, IImStr, "IMTEST")
    explicit ReversingKey(std::string text = "") : m_text(std::move(text)) {}
    IMPTR<char> GetPtr() override {
        return IMPTR<char>(m_text.data(), static_cast<int>(m_text.size()));
    }
    int GetLength() override { return static_cast<int>(m_text.size()); }
    CImObj _CopyObj(int) override {
        return CImObj(std::string(m_text.rbegin(), m_text.rend()).c_str());
    }
    static CImObj New(std::string text) {
        CImObj v;
        v.SetPtr(new CImObTReleaser<ReversingKey>(std::move(text)), 0);
        return v;
    }

private:
    std::string m_text;
};

TEST(SMap, ADeepCopyOrdersKeysWhoseCopyHasOtherText) {
    CImObj m = ImObj_CoreLib().NewSMap();
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%c%d", 'a' + i % 26, i % 7);  // "a0", "b1", ...
        CImObT<IImMap>(m)->Set(ReversingKey::New(text), CImObj(i));
        expected.push_back(std::string(1, text[1]) + text[0]);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    CImObj copy = m.Copy(1);
    std::vector<std::string> walked;
    for (CImObT<IImIter> it = CImObT<IImMap>(copy)->NewIter(); !it->IsEnd(); it->Next())
        walked.push_back(Text(it->GetKey()));
    EXPECT_EQ(walked, expected);
    for (const std::string& key : expected)
        EXPECT_FALSE(copy[key.c_str()].IsNull()) << key;
}

// A deep copy makes one block per string key (the key's new string) and nothing more for it:
// beside an integer map of the same shape, whose copy makes the map and its nodes only, the
// string map's copy adds exactly its keys.
TEST(SMap, ADeepCopyMakesOneBlockPerStringKey) {
    constexpr int kEntries = 200;  // past the first leaf and the first slab chunk
    CImObj smap = ImObj_CoreLib().NewSMap();
    CImObj imap = ImObj_CoreLib().NewIMap();
    for (int i = 0; i < kEntries; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "key-%04d", i);
        CImObT<IImMap>(smap)->Set(CImObj(text), CImObj(i));
        CImObT<IImMap>(imap)->Set(CImObj(i), CImObj(i));
    }
    auto blocksOfCopy = [](CImObj& map) {
        const long long before = IMOS_LiveBlockCount();
        CImObj copy = map.Copy(1);
        return IMOS_LiveBlockCount() - before;
    };
    blocksOfCopy(smap);  // first uses of each kind are behind us
    blocksOfCopy(imap);
    EXPECT_EQ(blocksOfCopy(smap) - blocksOfCopy(imap), kEntries);
}

// Keys keep their order and their entries after whoever holds the key objects Uninits them:
// built-in strings of every length, and a host's text keys (whose text the map copies).
TEST(SMap, EntriesOutliveAnUninitOfTheirKeyObjects) {
    CImObj m = ImObj_CoreLib().NewSMap();
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        std::string text = "k" + std::to_string(i) + std::string(static_cast<size_t>(i), 'x');
        texts.push_back(text);
        CImObj key = i % 3 == 0 ? ReversingKey::New(text) : CImObj(text.c_str());
        CImObT<IImMap>(m)->Set(key, CImObj(i));
    }
    std::vector<CImObj> held;
    for (CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter(); !it->IsEnd(); it->Next())
        held.push_back(it->GetKey());
    for (CImObj& key : held)
        key.Uninit();
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> walked;
    for (CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter(); !it->IsEnd(); it->Next())
        walked.push_back(texts[static_cast<size_t>(it->GetValue().GetInt())]);
    EXPECT_EQ(walked, sorted);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(m[texts[i].c_str()].GetInt(), static_cast<int>(i)) << texts[i];
        CImObT<IImMap>(m)->Set(CImObj(texts[i].c_str()), CImObj(-1));  // found, not added
    }
    EXPECT_EQ(CImObT<IImMap>(m)->GetCount(), static_cast<int>(texts.size()));
}

TEST(SMap, RemoveStillErasesOnANullMapAndTheFacetForwards) {
    CImObj m = ImObj_CoreLib().NewSMap();
    m["a"] = 1;
    IImObj* p = m;
    EXPECT_NE(p->_Query(IImEnumAble::ClassId()), nullptr);
    EXPECT_EQ(CImObT<IImEnumAble>(m)->_ThisObj().GetObjId(), m.GetObjId());
    EXPECT_EQ(CImObT<IImEnumAble>(m)->NewEnum().GetType(), IMOBJ_NULL);
    m.SetNull();
    IImMap* raw = static_cast<IImMap*>(p->_Query(IImMap::ClassId()));
    EXPECT_EQ(raw->Get(CImObj("a")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(raw->Remove(CImObj("a")).GetInt(), 1);  // no null test in Remove
    EXPECT_EQ(p->_AttrCount(), 0);
}

TEST(SMap, PrintingANullMapReports) {
    imtest::ScopedLog log;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj m = ImObj_CoreLib().NewSMap();
    IImObj* p = m;
    p->AddRef();  // keep the object readable after Uninit
    m.Uninit();
    CImObjPrintArg arg;
    EXPECT_EQ(p->_Print(out, arg), 1);
    EXPECT_TRUE(sink->calls.empty());
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/imsmap");
    EXPECT_EQ(reports[0].line, 259);
    p->Release();
}

TEST(SMap, AMapStoredInItselfPrintsItsHeaderOnceMore) {
    imtest::ScopedHostModules modules;
    auto* sinkObj = new CImObTReleaser<RecursiveSink>();
    CImObj sink;
    sink.SetPtr(sinkObj, 0);
    CImObj m = ImObj_CoreLib().NewSMap();
    m["self"] = m;
    m["x"] = 1;
    CImObjPrintArg arg;
    static_cast<IImObj*>(m)->_Print(sink, arg);
    EXPECT_EQ(sinkObj->children, 2);  // self (header only, no children again) and x
    EXPECT_EQ(arg.depth, 0);
    m.Uninit();
}

// ---------------------------------------------------------------------------------------------
// What only the integer map does

TEST(IMap, UnsignedOrderWideKeysAndEndKey) {
    CImObj m = ImObj_CoreLib().NewIMap();
    CImObT<IImMap> map(m);
    uintptr_t wide = sizeof(uintptr_t) > 4 ? (uintptr_t{1} << 40) + 5 : 7;
    map->Set(CImObj(4294967295u), CImObj(1));
    map->Set(CImObj(reinterpret_cast<void*>(wide)), CImObj(2));
    map->Set(CImObj(0u), CImObj(3));
    map->Set(CImObj(1), CImObj(4));  // an int key reads as its unsigned value
    std::vector<std::pair<IMOBJTYPE, uintptr_t>> keys;
    CImObT<IImIter> it = map->NewIter();
    for (; !it->IsEnd(); it->Next())
        keys.push_back({it->GetKey().GetType(), it->GetKey().GetULong()});
    std::vector<std::pair<IMOBJTYPE, uintptr_t>> expected = {
        {IMOBJ_UINT, 0}, {IMOBJ_UINT, 1}, {IMOBJ_UINT, 4294967295u}};
    if (wide > UINT32_MAX)
        expected.push_back({IMOBJ_PARAM, wide});
    else
        expected.insert(expected.begin() + 2, {IMOBJ_UINT, wide});
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(it->GetKey().GetType(), IMOBJ_INT);  // at the end: the signed 0
    EXPECT_EQ(m[-1].GetInt(), 1);                  // -1 names the key 4294967295
}

TEST(IMap, PrintsKeysInDecimal) {
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj m = ImObj_CoreLib().NewIMap();
    m[CImObj(4294967295u)] = 1;
    CImObjPrintArg arg;
    static_cast<IImObj*>(m)->_Print(out, arg);
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[1].name, "4294967295");
}

// ---------------------------------------------------------------------------------------------
// Moves that fail on allocation

// A copy entered in the memo by an element's own move is the one a later element finds.
// A move enters the maps in its memo, and strings held by more than their one entry, which the
// copy shares as the source does; a string only its entry holds cannot be reached again and is
// copied with no memo entry.
TEST(MapMove, OnlySharedObjectsEnterTheMemo) {
    constexpr int kMaps = 20, kEntries = 40;  // every map past its first leaf
    CImObj root = ImObj_CoreLib().NewSMap();
    CImObj shared("shared text");
    for (int m = 0; m < kMaps; ++m) {
        CImObj child = ImObj_CoreLib().NewSMap();
        for (int e = 0; e < kEntries; ++e) {
            const std::string key = "k" + std::to_string(e);
            child[key.c_str()] = e == 0 ? shared : CImObj(("v" + std::to_string(m * e)).c_str());
        }
        root[("m" + std::to_string(m)).c_str()] = child;
    }
    CImObj memo;
    CImObj moved = root.Move(memo);
    ASSERT_TRUE(moved.IsNotNull());
    EXPECT_EQ(CImObT<IImMap>(memo)->GetCount(), 1 + kMaps + 1);  // the maps and shared
    CImObj copyOfShared = moved["m0"]["k0"];
    EXPECT_NE(copyOfShared.GetObjId(), shared.GetObjId());
    for (int m = 0; m < kMaps; ++m) {
        CImObj child = moved[("m" + std::to_string(m)).c_str()];
        EXPECT_EQ(CImObj(child["k0"]).GetObjId(), copyOfShared.GetObjId()) << m;
        EXPECT_EQ(Text(child["k7"]), "v" + std::to_string(m * 7));
        EXPECT_EQ(CImObT<IImMap>(child)->GetCount(), kEntries);
    }
}

TEST(MapMove, EntriesAnElementMakesInTheMemoAreFound) {
    Counts counts;
    {
        CImObj later = CopyableCounting::New(&counts);
        CImObj ready = CopyableCounting::New(&counts);
        CImObj m = ImObj_CoreLib().NewIMap();
        m[CImObj(1u)] = MemoSeeding::New(&counts, later, ready);
        m[CImObj(2u)] = later;
        CImObj memo;
        CImObj moved = m.Move(memo);
        EXPECT_EQ(moved[CImObj(2u)].GetValue().GetObjId(), ready.GetObjId());
        EXPECT_EQ(CImObT<IImMap>(memo)->GetCount(), 3);  // the seeded entry, the element, m
    }
    EXPECT_EQ(counts.alive, 0);
}

TEST(MapMove, AFailedMoveLeavesNothingBehind) {
    QuietAllocFailures quiet;
    Counts counts;
    CImObj root = ImObj_CoreLib().NewSMap();
    {
        CImObj shared = CopyableCounting::New(&counts);
        CImObj sub = ImObj_CoreLib().NewIMap();
        sub[1] = shared;
        sub[2] = CopyableCounting::New(&counts);
        root["a"] = shared;
        root["b"] = sub;
        root["c"] = sub;
        root["self"] = root;
    }
    ASSERT_EQ(counts.alive, 2);
    {
        CImObj memo;
        root.Move(memo).Uninit();  // first uses (class ids and the like) happen here
    }
    int failures = 0;
    for (int n = 0; n < 10000; ++n) {
        CImObj memo;
        IMOS_FailAllocAfter(n);
        try {
            CImObj moved = root.Move(memo);
            IMOS_FailAllocAfter(-1);
            // An object that could not be made leaves its entry out; the full copy adds two.
            bool complete = moved.IsNotNull() && counts.alive == 4;
            moved.Uninit();  // break the copy's own cycle
            memo = CImObj();
            EXPECT_EQ(counts.alive, 2);
            if (complete)
                break;
            continue;
        } catch (const std::bad_alloc&) {
            IMOS_FailAllocAfter(-1);
            ++failures;
            EXPECT_EQ(memo.GetType(), IMOBJ_NULL);  // the caller's memo is as it was
            EXPECT_EQ(counts.alive, 2) << "after failing allocation " << n;
        }
        ASSERT_LT(n, 10000);
    }
    EXPECT_GE(failures, 1);
    root.Uninit();
    EXPECT_EQ(counts.alive, 0);
}

TEST(MapMove, AFailedMoveWithAGivenMemoTakesOnlyItsOwnEntries) {
    QuietAllocFailures quiet;
    Counts counts;
    CImObj first = ImObj_CoreLib().NewSMap();
    first["v"] = CopyableCounting::New(&counts);
    CImObj second = ImObj_CoreLib().NewSMap();
    second["w"] = CopyableCounting::New(&counts);
    second["first"] = first;
    CImObj memo;
    CImObj movedFirst = first.Move(memo);
    const int before = CImObT<IImMap>(memo)->GetCount();
    ASSERT_GE(before, 2);
    int failures = 0;
    for (int n = 0; n < 10000; ++n) {
        IMOS_FailAllocAfter(n);
        try {
            CImObj moved = second.Move(memo);
            IMOS_FailAllocAfter(-1);
            if (moved["w"].IsNull() || moved["first"].IsNull())
                continue;
            EXPECT_EQ(moved["first"].GetValue().GetObjId(), movedFirst.GetObjId());
            break;
        } catch (const std::bad_alloc&) {
            IMOS_FailAllocAfter(-1);
            ++failures;
            EXPECT_EQ(CImObT<IImMap>(memo)->GetCount(), before);  // the earlier run's entries stay
            EXPECT_EQ(counts.alive, 3);
        }
        ASSERT_LT(n, 10000);
    }
    EXPECT_GE(failures, 1);
}

// ---------------------------------------------------------------------------------------------
// Copies and moves that run out of memory: fail allocation 0, 1, 2, ... until the walk succeeds

std::vector<int> BufBytes(CImObj v) {
    CImObT<IImBuf> buf(v);
    std::vector<int> out;
    for (int i = 0; i < buf->GetSize(); ++i)
        out.push_back(buf->GetAt(i));
    return out;
}

// A string map past its first storage chunks holding numbers, strings, an integer map with a
// string map inside (both past their first chunks too), a buffer, itself, and two values that
// copy to null by design: a view and a host object without a copy.
struct FailLoopGraph {
    static constexpr int kNullByDesign = 2;
    Counts counts;
    CImObj root = ImObj_CoreLib().NewSMap();
    CImObj buffer;
    std::vector<int> bytes;

    FailLoopGraph() {
        for (int i = 0; i < 100; ++i)
            bytes.push_back(i * 7 % 256);
        std::vector<unsigned char> raw(bytes.begin(), bytes.end());
        buffer = ImObj_CoreLib().NewBuf(static_cast<int>(raw.size()), raw.data());
        CImObj inner = ImObj_CoreLib().NewIMap();
        CImObj innermost = ImObj_CoreLib().NewSMap();
        for (int i = 0; i < 20; ++i) {
            innermost[SMapKind::Key(i)] = CImObj(SMapKind::Key(i + 100));
            inner[IMapKind::Key(i)] = i;
            root[SMapKind::Key(i)] = i % 2 ? CImObj(i) : SMapKind::Key(i + 200);
        }
        inner[IMapKind::Key(20)] = innermost;
        root["inner"] = inner;
        root["buffer"] = buffer;
        root["self"] = root;
        root["view"] = CImObT<IImBuf>(buffer)->SubBuf(0, 10);
        root["host"] = imtest::NewCounting(&counts);
    }
    ~FailLoopGraph() { root.Uninit(); }
};

// A process's first moves, and its first refused allocations, set up state that lasts (and
// the first refusals may be of requests that the library does without).
void SetUpLastingState() {
    for (int n : {0, 1, 2, 3, -1}) {
        FailLoopGraph first;
        CImObj memo;
        IMOS_FailAllocAfter(n);
        try {
            first.root.Move(memo).Uninit();
        } catch (const std::bad_alloc&) {
        }
        IMOS_FailAllocAfter(-1);
    }
}

TEST(MapFailLoop, ACopyThatRunsOutOfMemoryAnswersNullAndLeavesNothing) {
    QuietAllocFailures quiet;
    SetUpLastingState();
    FailLoopGraph g;
    CImObj reference = g.root.Copy(1);
    ASSERT_EQ(CImObT<IImMap>(reference)->GetCount(),
              CImObT<IImMap>(g.root)->GetCount() - FailLoopGraph::kNullByDesign);
    const long long before = IMOS_LiveBlockCount();
    int failures = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        CImObj copy;
        bool threw = false;
        IMOS_FailAllocAfter(n);
        try {
            copy = g.root.Copy(1);
        } catch (const std::bad_alloc&) {
            threw = true;  // a node of a map being filled was refused
        }
        IMOS_FailAllocAfter(-1);
        if (!threw && copy.IsNotNull()) {
            EXPECT_EQ(copy.IsDataEqual(reference), 1) << "an incomplete copy at " << n;
            copy.Uninit();
            break;
        }
        ++failures;
        EXPECT_EQ(IMOS_LiveBlockCount(), before) << "after failing allocation " << n;
    }
    EXPECT_GE(failures, 100);
    EXPECT_EQ(IMOS_LiveBlockCount(), before);
    reference.Uninit();
}

TEST(MapFailLoop, AMoveThatRunsOutOfMemoryAnswersNullAndGivesTheBytesBack) {
    QuietAllocFailures quiet;
    SetUpLastingState();
    FailLoopGraph g;
    CImObj reference = g.root.Copy(1);
    const long long before = IMOS_LiveBlockCount();
    int failures = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        CImObj memo;
        CImObj moved;
        bool threw = false;
        IMOS_FailAllocAfter(n);
        try {
            moved = g.root.Move(memo);
        } catch (const std::bad_alloc&) {
            threw = true;  // a node of a map being filled, or of the memo, was refused
        }
        IMOS_FailAllocAfter(-1);
        if (!threw && moved.IsNotNull()) {
            EXPECT_EQ(moved.IsDataEqual(reference), 1) << "an incomplete move at " << n;
            EXPECT_EQ(BufBytes(moved["buffer"]), g.bytes);
            EXPECT_EQ(CImObT<IImBuf>(g.buffer)->GetSize(), 0);  // the block moved over
            moved.Uninit();
            break;
        }
        ++failures;
        EXPECT_EQ(memo.GetType(), IMOBJ_NULL) << "the caller's memo is as it was, at " << n;
        EXPECT_EQ(BufBytes(g.buffer), g.bytes) << "the buffer keeps its bytes, at " << n;
        EXPECT_EQ(IMOS_LiveBlockCount(), before) << "after failing allocation " << n;
    }
    EXPECT_GE(failures, 100);
    reference.Uninit();
}

// ---------------------------------------------------------------------------------------------
// Walks over maps that hold themselves many times over

// Thirty maps of both kinds in a ring, each holding itself under fifty keys, the next map and a
// counting value: every walk meets each map (and so each counting value) once.
TEST(MapCycles, MapsHoldingThemselvesManyTimesOverAreWalkedOncePerMap) {
    imtest::ScopedHostModules modules;
    constexpr int kMaps = 30, kSelf = 50;
    WalkCounting::Calls calls;
    auto key = [](int map, int j) { return map % 2 ? IMapKind::Key(j) : SMapKind::Key(j); };
    std::vector<CImObj> maps;
    for (int i = 0; i < kMaps; ++i)
        maps.push_back(i % 2 ? IMapKind::New() : SMapKind::New());
    for (int i = 0; i < kMaps; ++i) {
        for (int j = 0; j < kSelf; ++j)
            maps[i][key(i, j)] = maps[i];
        maps[i][key(i, kSelf)] = maps[(i + 1) % kMaps];
        maps[i][key(i, kSelf + 1)] = WalkCounting::New(&calls);
    }
    CImObj root = maps[0];

    CImObj copy = root.Copy(1);
    EXPECT_EQ(calls.copies, kMaps);
    CImObj at = copy;
    for (int i = 0; i < kMaps; ++i) {  // the copy has the same shape
        ASSERT_EQ(CImObT<IImMap>(at)->GetCount(), kSelf + 2);
        EXPECT_EQ(at[key(i, kSelf - 1)].GetValue().GetObjId(), at.GetObjId());
        at = at[key(i, kSelf)];
    }
    EXPECT_EQ(at.GetObjId(), copy.GetObjId());

    CImObj memo;
    CImObj moved = root.Move(memo);
    EXPECT_EQ(calls.copies, 2 * kMaps);  // a host value's move is its copy

    EXPECT_EQ(root.IsDataEqual(copy), 1);
    EXPECT_EQ(calls.equals, kMaps);

    EXPECT_EQ(PrintRecursively(root), kMaps * (kSelf + 2));
    EXPECT_EQ(calls.prints, kMaps);

    root.UninitSubObj();
    EXPECT_EQ(calls.uninits, kMaps);
    for (CImObj* graph : {&copy, &moved}) {
        graph->UninitSubObj();
        graph->Uninit();
    }
    EXPECT_EQ(calls.uninits, 3 * kMaps);
}

// Each thread's walk keeps its own frames: two threads copying one map that holds itself get
// complete copies that each hold themselves.
TEST(MapThreads, TwoThreadsCopyOneSharedMapAtOnce) {
    CImObj shared = ImObj_CoreLib().NewSMap();
    for (int i = 0; i < 200; ++i) {
        CImObj inner = ImObj_CoreLib().NewIMap();
        for (int j = 0; j < 20; ++j)
            inner[IMapKind::Key(j)] = SMapKind::Key(i * 20 + j);
        shared[SMapKind::Key(i)] = i % 3 ? inner : CImObj(i);
    }
    shared["self"] = shared;
    CImObj copies[2];
    {
        std::thread threads[2];
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&copies, &shared, t] { copies[t] = shared.Copy(1); });
        for (std::thread& t : threads)
            t.join();
    }
    for (CImObj& copy : copies) {
        ASSERT_TRUE(copy.IsNotNull());
        EXPECT_EQ(copy.IsDataEqual(shared), 1);
        EXPECT_EQ(copy["self"].GetValue().GetObjId(), copy.GetObjId());
        copy.Uninit();
    }
    EXPECT_NE(copies[0].GetObjId(), copies[1].GetObjId());
    shared.Uninit();
}

// ---------------------------------------------------------------------------------------------
// Node storage under AddressSanitizer

// A sink that keeps the name each child was printed under (for a string map, the entry's own
// copy of its key text, inside the entry's node).
class NameKeepingSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(NameKeepingSink, IImObjPrintInput, "IMTEST")
    void PrintObj(CImObj, CImObjPrintArg& arg) override { names.push_back(arg.name); }
    std::vector<const char*> names;
};

void ReadTheKeyOfAnErasedEntry() {
    CImObj m = ImObj_CoreLib().NewSMap();
    for (int i = 0; i < 40; ++i)
        m[SMapKind::Key(i)] = i;
    auto* sinkObj = new CImObTReleaser<NameKeepingSink>();
    CImObj sink;
    sink.SetPtr(sinkObj, 0);
    CImObjPrintArg arg;
    static_cast<IImObj*>(m)->_Print(sink, arg);
    const char* name = sinkObj->names.at(30);
    CImObT<IImMap>(m)->Remove(SMapKind::Key(30));
    std::printf("%c\n", name[0]);
}

TEST(MapSlabDeathTest, AnErasedEntrysNodeIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    EXPECT_DEATH(ReadTheKeyOfAnErasedEntry(), "use-after-poison");
}

// ---------------------------------------------------------------------------------------------
// User attributes live in a string map owned by the object

TEST(UserAttrs, ReleasedWithTheObjectAndBySelfReferenceToo) {
    Counts counts;
    {
        CImObj obj = imtest::NewCounting(&counts);
        obj.SetUserObj(CImObj("value"), imtest::NewCounting(&counts));
        obj.SetUserObj(CImObj("self"), obj);  // an attribute that leads back to the object
        EXPECT_EQ(obj.GetUserObj(CImObj("self")).GetObjId(), obj.GetObjId());
        obj.Uninit();  // drops the attributes, and with them the cycle
    }
    EXPECT_EQ(counts.alive, 0);
    {
        CImObj obj = imtest::NewCounting(&counts);
        obj.SetUserObj(CImObj("value"), imtest::NewCounting(&counts));
    }
    EXPECT_EQ(counts.alive, 0);  // the last release takes the attributes along
}

TEST(UserAttrs, AFailedStorePassesTheExceptionAndKeepsNothing) {
    QuietAllocFailures quiet;
    Counts counts;
    CImObj obj = imtest::NewCounting(&counts);
    CImObj value = imtest::NewCounting(&counts);
    CImObj key("k");
    obj.SetUserObj(key, value);  // first uses (class ids and the like) happen here
    obj.SetUserObj(key, CImObj());
    int failures = 0;
    for (int n = 0; n < 100; ++n) {
        IMOS_FailAllocAfter(n);
        try {
            obj.SetUserObj(key, value);
            IMOS_FailAllocAfter(-1);
            if (obj.GetUserObj(key).IsNotNull())
                break;  // stored; an earlier attempt may have found no map to store in
        } catch (const std::bad_alloc&) {
            IMOS_FailAllocAfter(-1);
            ++failures;
            EXPECT_EQ(obj.GetUserObj(key).GetType(), IMOBJ_NULL);
            EXPECT_EQ(value.GetRefCount(), 1u);
        }
    }
    EXPECT_GE(failures, 1);
    EXPECT_EQ(obj.GetUserObj(key).GetObjId(), value.GetObjId());
    obj = CImObj();
    value = CImObj();
    EXPECT_EQ(counts.alive, 0);
}

// ---------------------------------------------------------------------------------------------
// Release of a deep nesting

IMTEST_CHILD(MillionDeepMapRelease) {
    CCoreInit runtime;
    {
        CImObj root = ImObj_CoreLib().NewSMap();
        CImObj at = root;
        for (int i = 0; i < 1000000; ++i) {
            CImObj inner = ImObj_CoreLib().NewSMap();
            at["next"] = inner;
            at = inner;
        }
    }  // the last handle on the outermost map goes: every level is released
    return 0;
}

TEST(MapRelease, AMillionNestedMapsReleaseWithoutOverflowingTheStack) {
    EXPECT_EQ(imtest::RunChild("MillionDeepMapRelease").exitCode, 0);
}

}  // namespace
