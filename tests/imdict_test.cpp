// The insertion-ordered map: the IImMap contract with insertion order, lookup past growth and
// compaction, iterators across compactions, equality with the other map kinds, copies, moves,
// walks that meet a change, allocation failures, poisoned removed entries and deep release.
#include "support/asan.h"
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using imtest::Counts;
using imtest::QuietAllocFailures;

// The length comes from GetLength, not from a terminator, and a null data pointer is replaced by
// an empty literal because std::string must not be built from a null pointer.
std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

// Keys "k0", "k1", ...; the long ones (past the inline text) from 1000 on.
CImObj Key(int i) {
    char text[64];
    if (i >= 1000)
        std::snprintf(text, sizeof text, "a-key-longer-than-sixteen-bytes-%d", i);
    else
        std::snprintf(text, sizeof text, "k%d", i);
    return CImObj(text);
}
// The inverse of Key. A long key has its number after the last dash, so
// "a-key-longer-than-sixteen-bytes-1004" gives 1004; a short one has no dash, so only the leading
// "k" is skipped and "k12" gives 12. Keys must not be negative: "k-3" would be split at its dash
// and read as 3.
int KeyNumber(CImObj key) {
    std::string t = Text(key);
    size_t dash = t.rfind('-');
    return std::atoi(t.c_str() + (dash == std::string::npos ? 1 : dash + 1));
}

// Inserts in the order of the vector, each value ten times its key number. Tests rely on that
// factor, for example when they expect 30 under k3 or 200 under k20.
CImObj Filled(const std::vector<int>& keys) {
    CImObj m = ImObj_NewDict();
    for (int k : keys)
        CImObT<IImMap>(m)->Set(Key(k), CImObj(k * 10));
    return m;
}

// Collects the key numbers in the iterator's own order and sorts nothing, so comparing the result
// with a vector checks the members and their order at once.
std::vector<int> Keys(CImObj m) {
    std::vector<int> out;
    for (CImObT<IImIter> it = CImObT<IImMap>(m)->NewIter(); !it->IsEnd(); it->Next())
        out.push_back(KeyNumber(it->GetKey()));
    return out;
}

// Half open: Range(0, 40) holds 0 to 39.
std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

TEST(Dict, SetGetRemoveKeepInsertionOrder) {
    CImObj m = Filled({5, 1, 3});
    CImObT<IImMap> map(m);
    EXPECT_EQ(m.GetExtType(), IMOBJEXT_DICT);
    EXPECT_STREQ(m.GetExtentClassName(), "_CImDict");
    EXPECT_EQ(Keys(m), (std::vector<int>{5, 1, 3}));
    EXPECT_EQ(map->Get(Key(3)).GetInt(), 30);
    EXPECT_EQ(map->Get(Key(4)).GetType(), IMOBJ_NULL);
    map->Set(Key(5), CImObj(7));  // a second Set keeps the key's place
    EXPECT_EQ(Keys(m), (std::vector<int>{5, 1, 3}));
    EXPECT_EQ(map->Get(Key(5)).GetInt(), 7);
    EXPECT_EQ(map->Remove(Key(1)).GetInt(), 10);  // the rest keep their order
    EXPECT_EQ(map->Remove(Key(1)).GetType(), IMOBJ_NULL);
    map->Set(Key(1), CImObj(1));  // back again: at the end
    EXPECT_EQ(Keys(m), (std::vector<int>{5, 3, 1}));
    map->Set(Key(3), CImObj());  // a null value removes
    EXPECT_EQ(Keys(m), (std::vector<int>{5, 1}));
    // At this point the map holds k5 and k1. Each bad key must leave that count at 2 and read back
    // as null, so a refused Set shows neither as a new entry nor as a removal.
    struct Bad {
        CImObj key;
        const char* why;
    } bad[] = {{CImObj(""), "empty text"}, {CImObj(3), "not a string"}, {CImObj(), "null"}};
    for (Bad& b : bad) {
        map->Set(b.key, CImObj(1));
        EXPECT_EQ(map->GetCount(), 2) << b.why;
        EXPECT_EQ(map->Get(b.key).GetType(), IMOBJ_NULL) << b.why;
    }
    map->RemoveAll();
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_EQ(map->NewIter()->IsEnd(), 1);
}

// Thousands of keys, short and long, cross many growths; removing every other key and adding
// more compacts the holes away, and every key is found and in order throughout.
TEST(Dict, LookupAndOrderSurviveGrowthAndCompaction) {
    CImObj m = ImObj_NewDict();
    CImObT<IImMap> map(m);
    std::vector<int> order;
    for (int i = 0; i < 3000; ++i) {
        // The two series cannot collide: an even i gives an even key (0 gives 1000, 2 gives 1002)
        // and an odd i stays itself (1, 3, 5). Every Set therefore adds a new entry, which the
        // order vector depends on.
        int k = i % 2 ? i : 1000 + i;  // half long keys
        map->Set(Key(k), CImObj(k));
        order.push_back(k);
    }
    EXPECT_EQ(Keys(m), order);
    std::vector<int> kept;
    // Even positions hold the keys from 1000 + i, so what stays is 1, 3, 5 up to 2999: 1500
    // entries with a hole in front of each.
    for (size_t i = 0; i < order.size(); ++i) {
        if (i % 2 == 0)
            map->Remove(Key(order[i]));
        else
            kept.push_back(order[i]);
    }
    // These keys lie above every earlier one (the highest was 3998), so all 2000 are appended and
    // the final count is 1500 + 2000 = 3500.
    for (int i = 5000; i < 7000; ++i) {  // growth compacts the removed entries away
        map->Set(Key(i), CImObj(i));
        kept.push_back(i);
    }
    EXPECT_EQ(map->GetCount(), static_cast<int>(kept.size()));
    EXPECT_EQ(Keys(m), kept);
    for (int k : kept)
        ASSERT_EQ(map->Get(Key(k)).GetInt(), k) << k;
    // Key 1000 was the first one inserted and the first removed; a lookup must not find it again
    // after its entry was compacted away.
    EXPECT_EQ(map->Get(Key(1000)).GetType(), IMOBJ_NULL);
}

// RemoveAt removes the entry the iterator stands on, moves that same iterator to the next entry
// and returns it. An iterator that belongs to another map is answered with null.
TEST(Dict, RemoveAtKeepsTheOrderOfTheRest) {
    CImObj m = Filled(Range(0, 40));
    CImObT<IImMap> map(m);
    CImObT<IImIter> it = map->NewIter();
    // Ten steps from k0 put the iterator on k10, so after the removal it must read k11.
    for (int i = 0; i < 10; ++i)
        it->Next();
    CImObj same = map->RemoveAt(it);
    EXPECT_EQ(same.GetObjId(), it.GetObjId());
    EXPECT_EQ(KeyNumber(it->GetKey()), 11);
    std::vector<int> expected = Range(0, 40);
    expected.erase(expected.begin() + 10);
    EXPECT_EQ(Keys(m), expected);
    // Two foreign iterators: one from another map of the same kind, one from a string map.
    CImObj other = Filled({1});
    EXPECT_EQ(map->RemoveAt(CImObT<IImMap>(other)->NewIter()).GetType(), IMOBJ_NULL);
    EXPECT_EQ(map->RemoveAt(CImObT<IImMap>(ImObj_CoreLib().NewSMap())->NewIter()).GetType(),
              IMOBJ_NULL);
    // The loop has no Next because RemoveAt already advances the iterator. A Next here would skip
    // every second entry and the map would not end up empty.
    for (CImObT<IImIter> all = map->NewIter(); !all->IsEnd();)
        ASSERT_FALSE(map->RemoveAt(all).IsNull());
    EXPECT_EQ(map->GetCount(), 0);
}

// The iterator's entry moves when growth compacts the entries; it finds its key again. An
// iterator whose entry goes is at the next entry, or at its end after a compaction.
TEST(Dict, IteratorFindsItsKeyAfterACompaction) {
    CImObj m = Filled(Range(0, 30));
    CImObT<IImMap> map(m);
    CImObT<IImIter> it = map->NewIter();
    for (int i = 0; i < 20; ++i)
        it->Next();  // on 20
    CImObT<IImIter> doomed = map->NewIter();
    for (int i = 0; i < 25; ++i)
        doomed->Next();  // on 25
    // Twenty removed entries now lie in front of k20, so a later compaction has to shift it, and
    // an iterator that only remembered a position would then read the wrong entry.
    for (int i = 0; i < 20; ++i)
        map->Remove(Key(i));  // holes in front of it
    map->Remove(Key(25));
    EXPECT_EQ(KeyNumber(doomed->GetKey()), 26);  // the next entry, same layout
    // This removes the entry the second iterator has just moved on to. Neither k25 nor k26 is left
    // to be found when the entries are compacted, which is why it ends up at its end.
    map->Remove(Key(26));
    for (int i = 100; i < 400; ++i)
        map->Set(Key(i), CImObj(i));  // growth compacts the holes away
    EXPECT_EQ(KeyNumber(it->GetKey()), 20);
    EXPECT_EQ(it->GetValue().GetInt(), 200);
    it->Next();
    EXPECT_EQ(KeyNumber(it->GetKey()), 21);
    EXPECT_EQ(doomed->IsEnd(), 1);  // its key went before the compaction
    // A copied iterator compares equal in data to its source. A move carries the position over
    // instead: the result stands on k21 and the source is left at its end.
    CImObj copy = it.Copy(1);
    EXPECT_EQ(it.IsDataEqual(copy), 1);
    CImObj memo;
    CImObj moved = it.Move(memo);
    EXPECT_EQ(it->IsEnd(), 1);
    EXPECT_EQ(KeyNumber(CImObT<IImIter>(moved)->GetKey()), 21);
}

// The count of living objects shows whether the map lets go of its values on overwrite, Remove,
// RemoveAll, Uninit and destruction.
TEST(Dict, ValuesAreSharedAndReleasedInEveryWay) {
    Counts counts;
    {
        CImObj m = ImObj_NewDict();
        for (int i = 0; i < 50; ++i)
            m[Key(i)] = imtest::NewCounting(&counts);
        CImObj value = imtest::NewCounting(&counts);
        m[Key(1)] = value;  // the old value goes
        // One reference is the local handle's and one is the map's.
        EXPECT_EQ(value.GetRefCount(), 2u);
        CImObT<IImMap>(m)->Remove(Key(2));
        CImObT<IImMap>(m)->RemoveAll();
        // The survivor is the object that the local handle still holds; the other fifty have gone,
        // through the overwrite, the Remove or the RemoveAll.
        EXPECT_EQ(counts.alive, 1);
        for (int i = 0; i < 50; ++i)
            m[Key(i)] = imtest::NewCounting(&counts);
        // The map now holds a reference to itself, so dropping the handle alone would never free
        // it or its fifty values. Uninit empties it first, and the count after the scope proves
        // that nothing stayed behind.
        m[Key(50)] = m;  // a cycle, broken by Uninit
        m.Uninit();
        EXPECT_EQ(CImObT<IImMap>(m)->GetCount(), 0);
    }
    EXPECT_EQ(counts.alive, 0);
}

TEST(Dict, EqualityWithEveryMapKindIsByLookupAndSymmetric) {
    CImObj dict = Filled({3, 1, 2});
    CImObj sameOtherOrder = Filled({1, 2, 3});
    CImObj smap = ImObj_CoreLib().NewSMap();
    for (int k : {2, 3, 1})
        smap[Key(k)] = CImObj(k * 10);
    // Same keys as the dict but with the plain number as the value, so k1 holds 1 where the dict
    // holds 10. Equal keys alone must not be enough.
    CImObj differs = ImObj_CoreLib().NewSMap();
    for (int k : {1, 2, 3})
        differs[Key(k)] = CImObj(k);
    CImObj imap = ImObj_CoreLib().NewIMap();
    struct Row {
        CImObj a, b;
        int equal;
        const char* why;
    } rows[] = {
        {dict, sameOtherOrder, 1, "two dicts, same pairs in another order"},
        {dict, smap, 1, "a string map with the same pairs"},
        {smap, dict, 1, "the same, asked from the string map"},
        {dict, differs, 0, "other values"},
        {differs, dict, 0, "the same, asked from the string map"},
        {dict, Filled({1, 2}), 0, "fewer pairs"},
        {ImObj_NewDict(), imap, 1, "empty maps"},
        {imap, ImObj_NewDict(), 1, "empty maps, asked from the integer map"},
        {dict, CImObj(1), 0, "no map"},
    };
    for (Row& r : rows)
        EXPECT_EQ(r.a.IsDataEqual(r.b), r.equal) << r.why;
    EXPECT_EQ(dict.IsEqual(sameOtherOrder), 0);  // identity only
}

// Copies and moves must keep the order, turn a reference to the map itself into one to the new
// map, and keep an object that is stored twice as one object.
TEST(Dict, CopiesAndMovesKeepOrderSharingAndCycles) {
    Counts counts;
    CImObj m = Filled({9, 4, 7});
    CImObj inner = Filled({1});
    m[Key(5)] = inner;
    // The counting object has no copy, and storing null under a key stores nothing, so k6 is
    // missing from the copies while the keys around it keep their order.
    m[Key(6)] = imtest::NewCounting(&counts);  // copies to null: left out
    for (int deep : {0, 1}) {
        SCOPED_TRACE(deep);
        CImObj copy = m.Copy(deep);
        EXPECT_EQ(copy.GetExtType(), IMOBJEXT_DICT);
        EXPECT_EQ(Keys(copy), (std::vector<int>{9, 4, 7, 5}));
        // The nested dict is a new object in the copy for both values of deep, including 0.
        EXPECT_NE(copy[Key(5)].GetValue().GetObjId(), inner.GetObjId());
    }
    // k6 goes before the map is given its cycle and its shared value. After that k8 holds the map
    // itself, and k5 and k3 hold the same inner dict.
    m[Key(6)] = CImObj();
    m[Key(8)] = m;
    m[Key(3)] = inner;
    CImObj memo;
    CImObj moved = m.Move(memo);
    EXPECT_EQ(Keys(moved), (std::vector<int>{9, 4, 7, 5, 8, 3}));
    EXPECT_EQ(moved[Key(8)].GetValue().GetObjId(), moved.GetObjId());
    EXPECT_EQ(moved[Key(5)].GetValue().GetObjId(), moved[Key(3)].GetValue().GetObjId());
    // The copy is taken from m after the Move, so m must still have its entries; k8 in the copy
    // has to lead to the copy, not back to m.
    CImObj copy = m.Copy(1);
    EXPECT_EQ(copy[Key(8)].GetValue().GetObjId(), copy.GetObjId());
    EXPECT_EQ(copy.IsDataEqual(m), 1);
    // Each of the three maps holds itself under k8 and would stay alive without its own Uninit.
    copy.Uninit();
    moved.Uninit();
    m.Uninit();
}

TEST(Dict, PrintsEachValueUnderItsKeyInOrder) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj m = Filled({2, 1});
    CImObjPrintArg arg;
    EXPECT_EQ(static_cast<IImObj*>(m)->_Print(out, arg), 1);
    // One call for the header and one for each of the two entries, in insertion order: k2 first,
    // then k1 with its value 10.
    ASSERT_EQ(sink->calls.size(), 3u);
    char header[64];
    std::snprintf(header, sizeof header, "<dict(0x%llx) count = 2>\n",
                  static_cast<unsigned long long>(m.GetObjId()));
    EXPECT_EQ(sink->calls[0].text, header);
    EXPECT_EQ(sink->calls[1].name, "k2");
    EXPECT_EQ(sink->calls[2].value.GetInt(), 10);
}

// A host value that removes keys from a map when printed, copied or compared.
class Meddler : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Meddler, CImExtent, "IMTEST")
    explicit Meddler(IImObj* map = nullptr) : m_map(map) {}
    // The comma runs Meddle first and then gives the return value, so the map has already changed
    // when the walk gets its answer.
    int _Print(CImObj, CImObjPrintArg&) override { return Meddle(), 1; }
    CImObj _CopyObj(int) override { return Meddle(), CImObj(1); }
    int _IsDataEqual(CImObj) override { return Meddle(), 1; }

private:
    void Meddle() {
        if (!m_map)
            return;
        CImObj map;
        map.SetPtr(m_map, 1);
        for (int i = 20; i < 22; ++i)
            CImObT<IImMap>(map)->Remove(Key(i));
    }
    // A plain pointer that holds no reference, as the map holds this object and a counted one
    // would close a cycle. The map must outlive every call that meddles.
    IImObj* m_map;
};

TEST(Dict, ChangingTheMapDuringAWalkStopsItWithAReport) {
    imtest::ScopedHostModules modules;
    enum Walk { kPrint, kCopy, kMove, kEqual };
    for (Walk walk : {kPrint, kCopy, kMove, kEqual}) {
        SCOPED_TRACE(walk);
        imtest::ScopedLog log;
        CImObj m = Filled(Range(0, 40));
        CImObj other = Filled(Range(0, 40));
        // This handle keeps the meddler alive when it removes its own entry, and with it the map's
        // reference, in the middle of its own call.
        CImObj meddler;
        meddler.SetPtr(new CImObTReleaser<Meddler>(static_cast<IImObj*>(m)), 0);
        m[Key(20)] = meddler;
        CImObj quiet;
        quiet.SetPtr(new CImObTReleaser<Meddler>(), 0);
        other[Key(20)] = quiet;  // an object, so that the comparison reaches the meddler
        CImObj memo;
        imtest::RecordingSink* sink = nullptr;
        CImObj out = imtest::NewSink(&sink);
        CImObjPrintArg arg;
        switch (walk) {
        case kPrint: static_cast<IImObj*>(m)->_Print(out, arg); break;
        // At most the entries k0 to k20 can have been copied when the walk stops, so 21 is the
        // upper limit; the same holds for the move.
        case kCopy: EXPECT_LE(CImObT<IImMap>(m.Copy(1))->GetCount(), 21); break;
        case kMove: EXPECT_LE(CImObT<IImMap>(m.Move(memo))->GetCount(), 21); break;
        // The meddler itself answers 1, so the 0 here comes from the stopped walk and not from
        // unequal values.
        case kEqual: EXPECT_EQ(m.IsDataEqual(other), 0); break;
        }
        if (walk != kPrint) {  // the recording sink prints no child through the child
            EXPECT_EQ(log->ReportsWithText("!ChangedDuringWalk()").size(), 1u);
            EXPECT_EQ(CImObT<IImMap>(m)->GetCount(), 38);
        }
        m.Uninit();
    }
}

// Inserts that need new storage fail with the map unchanged; the loop crosses several growths.
TEST(DictFailLoop, AFailedInsertThrowsAndLeavesTheMapAsItWas) {
    QuietAllocFailures quiet;
    Counts counts;
    Keys(Filled({1}));  // lasting first-use state
    CImObj m = ImObj_NewDict();
    CImObT<IImMap> map(m);
    CImObj value = imtest::NewCounting(&counts);
    int failures = 0;
    std::vector<int> stored;
    for (int k = 0; k < 200; ++k) {
        // Every third key is a long one: 0 gives 1000, 3 gives 1003. Since k stays below 200, the
        // two ranges never meet.
        int key = k % 3 ? k : 1000 + k;
        // The key is built before failures are switched on, so that an allocation that fails
        // belongs to Set.
        CImObj keyHandle = Key(key);
        // Fails the first allocation, then the second and so on, until Set gets through with none
        // failing. Each allocation an insert makes is thereby made to fail once.
        for (int n = 0;; ++n) {
            IMOS_FailAllocAfter(n);
            try {
                map->Set(keyHandle, value);
                IMOS_FailAllocAfter(-1);
                break;
            } catch (const std::bad_alloc&) {
                // Failures must be off before the checks below, which allocate themselves.
                IMOS_FailAllocAfter(-1);
                ++failures;
                ASSERT_EQ(Keys(m), stored);
                // One reference for the local handle and one for each stored entry: with five
                // entries it must read 6, so a failed Set may not leave a reference behind.
                ASSERT_EQ(value.GetRefCount(), 1u + stored.size());
            }
        }
        stored.push_back(key);
    }
    EXPECT_GE(failures, 60);  // every long key, and every growth
    EXPECT_EQ(Keys(m), stored);
    const long long before = IMOS_LiveBlockCount();
    map->RemoveAll();
    EXPECT_LT(IMOS_LiveBlockCount(), before);  // the storage went back
}

TEST(DictFailLoop, ACopyThatRunsOutOfMemoryAnswersNullAndLeavesNothing) {
    QuietAllocFailures quiet;
    CImObj root = ImObj_NewDict();
    for (int i = 0; i < 30; ++i) {
        CImObj inner = Filled(Range(0, 12));
        inner[Key(1000 + i)] = CImObj("a string value");
        root[Key(i)] = inner;
    }
    // Made before the block count is taken, so that the reference copy is part of the baseline.
    CImObj reference = root.Copy(1);
    const long long before = IMOS_LiveBlockCount();
    int failures = 0;
    for (int n = 0;; ++n) {
        // A limit that ends the test if the copy never succeeds.
        ASSERT_LT(n, 100000);
        CImObj copy;
        bool threw = false;
        IMOS_FailAllocAfter(n);
        try {
            copy = root.Copy(1);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        IMOS_FailAllocAfter(-1);
        // Running out of memory may show as an exception or as a null handle, and both count as a
        // failure. The first result that is neither must be complete, which the comparison with
        // the reference copy checks.
        if (!threw && copy.IsNotNull()) {
            EXPECT_EQ(copy.IsDataEqual(reference), 1) << "an incomplete copy at " << n;
            EXPECT_EQ(Keys(copy), Range(0, 30));
            break;
        }
        ++failures;
        // The handle is null here, so any block above the baseline is a piece of the unfinished
        // copy that was not freed.
        ASSERT_EQ(IMOS_LiveBlockCount(), before) << "after failing allocation " << n;
    }
    EXPECT_GE(failures, 100);
}

// A sink that keeps the name each child was printed under: the entry's own key text.
class NameKeepingSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(NameKeepingSink, IImObjPrintInput, "IMTEST")
    void PrintObj(CImObj, CImObjPrintArg& arg) override { names.push_back(arg.name); }
    // Keeps the pointers, not copies of the text, so each is good only while its entry is in the
    // map.
    std::vector<const char*> names;
};

void ReadTheKeyOfARemovedEntry() {
    CImObj m = Filled(Range(0, 40));
    auto* sinkObj = new CImObTReleaser<NameKeepingSink>();
    CImObj sink;
    sink.SetPtr(sinkObj, 0);
    CImObjPrintArg arg;
    static_cast<IImObj*>(m)->_Print(sink, arg);
    const char* name = sinkObj->names.at(30);
    CImObT<IImMap>(m)->Remove(Key(30));
    // The entry that owned this text is gone. This read is the one that the death test expects
    // AddressSanitizer to stop.
    std::printf("%c\n", name[0]);
}

TEST(DictDeathTest, ARemovedEntryIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    EXPECT_DEATH(ReadTheKeyOfARemovedEntry(), "use-after-poison");
}

// Each dict is held only by the one around it once the local handles go, so leaving the inner
// scope releases a chain of a million. A release that recursed once per level would exhaust the
// stack.
IMTEST_CHILD(MillionDeepDictRelease) {
    CCoreInit runtime;
    {
        CImObj root = ImObj_NewDict();
        CImObj at = root;
        for (int i = 0; i < 1000000; ++i) {
            CImObj inner = ImObj_NewDict();
            at["next"] = inner;
            at = inner;
        }
    }
    return 0;
}

TEST(DictRelease, AMillionNestedDictsReleaseWithoutOverflowingTheStack) {
    // In a child process a stack overflow shows as a bad exit code instead of ending the whole
    // test run.
    EXPECT_EQ(imtest::RunChild("MillionDeepDictRelease").exitCode, 0);
}

}  // namespace
