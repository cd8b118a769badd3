// List objects: positions and indexes, the insertion modes, ordered insertion, searches, moves
// between and within lists, copies and moves, equality, text, sets, printing, enumeration,
// uninitialising, aliasing, element lifetimes and the nesting limit; and the list-made values
// of the rest of the library (split, field parsing, the extension print).
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/host_modules.h"
#include "support/recording_log.h"

#include "imobj/imfield_i.h"
#include "imobj/immember_i.h"
#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

using imtest::Counts;
using imtest::NewCounting;

namespace {

// Copies exactly GetLength() characters, so the result does not depend on a terminator. A null
// text comes back as "" as well, so tests that must tell null from empty look at GetType()
// instead.
std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.GetLength())) : std::string();
}

// Appends with mode 0, which makes no uniqueness test, so the list holds the given values in order
// with their duplicates.
CImObT<IImList> ListOf(const std::vector<CImObj>& values) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (const CImObj& v : values)
        list->AddTail(v, 0);
    return list;
}

// GetNext returns the element at pos and then steps pos on, so the loop ends once the step past
// the tail leaves pos null.
std::vector<int> Ints(CImObT<IImList> list) {
    std::vector<int> out;
    for (IMLISTPOS pos = list->GetHeadPosition(); pos;)
        out.push_back(list->GetNext(pos).GetInt());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Identity, positions and indexes

TEST(ListObject, IdentityAndInterfaces) {
    CImObj v = ImObj_CoreLib().NewList();
    EXPECT_EQ(v.GetExtType(), IMOBJEXT_LIST);
    EXPECT_EQ(v.IsListType(), 1);
    EXPECT_STREQ(v.GetExtentClassName(), "_CImList");
    EXPECT_EQ(CImObT<IImList>(v).IsNull(), 0);
    EXPECT_EQ(CImObT<IImEnumAble>(v).IsNull(), 0);
    // Asking for an interface the object lacks gives a null typed handle, not an error: a list is
    // enumerable but is no set.
    EXPECT_EQ(CImObT<IImSet>(v).IsNull(), 1);
    EXPECT_EQ(CImObT<IImList>(v)->GetCount(), 0);
}

TEST(ListObject, WalksByPositionBothWays) {
    CImObT<IImList> list = ListOf({CImObj(1), CImObj(2), CImObj(3)});
    EXPECT_EQ(list->GetHead().GetInt(), 1);
    EXPECT_EQ(list->GetTail().GetInt(), 3);
    std::vector<int> back;
    // GetPrev reads first and steps afterwards, like GetNext, so a walk started at the tail
    // position gives 3, 2, 1 and then a null position.
    for (IMLISTPOS pos = list->GetTailPosition(); pos;)
        back.push_back(list->GetPrev(pos).GetInt());
    EXPECT_EQ(back, (std::vector<int>{3, 2, 1}));
    imtest::ScopedLog log;
    // GetNext and GetPrev change the position they are given, so they need a variable. GetAt and
    // RemoveAt take the null directly.
    IMLISTPOS none = nullptr;
    EXPECT_EQ(list->GetNext(none).GetType(), IMOBJ_NULL);  // null positions read null, silently
    EXPECT_EQ(list->GetPrev(none).GetType(), IMOBJ_NULL);
    EXPECT_EQ(list->GetAt(nullptr).GetType(), IMOBJ_NULL);
    EXPECT_EQ(list->RemoveAt(nullptr).GetType(), IMOBJ_NULL);
    EXPECT_TRUE(log->Reports().empty());
    CImObT<IImList> empty = ListOf({});
    EXPECT_EQ(empty->GetHead().GetType(), IMOBJ_NULL);
    EXPECT_EQ(empty->RemoveTail().GetType(), IMOBJ_NULL);
}

TEST(ListObject, IndexesAreBoundsChecked) {
    CImObT<IImList> list = ListOf({CImObj(10), CImObj(11), CImObj(12), CImObj(13)});
    struct Case {
        int index;
        // The marker cannot clash with a stored value, as the list holds only 10 to 13.
        int value;  // -1: a null position
    } cases[] = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {-1, -1}, {4, -1}, {INT_MIN, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        IMLISTPOS pos = list->FindIndex(c.index);
        EXPECT_EQ(pos == nullptr, c.value == -1);
        if (c.value >= 0) {
            EXPECT_EQ(list->GetAt(pos).GetInt(), c.value);
            EXPECT_EQ(list->IndexOfPos(pos), c.index);
            EXPECT_EQ(list->GetAtIndex(c.index).GetInt(), c.value);
        } else {
            EXPECT_EQ(list->GetAtIndex(c.index).GetType(), IMOBJ_NULL);
        }
    }
    // The other list's head holds 10 just as this list's head does. IndexOfPos must still answer
    // -1, because it looks for the node and not for an equal value.
    CImObT<IImList> other = ListOf({CImObj(10)});
    EXPECT_EQ(list->IndexOfPos(other->GetHeadPosition()), -1);  // not a node of this list
    EXPECT_EQ(list->IndexOfPos(nullptr), -1);
    EXPECT_EQ(list->IndexOf(CImObj(12)), 2);
    // The type is part of the comparison: unsigned 12 does not match the int 12 at index 2.
    EXPECT_EQ(list->IndexOf(CImObj(12u)), -1);
}

// ---------------------------------------------------------------------------------------------
// Inserting, ordering, searching and removing

TEST(ListObject, InsertionModesTestUniqueness) {
    // Two separate lists with the same contents tell the modes apart: mode 1 takes them as
    // duplicates by their data, while mode 2 sees two different objects and lets both in.
    CImObj listValue = ListOf({CImObj(1)});
    CImObj equalList = ListOf({CImObj(1)});
    struct Case {
        const char* why;
        CImObj present;
        CImObj added;
        int mode;
        bool refused;
    } cases[] = {
        {"mode 0 allows duplicates", CImObj(4), CImObj(4), 0, false},
        {"mode 1 refuses an equal int", CImObj(4), CImObj(4), 1, true},
        {"mode 2 refuses an equal int", CImObj(4), CImObj(4), 2, true},
        {"an unsigned is another value", CImObj(4), CImObj(4u), 1, false},
        {"equal text is equal", CImObj("ab"), CImObj("ab"), 2, true},
        {"mode 1 refuses equal data", listValue, equalList, 1, true},
        {"other modes only identity", listValue, equalList, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // All four inserting methods must apply the same uniqueness test. Each way gets a fresh
        // list, so a value let in by one way cannot cause the refusal of the next.
        for (int way = 0; way < 4; ++way) {
            CImObT<IImList> list = ListOf({c.present});
            IMLISTPOS head = list->GetHeadPosition();
            IMLISTPOS r = way == 0   ? list->AddTail(c.added, c.mode)
                          : way == 1 ? list->AddHead(c.added, c.mode)
                          : way == 2 ? list->InsertBefore(head, c.added, c.mode)
                                     : list->InsertAfter(head, c.added, c.mode);
            // A null position is how a refusal shows, and the count proves that nothing was linked
            // in that case.
            EXPECT_EQ(r == nullptr, c.refused);
            EXPECT_EQ(list->GetCount(), c.refused ? 1 : 2);
        }
    }
}

TEST(ListObject, PositionalInsertsPlaceTheValue) {
    CImObT<IImList> list = ListOf({CImObj(1), CImObj(3)});
    // Positions name nodes, not places. This one stays on the 3 while the list grows around it: 2
    // goes before it, 4 after it and 0 to the head, which gives 0, 1, 2, 3, 4.
    IMLISTPOS tail = list->GetTailPosition();
    IMLISTPOS two = list->InsertBefore(tail, CImObj(2), 0);
    list->InsertAfter(tail, CImObj(4), 0);
    list->AddHead(CImObj(0), 0);
    EXPECT_EQ(Ints(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list->GetAt(two).GetInt(), 2);
    // Unlike reading or removing at a null position, inserting next to one is reported: one report
    // for each of the two calls, and the count stays at 5.
    imtest::ScopedLog log;
    EXPECT_EQ(list->InsertBefore(nullptr, CImObj(9), 0), nullptr);
    EXPECT_EQ(list->InsertAfter(nullptr, CImObj(9), 0), nullptr);
    EXPECT_EQ(log->ReportsWithText("vPos == NULL").size(), 2u);
    EXPECT_EQ(list->GetCount(), 5);
}

// The predicate gets the new value first and the element already in the list second. Answering 1
// when the new value is smaller makes AddSorted build an ascending list.
int Less(CImObj value, CImObj element) { return value.GetInt() < element.GetInt() ? 1 : 0; }

TEST(ListObject, AddSortedKeepsThePredicatesOrder) {
    CImObT<IImList> list = ListOf({});
    // The second 1 checks that mode 0 keeps equal values, which end up side by side: 3, then 1 3,
    // then 1 2 3, then 1 1 2 3.
    for (int v : {3, 1, 2, 1})
        list->AddSorted(CImObj(v), Less, 0);
    EXPECT_EQ(Ints(list), (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(list->AddSorted(CImObj(2), Less, 1), nullptr);  // unique: refused
    // A null value is refused even in mode 0, so the predicate's GetInt() on a null cannot place
    // one as if it were a number.
    EXPECT_EQ(list->AddSorted(CImObj(), Less, 0), nullptr);
    // The 0 would go first if it were ordered, so finding it at the tail shows that a missing
    // predicate means a plain append.
    IMLISTPOS appended = list->AddSorted(CImObj(0), nullptr, 0);
    EXPECT_EQ(appended, list->GetTailPosition());  // without a predicate it appends
    EXPECT_EQ(Ints(list), (std::vector<int>{1, 1, 2, 3, 0}));
}

// A host object matching the keys equal to its number.
class Keyed : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Keyed, CImExtent, "IMTEST")
    explicit Keyed(int n = 0) : number(n) {}
    // The kind is passed through from FindByKey. Only kind 7 can match here, so a search with
    // another kind finds no Keyed object, whatever the key.
    int _IsMatchKey(CImObj key, unsigned kind) override {
        return kind == 7 && key.GetInt() == number ? 1 : 0;
    }
    int number;
};

CImObj NewKeyed(int n) {
    CImObj v;
    v.SetPtr(new CImObTReleaser<Keyed>(n), 0);
    return v;
}

TEST(ListObject, SearchesByValueDataAndKey) {
    // Has the same data as the list stored at index 2 but is another object, so it is found by
    // mode 1 and missed by mode 2.
    CImObj equalList = ListOf({CImObj(1)});
    CImObT<IImList> list =
        ListOf({CImObj(5), CImObj(2), ListOf({CImObj(1)}), NewKeyed(2), NewKeyed(3)});
    EXPECT_EQ(list->Find(CImObj(5), 0), nullptr);  // mode 0 finds nothing
    // For plain values mode 2 compares the value itself, so a newly made 2 finds the one at index
    // 1.
    EXPECT_EQ(list->Find(CImObj(2), 2), list->FindIndex(1));
    EXPECT_EQ(list->Find(equalList, 2), nullptr);
    EXPECT_EQ(list->Find(equalList, 1), list->FindIndex(2));
    IMLISTPOS where = nullptr;
    // The search asks each object in turn whether it matches: the Keyed at index 3 holds 2 and
    // declines, the one at index 4 holds 3 and is returned, with its position stored in where.
    CImObj found = list->FindByKey(CImObj(3), 7, &where);
    EXPECT_EQ(where, list->FindIndex(4));
    EXPECT_EQ(found.GetObjId(), list->GetAtIndex(4).GetObjId());
    EXPECT_EQ(list->FindByKey(CImObj(2), 8, &where).GetType(), IMOBJ_NULL);  // scalars skipped
    // The position argument is optional, and a caller that wants only the value may pass null.
    EXPECT_EQ(list->FindByKey(CImObj(9), 7, nullptr).GetType(), IMOBJ_NULL);
}

TEST(ListObject, RemovalReturnsTheValue) {
    CImObT<IImList> list = ListOf({CImObj(1), CImObj(2), CImObj(3), CImObj(2)});
    // Removes the first equal element only: of 1, 2, 3, 2 the second element goes and the 2 at the
    // end stays.
    EXPECT_EQ(list->Remove(CImObj(2)), 1);
    EXPECT_EQ(Ints(list), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(list->Remove(CImObj(7)), 0);
    EXPECT_EQ(list->RemoveHead().GetInt(), 1);
    EXPECT_EQ(list->RemoveTail().GetInt(), 2);
    EXPECT_EQ(list->RemoveAt(list->GetHeadPosition()).GetInt(), 3);
    EXPECT_EQ(list->GetCount(), 0);
}

TEST(ListObject, ElementsAreReleasedAfterTheirNodeLeaves) {
    Counts counts;
    CImObT<IImList> list = ListOf({NewCounting(&counts), NewCounting(&counts)});
    // Starts at a value no count can have, so a callback that did not run would show up as a
    // failure.
    int seenCount = -1;
    auto* first = static_cast<imtest::CountingObject*>(
        static_cast<IImObj*>(list->GetHead()));  // borrowed: the list holds it
    // Runs while RemoveAll is at work and reads the list it is leaving. A count of 1 out of 2
    // means the node had been unlinked and counted off before its value was released.
    first->onUninit = [&](imtest::CountingObject*) { seenCount = list->GetCount(); };
    list->RemoveAll();
    EXPECT_EQ(seenCount, 1);  // the list was consistent when the element went
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 2);
}

// ---------------------------------------------------------------------------------------------
// Moving nodes

TEST(ListObject, MovesRelinkWithoutCopying) {
    // The handle is kept so that the object's id can be compared after the move. The same id on
    // the other side proves that the element was handed over and not copied.
    CImObj a("a");
    CImObT<IImList> from = ListOf({a, CImObj("b")});
    CImObT<IImList> to = ListOf({CImObj("x"), CImObj("y")});
    // This one position follows the node through all the moves below, each of which returns the
    // position it was given. A move relinks the node, so callers may keep using the position, but
    // with the list that now holds it.
    IMLISTPOS pos = from->GetHeadPosition();
    EXPECT_EQ(from->MoveToTailOf(pos, to), pos);
    EXPECT_EQ(from->GetCount(), 1);
    EXPECT_EQ(to->GetCount(), 3);
    EXPECT_EQ(to->GetTail().GetObjId(), a.GetObjId());
    EXPECT_EQ(to->MoveToHeadOf(pos, from), pos);  // moves are made by the node's own list
    EXPECT_EQ(Text(from->GetHead()), "a");
    IMLISTPOS x = to->GetHeadPosition();
    // At this point from is a, b and to is x, y. Putting a after x gives x, a, y, and putting b
    // before x then gives b, x, a, y and leaves from empty.
    EXPECT_EQ(from->MoveAfter(from->GetHeadPosition(), to, x), pos);
    EXPECT_EQ(Text(to->GetAtIndex(1)), "a");
    IMLISTPOS b = from->GetHeadPosition();
    EXPECT_EQ(from->MoveBefore(b, to, x), b);
    EXPECT_EQ(Text(to->GetHead()), "b");
    EXPECT_EQ(from->GetCount(), 0);
}

TEST(ListObject, MovesWithinTheSameList) {
    CImObT<IImList> list = ListOf({CImObj(1), CImObj(2), CImObj(3)});
    IMLISTPOS one = list->GetHeadPosition();
    // Holds the node of the 3, not the last place. After the first move below it is the middle
    // node of 2, 3, 1.
    IMLISTPOS three = list->GetTailPosition();
    EXPECT_EQ(list->MoveToTailOf(one, list), one);
    EXPECT_EQ(Ints(list), (std::vector<int>{2, 3, 1}));
    // A node that is its own anchor would be unlinked from the very place it should be put next
    // to, so this case has to be handled before any relinking.
    EXPECT_EQ(list->MoveBefore(one, list, one), one);   // before itself: stays
    EXPECT_EQ(list->MoveAfter(one, list, three), one);  // already there: stays
    // The 3 goes before the current head, the 2, turning 2, 3, 1 into 3, 2, 1.
    EXPECT_EQ(list->MoveBefore(three, list, list->GetHeadPosition()), three);
    EXPECT_EQ(Ints(list), (std::vector<int>{3, 2, 1}));
    // Source and destination are the same list, so what a move takes off the count it must also
    // put back.
    EXPECT_EQ(list->GetCount(), 3);
}

TEST(ListObject, DestinationsWithoutAListAreRefused) {
    CImObT<IImList> list = ListOf({CImObj(1)});
    IMLISTPOS pos = list->GetHeadPosition();
    // An uninitialised list is the hard case among the destinations: the handle was made as a list
    // but no longer leads to a usable one.
    CImObj dead = ListOf({});
    dead.Uninit();
    for (CImObj dest : {CImObj(), CImObj(7), CImObj("text"), ImObj_CoreLib().NewSet(1), dead}) {
        EXPECT_EQ(list->MoveToTailOf(pos, dest), nullptr);
        EXPECT_EQ(list->MoveToHeadOf(pos, dest), nullptr);
        EXPECT_EQ(list->MoveAfter(pos, dest, pos), nullptr);
        EXPECT_EQ(list->MoveBefore(pos, dest, pos), nullptr);
        EXPECT_EQ(list->GetCount(), 1);
        // The destination has to be checked before the node is unlinked. A refusal that came later
        // would lose the node or change its place.
        EXPECT_EQ(list->GetHeadPosition(), pos);
    }
}

// ---------------------------------------------------------------------------------------------
// Node storage: nodes outlive the list they were made in, blocks come back

// Lists long enough to take their nodes from shared blocks, not only single ones.
CImObT<IImList> IntList(int count) {
    // Each value equals its index, so a test can check any place in a long list without a table of
    // expected values.
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < count; ++i)
        list->AddTail(CImObj(i), 0);
    return list;
}

// The live-block count before a test, once the allocator's own per-thread state exists.
long long SettledLiveBlocks() {
    // Building and dropping a list makes the allocator set up what it keeps for the thread.
    // Without this the first test to run would count that as a leak.
    IntList(100);
    return IMOS_LiveBlockCount();
}

TEST(ListNodes, EmptyingAndDestroyingGiveEveryBlockBack) {
    const long long live = SettledLiveBlocks();
    {
        CImObT<IImList> list = IntList(5000);
        ASSERT_EQ(list->GetCount(), 5000);
        // Reads a value far from both ends, so a wrong link between nodes taken from different
        // blocks would show.
        EXPECT_EQ(list->GetAtIndex(4321).GetInt(), 4321);
        list->RemoveAll();
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 1) << "only the list object itself";
        for (int i = 0; i < 3000; ++i)  // refilled after emptying
            list->AddTail(CImObj(i), 0);
        // Each removal shifts the later elements down by one, so index i / 2 meets 0, then 2, then
        // 4. The 1500 even values go and the odd ones from 1 to 2999 stay.
        for (int i = 0; i < 3000; i += 2)  // freed nodes are reused
            list->RemoveAt(list->FindIndex(i / 2));
        // Puts 0, -1 and so on down to -1499 in front of the 1500 odd values left, which gives
        // 3000 elements with -1499 at the head and 2999 still at the tail.
        for (int i = 0; i < 1500; ++i)
            list->AddHead(CImObj(-i), 0);
        EXPECT_EQ(list->GetCount(), 3000);
        EXPECT_EQ(list->GetHead().GetInt(), -1499);
        EXPECT_EQ(list->GetTail().GetInt(), 2999);
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

// An emptied list gives back at once every block it no longer needs, also after a node moved
// out of it or into it: only what the other list still holds stays.
TEST(ListNodes, EmptyingAListThatTradedANodeGivesItsBlocksBack) {
    struct Case {
        const char* name;
        // Nodes near the start of a list are single blocks and later ones come from shared chunks,
        // so index 3 and index 100 pick one of each kind.
        int index;       // the moved node's place in its first list
        bool out;        // moved out of the list that is emptied (else into it)
        // May be negative: when a single block leaves the other list and is freed with its node,
        // the other list holds one block fewer than it was built with.
        long long kept;  // blocks that stay beyond the other list's own and the emptied object
    };
    const Case cases[] = {
        {"single block moved out: the other list's now", 3, true, 1},
        {"chunk node moved out: its chunk and the other list's loan record stay", 100, true, 2},
        {"single block moved in: freed with the node", 3, false, -1},
        {"chunk node moved in: its chunk stays with the list that made it", 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long base = SettledLiveBlocks();
        {
            // Built first, so that the count taken next covers this list alone, before the one to
            // be emptied adds its own blocks.
            CImObT<IImList> other = IntList(200);
            const long long otherOnly = IMOS_LiveBlockCount();
            CImObT<IImList> emptied = IntList(200);
            // References to the same two handles, so that one move statement serves both
            // directions while emptied remains the list that is cleared.
            CImObT<IImList>& from = c.out ? emptied : other;
            CImObT<IImList>& to = c.out ? other : emptied;
            ASSERT_NE(from->MoveToTailOf(from->FindIndex(c.index), to), nullptr);
            emptied->RemoveAll();
            // The 1 is the emptied list's own object. For the chunk node moved out this expects
            // otherOnly + 3: that object, the chunk and the loan record. For the single block
            // moved in it comes to just otherOnly.
            EXPECT_EQ(IMOS_LiveBlockCount(), otherOnly + 1 + c.kept);
            // Dropping its blocks must leave the list ready to take new ones, also while a chunk
            // of its own is still in use by the other list.
            for (int i = 0; i < 300; ++i)  // refilled past its first chunks
                emptied->AddTail(CImObj(i), 0);
            EXPECT_EQ(emptied->GetAtIndex(299).GetInt(), 299);
        }
        EXPECT_EQ(IMOS_LiveBlockCount(), base);
    }
}

// A node moved to another list stays valid whichever list goes first, and the values it held
// are released once.
TEST(ListNodes, MovedNodesOutliveTheirFirstList) {
    struct Case {
        const char* name;
        int fromCount;      // 4: single blocks only; 200: shared blocks too
        bool fromFirst;     // which list is destroyed first
        bool backAndForth;  // the node also goes back home and out again
    };
    const Case cases[] = {
        {"single node, source first", 4, true, false},
        {"single node, destination first", 4, false, false},
        {"shared block, source first", 200, true, false},
        {"shared block, destination first", 200, false, true},
        {"shared block, moved back and out again", 200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long live = SettledLiveBlocks();
        // Declared outside the scope of the lists, as it is written to when they release the
        // object and read after they are gone.
        Counts counts;
        {
            CImObT<IImList> from = IntList(c.fromCount);
            CImObT<IImList> to = IntList(3);
            CImObT<IImList> third = IntList(100);
            // The list holds the only lasting reference to this object, so counts shows exactly
            // when the node's value is released.
            IMLISTPOS pos = from->AddTail(NewCounting(&counts), 0);
            ASSERT_NE(pos, nullptr);
            ASSERT_EQ(from->MoveToTailOf(pos, to), pos);
            // The detour ends with the node at the tail of to, the same place as without it, so
            // the checks further down hold for both kinds of case.
            if (c.backAndForth) {
                ASSERT_EQ(to->MoveToHeadOf(pos, from), pos);
                ASSERT_EQ(from->MoveBefore(pos, to, to->GetHeadPosition()), pos);
                ASSERT_EQ(to->MoveToTailOf(pos, third), pos);  // on to a third list
                ASSERT_EQ(third->MoveToTailOf(pos, to), pos);
            }
            // Nodes the source frees after the move are reused by the source only.
            for (int i = 0; i < 50; ++i)
                from->RemoveHead();
            for (int i = 0; i < 50; ++i)
                from->AddTail(CImObj(i), 0);
            // If the source took the moved node for one of its own free ones, the appends above
            // would overwrite it and the object would be lost.
            EXPECT_EQ(counts.alive, 1);
            // Has to be a reference: clearing a copy of the handle would leave the original
            // holding the list, and nothing would be destroyed.
            CImObT<IImList>& first = c.fromFirst ? from : to;
            first.Clear();
            CImObT<IImList>& other = c.fromFirst ? to : from;
            // When the destination goes first, it takes the moved node and its object with it.
            // When the source goes first, the destination still holds them.
            EXPECT_EQ(counts.alive, c.fromFirst ? 1 : 0);
            if (c.fromFirst) {
                // The list that made this node is gone by now, so its memory must be kept by the
                // list that holds it.
                EXPECT_EQ(other->GetAt(pos).GetType(), IMOBJ_OBJ);
                EXPECT_EQ(other->IndexOfPos(pos), other->GetCount() - 1);
                for (int i = 0; i < 300; ++i)  // the destination keeps growing next to it
                    other->AddTail(CImObj(i), 0);
                // The returned handle is dropped at the end of the statement, and with it the
                // object, before the destination itself is cleared.
                EXPECT_EQ(other->RemoveAt(pos).GetType(), IMOBJ_OBJ);
            }
            other.Clear();
            third.Clear();
        }
        EXPECT_EQ(counts.alive, 0);
        EXPECT_EQ(counts.destroyed, 1);
        // Ends the check for the blocks as well: one kept for a lent node must be given back when
        // the last list using it goes.
        EXPECT_EQ(IMOS_LiveBlockCount(), live);
    }
}

// A value whose release empties and refills the list it leaves (so the list drops and remakes
// its node blocks meanwhile) finds the list consistent, and nothing is lost or freed twice.
TEST(ListNodes, AReleaseThatEmptiesTheListMidRemoval) {
    // Both ways of removing must cope with a release that calls back into the same list.
    for (bool removeAll : {false, true}) {
        SCOPED_TRACE(removeAll ? "RemoveAll" : "RemoveAt");
        const long long live = SettledLiveBlocks();
        Counts counts;
        {
            CImObT<IImList> list = IntList(100);
            // Sits at index 100 of 201 elements, so there are nodes on both sides of it when its
            // release empties the list.
            list->AddTail(NewCounting(&counts), 0);
            for (int i = 0; i < 100; ++i)
                list->AddTail(CImObj(i), 0);
            auto* element = static_cast<imtest::CountingObject*>(
                static_cast<IImObj*>(list->GetAtIndex(100)));  // borrowed: the list holds it
            // Re-enters the list from within the release. A position or neighbour that the
            // removing method remembered from before this call would now lead to a freed node.
            element->onUninit = [&list](imtest::CountingObject*) {
                list->RemoveAll();
                for (int i = 0; i < 200; ++i)
                    list->AddTail(CImObj(1000 + i), 0);
            };
            if (removeAll) {
                // Has to go on until the list is empty and not for the 201 elements it started
                // with, because the release in the middle adds 200 more.
                list->RemoveAll();  // goes on to remove the refilled elements too
                EXPECT_EQ(list->GetCount(), 0);
            } else {
                // The returned handle is the last one to the object, so dropping it runs the
                // callback. The other 200 ints are removed and 1000 to 1199 take their place.
                list->RemoveAt(list->FindIndex(100));
                ASSERT_EQ(list->GetCount(), 200);
                EXPECT_EQ(list->GetHead().GetInt(), 1000);
                EXPECT_EQ(list->GetTail().GetInt(), 1199);
            }
            EXPECT_EQ(counts.alive, 0);
            list->AddTail(CImObj(7), 0);  // still usable
            EXPECT_EQ(list->GetTail().GetInt(), 7);
        }
        // One object was made and one destroyed, though RemoveAll was entered again while its node
        // was being removed.
        EXPECT_EQ(counts.destroyed, 1);
        EXPECT_EQ(IMOS_LiveBlockCount(), live);
    }
}

// Under allocation failure an append or a move either happens or leaves everything as it was,
// whatever the list's length, and nothing leaks.
TEST(ListNodes, FailedAppendsAndMovesChangeNothing) {
    const long long live = SettledLiveBlocks();
    // Whether an append needs memory depends on how many nodes the list has taken so far, so the
    // lengths lie just below, at and just above several sizes. The 0 covers an empty list, which
    // has no node to move.
    for (int count : {0, 15, 16, 17, 47, 48, 49, 111, 112, 113}) {
        SCOPED_TRACE(count);
        CImObT<IImList> list = IntList(count);
        CImObT<IImList> other = IntList(1);
        imtest::ScopedLog log;
        // From here the next allocation fails; -1 below switches this off again. The lists and the
        // log are made before, as they need memory themselves.
        IMOS_FailAllocAfter(0);
        IMLISTPOS added = list->AddTail(CImObj(-1), 0);
        IMLISTPOS moved = count ? list->MoveToTailOf(list->GetHeadPosition(), other) : nullptr;
        IMOS_FailAllocAfter(-1);
        // The test does not fix which of the two calls fails, it only requires that the count
        // agrees with what they returned. With 16 elements, a refused append and a successful move
        // must leave 15.
        int expected = count + (added ? 1 : 0) - (moved ? 1 : 0);
        ASSERT_EQ(list->GetCount(), expected);
        EXPECT_EQ(other->GetCount(), moved ? 2 : 1);
        if (added) {
            EXPECT_EQ(list->GetTail().GetInt(), -1);
        }
        if (count && !moved) {
            EXPECT_EQ(list->GetHead().GetInt(), 0);
        }
        // Every refusal is reported once, and a call that succeeded reports nothing, so the number
        // of reports follows from the two results.
        size_t refusals = (added ? 0u : 1u) + (count && !moved ? 1u : 0u);
        EXPECT_EQ(log->ReportsWithText("p == NULL").size(), refusals);
    }
    // Past the single nodes a failed append needs a new block: at the very first one of each.
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    int failures = 0;
    for (int i = 0; i < 2000; ++i) {
        imtest::ScopedLog log;
        // Only an append that has to allocate can fail here, so counting the failures counts how
        // often the list needed a new block.
        IMOS_FailAllocAfter(0);
        IMLISTPOS added = list->AddTail(CImObj(i), 0);
        IMOS_FailAllocAfter(-1);
        if (!added) {
            ++failures;
            // Repeats the append with memory available again. Each i therefore enters the list
            // once, whether or not the first try failed, and the order stays 0 to 1999.
            ASSERT_NE(list->AddTail(CImObj(i), 0), nullptr);
        }
    }
    EXPECT_EQ(list->GetCount(), 2000);
    EXPECT_EQ(list->GetAtIndex(1999).GetInt(), 1999);
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, 100) << "most nodes need no allocation of their own";
    // This list is still in scope, so it has to go before the blocks are counted.
    list.Clear();
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

// Two lists that share a block (a node moved from one to the other) may be freed on two threads.
TEST(ListNodes, ListsSharingABlockAreFreedOnTwoThreads) {
    const long long live = SettledLiveBlocks();
    // Repeated because two threads may meet in the shared blocks in one round and miss each other
    // in the next.
    for (int round = 0; round < 20; ++round) {
        CImObT<IImList> a = IntList(500);
        CImObT<IImList> b = IntList(500);
        for (int i = 0; i < 10; ++i) {
            // Each pass sends one node either way, so after ten passes both lists still have 500
            // elements and each holds ten nodes made by the other.
            a->MoveToTailOf(a->GetHeadPosition(), b);
            b->MoveToTailOf(b->GetHeadPosition(), a);
        }
        // Clears through a reference, so the thread drops the real handle and both lists are torn
        // down at the same time. The join comes before a and b leave their scope.
        std::thread t([&a] { a.Clear(); });
        b.Clear();
        t.join();
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

// ---------------------------------------------------------------------------------------------
// Copies, equality, text, sets

TEST(ListObject, CopiesAndMoves) {
    CImObj inner = ListOf({CImObj(1)});
    CImObT<IImList> list = ListOf({CImObj(0), inner, CImObj("s")});
    CImObT<IImList> deep(list.Copy(1));
    ASSERT_EQ(deep->GetCount(), 3);
    // Nested lists are copied as well: the inner one has equal data but is a new object.
    EXPECT_NE(deep->GetAtIndex(1).GetObjId(), inner.GetObjId());
    EXPECT_EQ(deep.IsDataEqual(list), 1);
    // Move records in this handle which result belongs to which source object, so the caller has
    // to keep one ready for the call.
    CImObj memo;
    CImObT<IImList> moved(list.Move(memo));
    // The source is compared after the call and still has all its elements: Move makes a second
    // set of objects and does not empty the list.
    EXPECT_EQ(moved.IsDataEqual(list), 1);
    EXPECT_NE(moved->GetAtIndex(1).GetObjId(), inner.GetObjId());
    CImObj dead = ListOf({});
    dead.Uninit();
    EXPECT_EQ(dead.Copy(1).GetType(), IMOBJ_NULL);
}

TEST(ListObject, DataEqualityWalksInStep) {
    CImObT<IImList> a = ListOf({CImObj(1), CImObj(2)});
    EXPECT_EQ(a.IsDataEqual(ListOf({CImObj(1), CImObj(2)})), 1);
    EXPECT_EQ(a.IsDataEqual(ListOf({CImObj(2), CImObj(1)})), 0);
    // A shorter list is not equal to a longer one that starts the same way, so the walk has to
    // notice which side ends first.
    EXPECT_EQ(a.IsDataEqual(ListOf({CImObj(1)})), 0);
    EXPECT_EQ(a.IsEqual(ListOf({CImObj(1), CImObj(2)})), 0);  // different lists
    CImObj empty = ListOf({});
    IImObj* e = empty;
    // The int is read as a list without elements, which equals the empty list. A null value is
    // kept apart from this and gives 0.
    EXPECT_EQ(e->_IsDataEqual(CImObj(3)), 1);  // a value that holds no list reads as empty
    EXPECT_EQ(e->_IsDataEqual(CImObj()), 0);
}

TEST(ListObject, TextJoinsWithCommas) {
    // ToStr needs these procedures to make its text and gives null without them, as the next test
    // shows.
    imtest::ScopedMemProc memProc;
    struct Case {
        const char* why;
        std::vector<CImObj> values;
        const char* text;
    } cases[] = {
        {"an empty text writes no comma", {CImObj(1), CImObj(""), CImObj(2)}, "1,2"},
        {"a trailing empty text keeps the comma", {CImObj(1), CImObj("")}, "1,"},
        {"null handles are skipped", {CImObj(), CImObj("a"), CImObj()}, "a,"},
        {"numbers of every kind",
         {CImObj(-1), CImObj(4294967295u), CImObj(0.5f)},
         "-1,4294967295,0.5"},
        {"nested lists", {CImObj(1), ListOf({CImObj(2), CImObj(3)})}, "1,2,3"},
    };
    // One rule explains the texts: a comma follows an element that wrote something, unless it is
    // the last element. In 1, "", 2 the 1 writes "1,", the empty text nothing and the 2 "2". In 1,
    // "" the 1 is not last, so its comma stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Text(ListOf(c.values).ToStr()), c.text);
    }
    // Concatenation uses no separator and passes over the null in the middle.
    EXPECT_EQ(Text(ImObj_CoreLib().ConcatToStr(ListOf({CImObj("a"), CImObj(), CImObj("b")}))),
              "ab");
    std::string expected;
    CImObT<IImList> many = ListOf({});
    for (int i = 0; i < 1000; ++i) {
        many->AddTail(CImObj(i), 0);
        // Builds the same text by hand, with a comma after every number but the last.
        expected += std::to_string(i) + (i + 1 < 1000 ? "," : "");
    }
    EXPECT_EQ(Text(many.ToStr()), expected);  // past the writer's first capacity
}

TEST(ListObject, TextNeedsTheMemoryProcedures) {
    EXPECT_EQ(ListOf({CImObj(1)}).ToStr().GetType(), IMOBJ_NULL);
}

TEST(ListObject, ToSetKeepsTheOrder) {
    CImObj s = ListOf({CImObj(1), CImObj("b")}).ToSet();
    ASSERT_EQ(s.IsSetType(), 1);
    EXPECT_EQ(CImObT<IImSet>(s)->GetCount(), 2);
    EXPECT_EQ(Text(CImObT<IImSet>(s)->GetAt(1)), "b");
    // An empty list gives null here and not an empty set, so callers have to expect either.
    EXPECT_EQ(ListOf({}).ToSet().GetType(), IMOBJ_NULL);
}

// ---------------------------------------------------------------------------------------------
// Printing and enumeration

TEST(ListObject, PrintsAHeaderAndNumberedChildren) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObT<IImList> list = ListOf({CImObj(1), CImObj("x")});
    CImObjPrintArg arg;
    IImObj* p = list;
    EXPECT_EQ(p->_Print(out, arg), 1);
    // One text call for the header and one call for each of the two children.
    ASSERT_EQ(sink->calls.size(), 3u);
    // Put together at run time, since the header contains the list's id, which differs from run to
    // run.
    char header[64];
    std::snprintf(header, sizeof header, "<list(0x%llx) count = 2>\n",
                  static_cast<unsigned long long>(list.GetObjId()));
    EXPECT_EQ(sink->calls[0].text, header);
    EXPECT_EQ(sink->calls[1].name, "0");
    EXPECT_EQ(sink->calls[2].name, "1");
    EXPECT_EQ(sink->calls[2].depth, 1);
    // The children were printed at depth 1. The list must take the depth back afterwards, or
    // whatever the caller prints next with this argument would be nested too deep.
    EXPECT_EQ(arg.depth, 0);

    imtest::ScopedLog log;
    CImObj dead = ListOf({});
    dead.Uninit();
    IImObj* d = dead;
    // A dead list still answers 1, so the report is the only sign that nothing could be printed.
    EXPECT_EQ(d->_Print(out, arg), 1);
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/imlist");
    // The file and line are compared as part of the report, so they have to stay the same even if
    // the code that makes the report moves.
    EXPECT_EQ(reports[0].line, 386);
}

TEST(ListObject, EnumeratesHeadToTail) {
    IImFetch& none = ImObj_GetNulFetch();
    // An empty list gives no enumerator at all, so callers must test for null before they ask for
    // the first element.
    EXPECT_EQ(CImObT<IImEnumAble>(ListOf({}))->NewEnum().GetType(), IMOBJ_NULL);
    // The list is a temporary whose handle is gone after this statement, so the enumerator itself
    // has to keep alive what it walks.
    CImObT<IImEnum> e(CImObT<IImEnumAble>(ListOf({CImObj(1), CImObj(2)}))->NewEnum());
    ASSERT_EQ(e.IsNull(), 0);
    EXPECT_STREQ(e.GetExtentClassName(), "CImEnumForList");
    EXPECT_EQ(e->GetCount(none), 2);
    EXPECT_EQ(e->GetPos(none).GetType(), IMOBJ_NULL);
    // Taken before e moves and read after e has reached its end. The clone still stands at 1, so
    // the two do not share a position.
    CImObT<IImEnum> clone(e->Clone(none));
    EXPECT_EQ(e->GetCurrent(none).GetInt(), 1);
    e->Next(none);
    // After one step e stands on the last element, which is not yet the end. Only the second step,
    // past it, makes IsEnd answer 1.
    EXPECT_EQ(e->IsEnd(none), 0);
    e->Next(none);
    EXPECT_EQ(e->IsEnd(none), 1);
    EXPECT_EQ(clone->GetCurrent(none).GetInt(), 1);
    EXPECT_EQ(e->Reset(none), 0);
    EXPECT_EQ(e.Call(3, none).GetInt(), 0);  // IsEnd by method number
    EXPECT_EQ(e.Call(4, none).GetInt(), 1);
}

// ---------------------------------------------------------------------------------------------
// Uninitialising, aliasing and nesting

TEST(ListObject, UninitSubObjUninitialisesEachElementOnce) {
    Counts counts;
    CImObj shared = NewCounting(&counts);
    CImObT<IImList> inner = ListOf({NewCounting(&counts), shared});
    // The list reaches shared directly and through inner, and holds inner twice, yet each object
    // may be uninitialised only once. The two counting objects therefore give two uninits.
    CImObT<IImList> list = ListOf({CImObj(1), inner, shared, inner});
    list.UninitSubObj();
    EXPECT_EQ(list->GetCount(), 0);
    // The handle kept here still refers to the inner list, which now reads as null because it was
    // uninitialised along with the other elements.
    EXPECT_EQ(inner.IsNull(), 1);
    EXPECT_EQ(counts.uninits, 2);
    EXPECT_EQ(CImObj(list).IsNull(), 0);  // uninitialising its elements leaves the list itself
    // A list among its own elements is one of them: the walk ends, and it is uninitialised.
    CImObT<IImList> cyclic = ListOf({NewCounting(&counts)});
    // Makes the list an element of itself. A walk that did not remember what it had visited would
    // go round this loop without end.
    cyclic->AddTail(cyclic, 0);
    cyclic.UninitSubObj();
    EXPECT_EQ(CImObj(cyclic).IsNull(), 1);
    EXPECT_EQ(counts.uninits, 3);
    // The list elements have let go of the other two objects, and shared is still held by the
    // local handle.
    EXPECT_EQ(counts.alive, 1);  // only shared is still held
}

TEST(ListObject, AListHoldingItself) {
    imtest::ScopedMemProc memProc;
    CImObT<IImList> list = ListOf({CImObj(1)});
    // Mode 0 makes no test, so a list may be added to itself. It then holds a reference to itself
    // and cannot be freed until the cycle is broken.
    EXPECT_NE(list->AddTail(list, 0), nullptr);
    EXPECT_EQ(list->AddTail(list, 1), nullptr);  // already there
    EXPECT_EQ(list->GetCount(), 2);
    CImObT<IImList> copy(list.Copy(1));
    ASSERT_EQ(copy->GetCount(), 2);
    // The copy's last element must be the copy and not the original, otherwise the two lists would
    // stay tied together.
    EXPECT_EQ(copy->GetTail().GetObjId(), copy.GetObjId());  // the copy holds itself
    CImObj memo;
    CImObT<IImList> moved(list.Move(memo));
    ASSERT_EQ(moved->GetCount(), 2);
    EXPECT_EQ(moved->GetTail().GetObjId(), moved.GetObjId());
    {
        // Watches for the nesting report: the walk has to recognise the list when it meets it
        // again, not run round the cycle until the depth limit stops it.
        imtest::ScopedLog log;
        EXPECT_EQ(Text(list.ToStr()), "1,");  // met again within its own text: nothing there
        EXPECT_TRUE(log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH").empty());
    }
    EXPECT_EQ(list.IsDataEqual(list), 1);
    // Each of the three holds itself, so its count would not reach zero when the handles go.
    // Emptying the lists removes the reference that keeps them alive.
    for (CImObT<IImList>* cyclic : {&list, &copy, &moved})
        (*cyclic)->RemoveAll();  // break the cycles
}

TEST(ListObject, MovesKeepSharingAndCyclesAndUndoAFailedRun) {
    CImObj shared = ListOf({CImObj(5)});
    CImObT<IImList> list = ListOf({shared, shared});
    list->AddTail(list, 0);
    // Lets n allocations succeed before one fails. Raising n by one makes each allocation of the
    // move fail in turn, until a run gets through. The limit of 100 ends the loop should that not
    // happen.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100);
        // Fresh for every run, so that anything found in it after a failure was left there by that
        // run.
        CImObj memo;
        CImObj moved;
        IMOS_FailAllocAfter(n);
        // A failure may come as an exception or as a null result. In both cases moved stays null,
        // which is what the test goes by.
        try {
            moved = list.Move(memo);
        } catch (const std::bad_alloc&) {
        }
        // Must come before the checks, which need memory of their own.
        IMOS_FailAllocAfter(-1);
        if (moved.IsNull()) {
            // A failed run leaves nothing of itself in the memo and the source as it was.
            EXPECT_EQ(CImObT<IImMap>(memo)->GetCount(), 0);
            EXPECT_EQ(list->GetCount(), 3);
            continue;
        }
        CImObT<IImList> copy(moved);
        ASSERT_EQ(copy->GetCount(), 3);
        // The source has the same list at both places, so the result needs one new object used
        // twice, not two equal ones.
        EXPECT_EQ(copy->GetAtIndex(0).GetObjId(), copy->GetAtIndex(1).GetObjId());  // shared
        EXPECT_NE(copy->GetAtIndex(0).GetObjId(), shared.GetObjId());
        EXPECT_EQ(copy->GetTail().GetObjId(), copy.GetObjId());  // the cycle comes out a cycle
        // The memo is keyed by the source object's address and gives the object made for it. This
        // is how a second meeting with the same source finds the first result.
        EXPECT_EQ(
            CImObT<IImMap>(memo)->Get(CImObj(reinterpret_cast<void*>(list.GetObjId()))).GetObjId(),
            copy.GetObjId());
        // The result holds itself, so it is emptied by hand, as the source is after the loop.
        copy->RemoveAll();
        break;
    }
    list->RemoveAll();
}

// A list nested depth levels deep, each holding an int and the next.
CImObj NestedLists(int depth) {
    CImObT<IImList> head = ListOf({CImObj(0)});
    CImObT<IImList> cur = head;
    // Builds from the outside inwards without recursion, so any depth can be made. A depth of 3
    // gives [0, [1, [2]]]; each level is held only by the one around it once cur has moved on.
    for (int i = 1; i < depth; ++i) {
        CImObT<IImList> next = ListOf({CImObj(i)});
        cur->AddTail(next, 0);
        cur = next;
    }
    return head;
}

TEST(ListNesting, WalksStopAtTheLimitWithOneReport) {
    imtest::ScopedMemProc memProc;
    imtest::ScopedHostModules modules;
    CImObj deep = NestedLists(IMOBJ_MAX_DEPTH + 200);
    // Has the same contents as deep, yet the comparison is expected to give 0: the walk stops at
    // the limit and cannot confirm the rest.
    CImObj other = NestedLists(IMOBJ_MAX_DEPTH + 200);
    // A sink that prints every child it is handed, as a real one does.
    struct PrintingSink : public IImObjPrintInput {
        void PrintObj(CImObj value, CImObjPrintArg& arg) override {
            // Calls back into the element's own print with this sink, so each nested list adds to
            // the recursion. A sink that only recorded its children would stay at the first level.
            IImObj* p = value;
            p->_Print(_ThisObj(), arg);
        }
    };
    CImObj sink;
    sink.SetPtr(new CImObTReleaser<PrintingSink>(), 0);
    struct Walk {
        // Also the text expected in the report's file field, so each walk must report under its
        // own name.
        const char* source;
        std::function<void()> run;
    } walks[] = {
        {"Copy", [&] { EXPECT_EQ(deep.Copy(1).IsListType(), 1); }},
        {"Move",
         [&] {
             // Cutting the walk short still gives a list as the result, not a null.
             CImObj memo;
             EXPECT_EQ(deep.Move(memo).IsListType(), 1);
         }},
        {"IsDataEqual", [&] { EXPECT_EQ(deep.IsDataEqual(other), 0); }},
        {"ToStr", [&] { EXPECT_EQ(Text(deep.ToStr()).substr(0, 4), "0,1,"); }},
        {"Print",
         [&] {
             CImObjPrintArg arg;
             IImObj* p = deep;
             EXPECT_EQ(p->_Print(sink, arg), 1);
             // The depth has to come back to 0 also when the limit ended the print.
             EXPECT_EQ(arg.depth, 0);
         }},
        {"UninitSubObj", [&] { CImObj(NestedLists(IMOBJ_MAX_DEPTH + 5)).UninitSubObj(); }},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.source);
        imtest::ScopedLog log;
        w.run();
        auto reports = log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH");
        // One report for the whole walk: the levels on the way back out must not repeat it.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].file, w.source);
    }
}

IMTEST_CHILD(ReleaseMillionDeepLists) {
    // The child process needs a runtime of its own. Being declared first, it is still there when
    // the lists below are released.
    CCoreInit runtime;
    NestedLists(1000000);  // released here: must not overflow the stack
    return 0;
}

TEST(ListNesting, ReleasingAMillionDeepChainDoesNotOverflowTheStack) {
    // Overflowing the stack would end the whole test program, so the release runs in a child
    // process and is judged by its exit code.
    imtest::ChildResult r = imtest::RunChild("ReleaseMillionDeepLists");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A position of one list used with another is refused, and both lists stay as they were. Run in
// a child process: a list that took such a position would corrupt the heap.
IMTEST_CHILD(ForeignPositionsAreRefused) {
    CCoreInit runtime;
    imtest::ScopedLog log;
    CImObT<IImList> mine = ListOf({CImObj(1), CImObj(2), CImObj(3)});
    CImObT<IImList> other = ListOf({CImObj(7), CImObj(8), CImObj(9)});
    // The node of the 8, in the middle of the other list, so that unlinking it by mistake would
    // touch a neighbour on both sides.
    IMLISTPOS foreign = other->FindIndex(1);
    // Covers both roles a position can have. It may be the node to act on, which must belong to
    // the list called, or the anchor, which must belong to the destination. The last call breaks
    // the second rule by naming this list's tail as an anchor in the other list.
    bool refused = mine->RemoveAt(foreign).GetType() == IMOBJ_NULL &&
                   !mine->InsertBefore(foreign, CImObj(0), 0) &&
                   !mine->InsertAfter(foreign, CImObj(0), 0) &&
                   !mine->MoveToTailOf(foreign, mine) && !mine->MoveToHeadOf(foreign, other) &&
                   !mine->MoveAfter(mine->GetHeadPosition(), mine, foreign) &&
                   !mine->MoveBefore(mine->GetHeadPosition(), other, mine->GetTailPosition());
    bool intact =
        Ints(mine) == std::vector<int>{1, 2, 3} && Ints(other) == std::vector<int>{7, 8, 9};
    // One report at least for each of the seven refused calls.
    bool reported = log->Reports().size() >= 7;
    return refused && intact && reported ? 0 : 1;
}

TEST(ListObject, ForeignPositionsAreRefused) {
    imtest::ChildResult r = imtest::RunChild("ForeignPositionsAreRefused");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// ---------------------------------------------------------------------------------------------
// Prototypes and failed allocations

TEST(ListObject, HandlesWithoutAListAnswerNeutrally) {
    // A typed handle made from something that is not a list can still be called through the arrow.
    // Its methods then answer with null, 0 or -1, so callers need no check before each call.
    for (CImObj v : {CImObj(), CImObj(3), CImObj("s"), ImObj_CoreLib().NewSet(2)}) {
        CImObT<IImList> list(v);
        EXPECT_EQ(list->AddTail(CImObj(1), 0), nullptr);
        EXPECT_EQ(list->GetCount(), 0);
        EXPECT_EQ(list->IndexOf(CImObj(1)), -1);
        EXPECT_EQ(list->IndexOfPos(nullptr), -1);
        EXPECT_EQ(list->RemoveHead().GetType(), IMOBJ_NULL);
        EXPECT_EQ(list->AddSorted(CImObj(1), Less, 0), nullptr);
        EXPECT_EQ(list->Remove(CImObj(1)), 0);
    }
    CImObj dead = ListOf({CImObj(1)});
    dead.Uninit();
    // A list that was uninitialised behaves like a handle that had no list: its old element is not
    // counted and nothing can be added.
    CImObT<IImList> list(dead);
    EXPECT_EQ(list->AddTail(CImObj(1), 0), nullptr);
    EXPECT_EQ(list->GetCount(), 0);
}

TEST(ListObject, FailedNodeAllocationsLeaveTheListAsItWas) {
    Counts counts;
    CImObT<IImList> list = ListOf({CImObj(1), CImObj(2)});
    imtest::ScopedLog log;
    // Made before failures are switched on, because the test is about the node's allocation and
    // not about the object's.
    CImObj element = NewCounting(&counts);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(list->AddTail(element, 0), nullptr);
    // Drops the test's own reference. The object goes at once only if the refused append kept
    // none, which the alive count of 0 then confirms.
    element.Clear();
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(Ints(list), (std::vector<int>{1, 2}));
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(log->ReportsWithText("p == NULL").size(), 1u);
    // Fails each allocation of the copy in turn. A run gives either null or a complete copy, so
    // the first result that is not null must equal the source.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 50);
        IMOS_FailAllocAfter(n);
        CImObj copy = list.Copy(1);
        IMOS_FailAllocAfter(-1);
        if (copy.IsNotNull()) {
            EXPECT_EQ(copy.IsDataEqual(list), 1);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Values made as lists or sets elsewhere in the library

TEST(ListMade, SplitGivesAListOfStrings) {
    CImObj text("a,bb,,c");
    // No count is passed with the separators; the array closes with an empty entry.
    const IMPTR<char> comma[] = {IMPTR<char>(const_cast<char*>(","), 1), IMPTR<char>()};
    CImObT<IImList> pieces(CImObT<IImStr>(text)->Split(comma, IMOS_SPLIT_PIECES, 0, -1));
    // The text has four fields, but the empty one between the two commas is left out, so the
    // pieces are a, bb and c.
    ASSERT_EQ(pieces->GetCount(), 3);
    EXPECT_EQ(Text(pieces->GetAtIndex(1)), "bb");
    EXPECT_EQ(pieces->GetAtIndex(2).IsStrType(), 1);
}

TEST(ListMade, StrListAndStrSetOfPieces) {
    IMList<IMPTR<char>> pieces;
    IImCoreLib& core = ImObj_CoreLib();
    EXPECT_EQ(CImObT<IImList>(core.NewStrList(pieces))->GetCount(), 0);  // empty, not null
    EXPECT_EQ(core.NewStrList(pieces).IsListType(), 1);
    // With no pieces the two differ: the list comes back empty, the set comes back null.
    EXPECT_EQ(core.NewStrSet(pieces).GetType(), IMOBJ_NULL);
    char text[] = "xy";
    pieces.AddTail(IMPTR<char>(text, 1));
    pieces.AddTail(IMPTR<char>(text + 1, 1));
    // A piece without characters still counts and becomes an empty string, unlike the empty field
    // that the split above leaves out.
    pieces.AddTail(IMPTR<char>(text, 0));
    CImObT<IImList> list(core.NewStrList(pieces));
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetTail().GetStrLen(), 0);
    EXPECT_EQ(list->GetTail().IsStrType(), 1);
    CImObT<IImSet> set(core.NewStrSet(pieces));
    ASSERT_EQ(set->GetCount(), 3);
    EXPECT_EQ(Text(set->GetAt(1)), "y");
}

TEST(ListMade, ParseFieldsStoresASet) {
    // One format letter for each field: "1" is stored as an int, "2.5" as a float and "x" as text.
    CImObj v = CImObT<IImStr>(CImObj("1,2.5,x"))
                   ->ParseFields(IMPTR<char>(const_cast<char*>("ifs"), 3),
                                 IMPTR<char>(const_cast<char*>(","), 1));
    CImObT<IImSet> fields(v);
    ASSERT_EQ(fields->GetCount(), 3);
    EXPECT_EQ(fields->GetAt(0).GetType(), IMOBJ_INT);
    EXPECT_EQ(fields->GetAt(1).GetFloat(), 2.5f);
    EXPECT_EQ(Text(fields->GetAt(2)), "x");
    // Only a comma is given as the separator, yet the tab divides the fields too.
    CImObj tabbed = CImObT<IImStr>(CImObj("7\t8"))
                        ->ParseFields(IMPTR<char>(const_cast<char*>("ii"), 2),
                                      IMPTR<char>(const_cast<char*>(","), 1));
    EXPECT_EQ(CImObT<IImSet>(tabbed)->GetAt(1).GetInt(), 8);
}

TEST(ListMade, SetFromArgumentsAndFieldPairs) {
    imtest::ScopedHostModules modules;  // the argument list restores positions with module 4
    mkparamobj args{CImObj(1), CImObj("two"), CImObj(3)};
    CImObT<IImSet> set(ImObj_CoreLib().NewSetFromArgs(args));
    ASSERT_EQ(set->GetCount(), 3);
    EXPECT_EQ(Text(set->GetAt(1)), "two");

    CImObj owner = ImObj_CoreLib().NewEmptyObj();
    // Borrowed: the owner handle above keeps the object alive while this pointer is in use.
    CImExtent* live = static_cast<CImExtent*>(static_cast<IImObj*>(owner));
    CImObj field;
    // The field is still null, so a new set of two is made for it, with the 1 first and the null
    // second.
    EXPECT_EQ(_SetSetVal(live, field, CImObj(1), CImObj()), 0);
    ASSERT_EQ(field.IsSetType(), 1);
    EXPECT_EQ(CImObT<IImSet>(field)->GetAt(0).GetInt(), 1);
    EXPECT_EQ(CImObT<IImSet>(field)->GetAt(1).GetType(), IMOBJ_NULL);
    // Keeps the first set alive, so that its replacement cannot be given the same address and pass
    // for the old one.
    CImObj pair = field;
    EXPECT_EQ(_SetSetVal(live, field, CImObj(), CImObj(2)), 0);
    EXPECT_NE(field.GetObjId(), pair.GetObjId());  // a pair is replaced
    EXPECT_EQ(CImObT<IImSet>(field)->GetAt(0).GetType(), IMOBJ_NULL);
    CImObj triple = ImObj_CoreLib().NewSet(3);
    field = triple;
    // The set has more than two places, so the values are written into it, giving 5 and 6 in the
    // first two places.
    EXPECT_EQ(_SetSetVal(live, field, CImObj(5), CImObj(6)), 0);
    EXPECT_EQ(field.GetObjId(), triple.GetObjId());  // a larger set stays
    EXPECT_EQ(CImObT<IImSet>(triple)->GetAt(1).GetInt(), 6);

    CImObj out[3];
    CImObT<IImSet> two(ImObj_CoreLib().NewSet(2));
    two->SetAt(0, CImObj(5));
    two->SetAt(1, CImObj(6));
    mkparamobj fromSet(two);
    // Asks for three values from a set of two. The third output must end up null and not hold a
    // read past the set.
    _GetObjs(fromSet, out, 3);
    EXPECT_EQ(out[0].GetInt(), 5);
    EXPECT_EQ(out[1].GetInt(), 6);
    EXPECT_EQ(out[2].GetType(), IMOBJ_NULL);  // past the set's end
}

TEST(ListMade, ExtensionObjectsPrintTheirMemberList) {
    imtest::ScopedHostModules modules;
    struct Host : public CImExtent {
        IMOBJ_DECLARE_CLASS(Host, CImExtent, "IMTEST")
        int number = 42;
        CImObj child = CImObj("kid");
        // Returns a list of members, which the print then has to walk in the order added: number
        // first, child second.
        CImObj GetMembersMap() override {
            CImObT<IImList> members(ImObj_CoreLib().NewList());
            CImObT<IImMember> n(ImObj_CoreLib().NewMemberObj());
            // The member is bound to the field's address, so it reads the current value and must
            // not be used after the host is gone.
            n->BindInt(&number, "number");
            CImObT<IImMember> c(ImObj_CoreLib().NewMemberObj());
            c->BindObj(&child, "child", 1);
            members->AddTail(n, 0);
            members->AddTail(c, 0);
            return members;
        }
    };
    CImObj host;
    host.SetPtr(new CImObTReleaser<Host>(), 0);
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObjPrintArg arg;
    IImObj* p = host;
    EXPECT_EQ(p->_Print(out, arg), 1);
    // A plain int is written straight into the text as a line of its own, while the object member
    // is handed to the sink as a separate call with its name.
    EXPECT_NE(sink->AllText().find(":\nint number = 42\n"), std::string::npos);
    ASSERT_EQ(sink->calls.back().kind, "obj");
    EXPECT_EQ(sink->calls.back().name, "child");
    EXPECT_EQ(sink->calls.back().member, 1);
}

}  // namespace
