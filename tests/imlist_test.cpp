// The node list: empty state, adding and inserting (value and node forms), reading, removing
// with and without keeping the node, moves within and between lists, the misuse reports,
// failed node allocations, aliasing, element lifetimes and the pooled node allocator.
//
// The shared contract runs over five lists: text pieces (IMList<IMPTR<char>>, plain nodes),
// object lists with pooled nodes (as list objects use them) and with plain nodes, and a
// counting element with a counting node allocator and with plain nodes, which catches values
// or nodes that are destroyed twice or never.
#include "support/child_process.h"
#include "support/counting_object.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imos/imos_path.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using imtest::Counts;
using imtest::NewCounting;
using imtest::QuietAllocFailures;

namespace {

// ---------------------------------------------------------------------------------------------
// Element types and list configurations

// An element that counts its live non-empty instances (id 0 is the empty value) and notices a
// destructor running twice on the same storage.
struct Counted {
    // The destructor writes this value into id. Check counts an error when an element carrying it
    // is copied, moved, assigned or destroyed again, while Gain and Drop skip it so that such a
    // misuse does not also shift s_alive.
    static constexpr int kDead = -12345;
    // Rises in Gain and falls in Drop, so after a balanced test it is back at 0. A positive rest
    // means values that were not destroyed, a negative one values dropped too often.
    static int s_alive;
    static int s_errors;

    int id = 0;

    Counted() = default;
    explicit Counted(int i) : id(i) { Gain(); }
    Counted(const Counted& o) : id(o.id) {
        Check(o);
        Gain();
    }
    // The live count moves along with the id: the source falls back to 0, which is not counted, so
    // neither Gain nor Drop is called and s_alive stays as it is.
    Counted(Counted&& o) noexcept : id(o.id) {
        Check(o);
        o.id = 0;
    }
    Counted& operator=(const Counted& o) {
        Check(o);
        Check(*this);
        // Drop sets id to 0, so without this test a self-assignment would read back 0 and lose the
        // value.
        if (this != &o) {
            Drop();
            id = o.id;
            Gain();
        }
        return *this;
    }
    // The old value is dropped and the new one taken over without a Gain. With two live elements 3
    // and 5, s_alive is 2; after moving 5 over 3 it is 1, the target holds 5 and the source holds
    // 0.
    Counted& operator=(Counted&& o) noexcept {
        Check(o);
        Check(*this);
        if (this != &o) {
            Drop();
            id = o.id;
            o.id = 0;
        }
        return *this;
    }
    // Check comes first: a second run on the same storage finds kDead there and adds an error. The
    // mark is written last, because Drop sets id to 0.
    ~Counted() {
        Check(*this);
        Drop();
        id = kDead;
    }

private:
    static void Check(const Counted& c) {
        if (c.id == kDead)
            ++s_errors;
    }
    void Gain() {
        if (id != 0 && id != kDead)
            ++s_alive;
    }
    void Drop() {
        if (id != 0 && id != kDead)
            --s_alive;
        id = 0;
    }
};
int Counted::s_alive = 0;
int Counted::s_errors = 0;

// A node allocator that counts its live nodes and refuses to free a node it never gave out.
// Its blocks come from the tracked allocator, so the failure hook reaches it too.
class CountingAlloc final : public IMList<Counted>::ImListAllocCallback {
public:
    using Node = IMList<Counted>::Node;

    // Takes raw storage and builds the node in place, so FreeNode has to undo both steps by hand.
    // When the failure hook refuses the block the result is null and neither allocs nor live
    // changes.
    Node* AllocNode() override {
        void* p = IM_AllocMemory(static_cast<unsigned>(sizeof(Node)), nullptr, 0, 0);
        if (!p)
            return nullptr;
        ++allocs;
        Node* node = ::new (p) Node();
        live.insert(node);
        return node;
    }
    // The node is struck from live before it is destroyed. One that is not listed, because it was
    // freed before or came from elsewhere, is counted in foreignFrees and left untouched, so the
    // test can go on and CheckBalanced reports it.
    void FreeNode(Node* node) override {
        if (!node)
            return;
        if (live.erase(node) != 1) {
            ++foreignFrees;
            return;
        }
        node->~Node();
        IM_FreeMemory(node);
    }

    std::set<Node*> live;
    int allocs = 0;
    int foreignFrees = 0;
};

// Each configuration: the element type, how to make element k (0 <= k < 36) and read it back
// (-1 for the empty value), the list's allocator, and a check that nothing is left over.
struct PieceCase {
    using T = IMPTR<char>;
    // The pieces point into this one static array and a key is the offset from its start: Make(7)
    // points at the character '7' with length 1, and Key gives 7 back. The 36 characters set the
    // limit on k.
    static char* Text() {
        static char text[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        return text;
    }
    static T Make(int k) { return T(Text() + k, 1); }
    static int Key(T& v) { return v.m_data ? static_cast<int>(v.m_data - Text()) : -1; }
    static bool IsEmptyValue(T& v) { return v.m_data == nullptr && v.m_len == 0; }
    static IMList<T>::ImListAllocCallback* Alloc() { return nullptr; }
    static void Reset() {}
    static void CheckBalanced() {}
};

struct ObjectKeys {
    using T = CImObj;
    static T Make(int k) { return CImObj(k); }
    static int Key(T& v) { return v.GetType() == IMOBJ_INT ? v.GetInt() : -1; }
    static bool IsEmptyValue(T& v) { return v.GetType() == IMOBJ_NULL; }
    static void Reset() {}
    static void CheckBalanced() {}
};

struct PooledObjectCase : ObjectKeys {
    // The allocator is a function-local static, so the same object serves each list of this case
    // and outlives the fixture's lists.
    static IMList<T>::ImListAllocCallback* Alloc() {
        static _CImListAllocCallback pool;
        return &pool;
    }
};

struct PlainObjectCase : ObjectKeys {
    static IMList<T>::ImListAllocCallback* Alloc() { return nullptr; }
};

// Counted elements, with the counting node allocator or with plain nodes.
template <bool kCountingNodes>
struct CountedCaseOf {
    using T = Counted;
    // Ids are shifted by one because id 0 is the empty value: Make(0) has id 1 and reads back as
    // key 0, while an empty element gives 0 - 1 = -1.
    static T Make(int k) { return Counted(k + 1); }
    static int Key(T& v) { return v.id - 1; }
    static bool IsEmptyValue(T& v) { return v.id == 0; }
    // One allocator per instantiation, shared by the lists of a test, since nodes are moved and
    // adopted between them and must be known to the one that frees them.
    static CountingAlloc& Nodes() {
        static CountingAlloc alloc;
        return alloc;
    }
    static IMList<T>::ImListAllocCallback* Alloc() { return kCountingNodes ? &Nodes() : nullptr; }
    // The counters of Counted are shared by both counted cases, so a test starts from zero
    // whatever ran before. The set of live nodes is not cleared here; a node that leaked earlier
    // would still show up in CheckBalanced.
    static void Reset() {
        Counted::s_alive = 0;
        Counted::s_errors = 0;
        Nodes().foreignFrees = 0;
    }
    // Needs the lists to be empty and no node to be detached, as a value still held anywhere would
    // count as left over. With plain nodes Alloc hands out no allocator, so the two checks on
    // Nodes() have nothing to find there.
    static void CheckBalanced() {
        EXPECT_EQ(Counted::s_alive, 0) << "values not destroyed, or destroyed too often";
        EXPECT_EQ(Counted::s_errors, 0) << "a value was used or destroyed after its destruction";
        EXPECT_TRUE(Nodes().live.empty()) << "nodes not freed";
        EXPECT_EQ(Nodes().foreignFrees, 0) << "a node freed twice or by the wrong allocator";
    }
};
using CountedCase = CountedCaseOf<true>;
using CountedPlainCase = CountedCaseOf<false>;

struct CaseNames {
    // Each case is compared by type, and CountedCase is the one that falls through to the last
    // return. A case added to the type list without a test here would be named Counted as well.
    template <class Case>
    static std::string GetName(int) {
        if (std::is_same<Case, PieceCase>::value)
            return "Pieces";
        if (std::is_same<Case, PooledObjectCase>::value)
            return "PooledObjects";
        if (std::is_same<Case, PlainObjectCase>::value)
            return "PlainObjects";
        if (std::is_same<Case, CountedPlainCase>::value)
            return "CountedPlainNodes";
        return "Counted";
    }
};

// Expects exactly one internal-check report from the list, with all seven arguments.
void ExpectOneReport(imtest::RecordingLog& log, const char* text, int line) {
    const std::vector<imtest::LogReport> reports = log.Reports();
    // A failed ASSERT leaves just this helper, not the calling test; it is needed because
    // reports[0] is read next.
    ASSERT_EQ(reports.size(), 1u) << "expected one report of \"" << text << "\" at " << line;
    const imtest::LogReport& r = reports[0];
    EXPECT_EQ(r.tag, "IFs");
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.category, "im");
    EXPECT_EQ(r.a, 1);
    EXPECT_EQ(r.b, 1);
    EXPECT_EQ(r.file, "imstructs");
    // Several checks share a text, so the line tells them apart: "p == NULL" comes with 350 from
    // AddHead and with 388 from AddTail when each is given a null node.
    EXPECT_EQ(r.line, line);
}

// ---------------------------------------------------------------------------------------------
// The shared contract

template <class Case>
class ListContract : public ::testing::Test {
protected:
    using T = typename Case::T;
    using List = IMList<T>;
    using Pos = typename List::Position;
    using Node = typename List::Node;

    void SetUp() override { Case::Reset(); }
    // The order matters: the failure hook is disarmed first, then both lists are emptied, then a
    // node still in spare is handed over, and the balance is checked last. The list members are
    // destroyed after this, so they must be empty by now or their values would be counted as
    // leaks.
    void TearDown() override {
        IMOS_FailAllocAfter(-1);
        a.RemoveAll();
        b.RemoveAll();
        if (spare) {
            // A detached node still owned by the test: give it to a list to free it.
            b.AddTail(spare);
            b.RemoveAll();
        }
        Case::CheckBalanced();
    }

    static T V(int k) { return Case::Make(k); }
    static int Key(T& v) { return Case::Key(v); }

    static void Fill(List& l, const std::vector<int>& keys) {
        for (int k : keys)
            ASSERT_NE(l.AddTail(V(k)), nullptr);
    }

    // The keys head to tail. Also checks the walk back, the count, the end links and that the
    // three fields agree on emptiness.
    static std::vector<int> Keys(List& l) {
        // Both walks stop after about a thousand keys, so a chain that has been linked into a ring
        // gives a failed check instead of a test that does not end.
        std::vector<int> forward;
        for (Pos p = l.GetHeadPosition(); p && forward.size() <= 1000;)
            forward.push_back(Key(l.GetNext(p)));
        std::vector<int> backward;
        for (Pos p = l.GetTailPosition(); p && backward.size() <= 1000;)
            backward.insert(backward.begin(), Key(l.GetPrev(p)));
        EXPECT_EQ(forward, backward) << "the prev links disagree with the next links";
        EXPECT_EQ(static_cast<int>(forward.size()), l.GetCount());
        const bool empty = l.GetCount() == 0;
        EXPECT_EQ(l.IsEmpty(), empty ? 1 : 0);
        EXPECT_EQ(l.GetHeadPosition() == nullptr, empty);
        EXPECT_EQ(l.GetTailPosition() == nullptr, empty);
        if (!empty) {
            EXPECT_EQ(l.GetHeadPosition()->prev, nullptr);
            EXPECT_EQ(l.GetTailPosition()->next, nullptr);
        }
        return forward;
    }

    // Position i (from the head).
    static Pos At(List& l, int i) {
        // Stops at null when i is past the end, so an empty list gives null for any index.
        // MovesBetweenLists depends on that for its rows with an empty target.
        Pos p = l.GetHeadPosition();
        while (p && i-- > 0)
            p = p->next;
        return p;
    }

    // Collects the nodes themselves, not their values. Tests take this snapshot before a change
    // and compare pointers afterwards to see that nodes were neither replaced nor reallocated.
    static std::vector<Pos> Positions(List& l) {
        std::vector<Pos> out;
        for (Pos p = l.GetHeadPosition(); p; p = p->next)
            out.push_back(p);
        return out;
    }

    // Makes `spare`, a detached node holding key k, owned by the test until it is adopted.
    void MakeSpare(int k) {
        // The node comes from a list with the same allocator as a and b, so either may later free
        // it. RemoveTail with a node pointer unlinks it and leaves it to the caller, so it
        // survives the end of source. An earlier spare must have been given away before, as the
        // pointer is overwritten.
        List source(Case::Alloc());
        ASSERT_NE(source.AddTail(V(k)), nullptr);
        source.RemoveTail(&spare);
        ASSERT_NE(spare, nullptr);
    }

    List a{Case::Alloc()};
    List b{Case::Alloc()};
    // Non-null while the test owns a detached node. A test that gets it linked into a list must
    // set this to null, or TearDown would add the node a second time.
    Node* spare = nullptr;
};

using Cases =
    ::testing::Types<PieceCase, PooledObjectCase, PlainObjectCase, CountedCase, CountedPlainCase>;
TYPED_TEST_SUITE(ListContract, Cases, CaseNames);

TYPED_TEST(ListContract, EmptyListRemovesSilently) {
    using Node = typename TestFixture::Node;
    imtest::ScopedLog log;
    auto& a = this->a;
    EXPECT_EQ(a.IsEmpty(), 1);
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.GetHeadPosition(), nullptr);
    EXPECT_EQ(a.GetTailPosition(), nullptr);

    Node dummy;
    // keep starts out pointing at a real node, so the null found after each call shows that the
    // list wrote it.
    Node* keep = &dummy;
    auto head = a.RemoveHead(&keep);
    EXPECT_TRUE(TypeParam::IsEmptyValue(head));
    EXPECT_EQ(keep, nullptr) << "no node to hand out";
    keep = &dummy;
    auto tail = a.RemoveTail(&keep);
    EXPECT_TRUE(TypeParam::IsEmptyValue(tail));
    EXPECT_EQ(keep, nullptr);
    keep = &dummy;
    auto at = a.RemoveAt(nullptr, &keep);
    EXPECT_TRUE(TypeParam::IsEmptyValue(at));
    EXPECT_EQ(keep, nullptr);
    a.RemoveAll();
    EXPECT_TRUE(log->Reports().empty()) << "removing from an empty list is silent";

    // A null position on a filled list is just as silent.
    this->Fill(this->b, {1, 2});
    auto none = this->b.RemoveAt(nullptr);
    EXPECT_TRUE(TypeParam::IsEmptyValue(none));
    EXPECT_EQ(this->Keys(this->b), (std::vector<int>{1, 2}));
    EXPECT_TRUE(log->Reports().empty());
}

TYPED_TEST(ListContract, OneElementIsHeadAndTailAndRemovingItEmptiesTheList) {
    using List = typename TestFixture::List;
    using Pos = typename TestFixture::Pos;
    struct Row {
        const char* why;
        Pos (*add)(List&, const typename TestFixture::T&);
        typename TestFixture::T (*remove)(List&);
    };
    const Row rows[] = {
        {"AddTail then RemoveHead", [](List& l, const auto& v) { return l.AddTail(v); },
         [](List& l) { return l.RemoveHead(); }},
        {"AddHead then RemoveTail", [](List& l, const auto& v) { return l.AddHead(v); },
         [](List& l) { return l.RemoveTail(); }},
        {"AddTail then RemoveAt", [](List& l, const auto& v) { return l.AddTail(v); },
         [](List& l) { return l.RemoveAt(l.GetHeadPosition()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        List& a = this->a;
        Pos p = row.add(a, this->V(4));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(a.GetHeadPosition(), p);
        EXPECT_EQ(a.GetTailPosition(), p);
        EXPECT_EQ(a.GetCount(), 1);
        EXPECT_EQ(p->next, nullptr);
        EXPECT_EQ(p->prev, nullptr);
        EXPECT_EQ(this->Key(a.GetAt(p)), 4);
        auto v = row.remove(a);
        EXPECT_EQ(this->Key(v), 4);
        EXPECT_EQ(this->Keys(a), std::vector<int>{});
    }
}

TYPED_TEST(ListContract, AddingKeepsOrderAndPositionsAddressTheirValues) {
    auto& a = this->a;
    auto p1 = a.AddTail(this->V(1));
    auto p2 = a.AddTail(this->V(2));
    auto p0 = a.AddHead(this->V(0));
    auto p3 = a.AddTail(this->V(3));
    EXPECT_EQ(this->Keys(a), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(this->Positions(a), (std::vector<typename TestFixture::Pos>{p0, p1, p2, p3}));
    for (auto p : {p0, p1, p2, p3})
        EXPECT_EQ(static_cast<void*>(&a.GetAt(p)), static_cast<void*>(p))
            << "the value is stored first";

    // Walking: GetNext / GetPrev step off the ends to null.
    auto pos = a.GetTailPosition();
    EXPECT_EQ(this->Key(a.GetNext(pos)), 3);
    EXPECT_EQ(pos, nullptr);
    pos = a.GetHeadPosition();
    EXPECT_EQ(this->Key(a.GetPrev(pos)), 0);
    EXPECT_EQ(pos, nullptr);

    a.SetAt(p2, this->V(9));
    EXPECT_EQ(this->Keys(a), (std::vector<int>{0, 1, 9, 3}));
}

TYPED_TEST(ListContract, InsertBeforeAndAfterEveryPlace) {
    struct Row {
        const char* why;
        bool before;
        int at;  // index in {0, 1, 2}
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"before the head becomes the head", true, 0, {9, 0, 1, 2}},
        {"before a middle node", true, 1, {0, 9, 1, 2}},
        {"before the tail", true, 2, {0, 1, 9, 2}},
        {"after the head", false, 0, {0, 9, 1, 2}},
        {"after a middle node", false, 1, {0, 1, 9, 2}},
        {"after the tail becomes the tail", false, 2, {0, 1, 2, 9}},
    };
    for (const Row& row : rows) {
        for (bool nodeForm : {false, true}) {
            SCOPED_TRACE(std::string(row.why) + (nodeForm ? " (node form)" : " (value form)"));
            imtest::ScopedLog log;
            auto& a = this->a;
            a.RemoveAll();
            this->Fill(a, {0, 1, 2});
            const auto before = this->Positions(a);
            auto where = this->At(a, row.at);
            typename TestFixture::Pos p = nullptr;
            if (nodeForm) {
                this->MakeSpare(9);
                auto node = this->spare;
                p = row.before ? a.InsertBefore(node, where) : a.InsertAfter(node, where);
                if (p)
                    this->spare = nullptr;
                EXPECT_EQ(p, node) << "the node itself is linked in";
            } else {
                p = row.before ? a.InsertBefore(where, this->V(9))
                               : a.InsertAfter(where, this->V(9));
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(this->Key(a.GetAt(p)), 9);
            EXPECT_EQ(this->Keys(a), row.expected);
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(this->Key(a.GetAt(before[i])), static_cast<int>(i))
                    << "other positions stay valid";
            if (row.before && row.at == 0) {
                EXPECT_EQ(a.GetHeadPosition(), p);
            }
            if (!row.before && row.at == 2) {
                EXPECT_EQ(a.GetTailPosition(), p);
            }
            EXPECT_TRUE(log->Reports().empty());
        }
    }
}

TYPED_TEST(ListContract, RemoveRelinksNeighboursAndKeepsOtherPositions) {
    using List = typename TestFixture::List;
    struct Row {
        const char* why;
        int index;  // the node that goes
        typename TestFixture::T (*remove)(List&, typename TestFixture::Pos);
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"RemoveHead", 0, [](List& l, auto) { return l.RemoveHead(); }, {1, 2, 3}},
        {"RemoveTail", 3, [](List& l, auto) { return l.RemoveTail(); }, {0, 1, 2}},
        {"RemoveAt the head", 0, [](List& l, auto p) { return l.RemoveAt(p); }, {1, 2, 3}},
        {"RemoveAt a middle node", 1, [](List& l, auto p) { return l.RemoveAt(p); }, {0, 2, 3}},
        {"RemoveAt another middle node",
         2,
         [](List& l, auto p) { return l.RemoveAt(p); },
         {0, 1, 3}},
        {"RemoveAt the tail", 3, [](List& l, auto p) { return l.RemoveAt(p); }, {0, 1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto& a = this->a;
        a.RemoveAll();
        this->Fill(a, {0, 1, 2, 3});
        auto positions = this->Positions(a);
        auto v = row.remove(a, positions[static_cast<size_t>(row.index)]);
        EXPECT_EQ(this->Key(v), row.index);
        EXPECT_EQ(this->Keys(a), row.expected);
        positions.erase(positions.begin() + row.index);
        EXPECT_EQ(this->Positions(a), positions) << "surviving nodes are not reallocated";
    }
}

TYPED_TEST(ListContract, KeptNodeHoldsItsValueAndIsAdoptedWithoutAllocation) {
    struct Row {
        const char* why;
        int index;
        int which;  // 0 RemoveHead, 1 RemoveTail, 2 RemoveAt
        std::vector<int> rest;
    };
    const Row rows[] = {
        {"RemoveHead keeps the head", 0, 0, {1, 2}},
        {"RemoveTail keeps the tail", 2, 1, {0, 1}},
        {"RemoveAt keeps a middle node", 1, 2, {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        QuietAllocFailures quiet;
        auto& a = this->a;
        auto& b = this->b;
        a.RemoveAll();
        b.RemoveAll();
        this->Fill(a, {0, 1, 2});
        this->Fill(b, {7});
        auto expectedNode = this->At(a, row.index);
        typename TestFixture::Node* keep = nullptr;
        // The result is a separate value from the one in the node: both must read as row.index
        // after the call, because the kept node is put to use again below.
        auto v = row.which == 0   ? a.RemoveHead(&keep)
                 : row.which == 1 ? a.RemoveTail(&keep)
                                  : a.RemoveAt(expectedNode, &keep);
        EXPECT_EQ(this->Key(v), row.index);
        ASSERT_EQ(keep, expectedNode);
        EXPECT_EQ(keep->next, nullptr) << "links are cleared";
        EXPECT_EQ(keep->prev, nullptr);
        EXPECT_EQ(this->Key(keep->value), row.index) << "the kept node still holds its value";
        EXPECT_EQ(this->Keys(a), row.rest);

        // The other list adopts the node as it is: no allocation may happen.
        IMOS_FailAllocAfter(0);
        // With the hook at 0 the next allocation fails, so an AddTail that made a node of its own
        // would return null. Getting keep back shows that the node form links the given node; for
        // row.index 1, b then reads {7, 1}.
        EXPECT_EQ(b.AddTail(keep), keep);
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(this->Keys(b), (std::vector<int>{7, row.index}));
    }
}

TYPED_TEST(ListContract, MovesWithinOneList) {
    enum Op { ToHead, ToTail, Before, After };
    struct Row {
        const char* why;
        Op op;
        int node;
        // Index of the target node for Before and After; ToHead and ToTail ignore it.
        int where;
        std::vector<int> expected;
    };
    // The expected orders follow from taking the node out first and then linking it in. Moving 0
    // before 3 goes from {0, 1, 2, 3} over {1, 2, 3} to {1, 2, 0, 3}. A target that is the node
    // itself, or already its neighbour on that side, changes nothing.
    const Row rows[] = {
        {"the tail to the head rotates by one", ToHead, 3, 0, {3, 0, 1, 2}},
        {"the head to the tail rotates the other way", ToTail, 0, 0, {1, 2, 3, 0}},
        {"the head to the head stays", ToHead, 0, 0, {0, 1, 2, 3}},
        {"the tail to the tail stays", ToTail, 3, 0, {0, 1, 2, 3}},
        {"a middle node to the head", ToHead, 2, 0, {2, 0, 1, 3}},
        {"before itself stays", Before, 1, 1, {0, 1, 2, 3}},
        {"after itself stays", After, 2, 2, {0, 1, 2, 3}},
        {"the head before itself stays", Before, 0, 0, {0, 1, 2, 3}},
        {"the tail after itself stays", After, 3, 3, {0, 1, 2, 3}},
        {"before its next stays", Before, 1, 2, {0, 1, 2, 3}},
        {"after its prev stays", After, 2, 1, {0, 1, 2, 3}},
        {"the head before its next stays", Before, 0, 1, {0, 1, 2, 3}},
        {"the head after its next swaps them", After, 0, 1, {1, 0, 2, 3}},
        {"the tail before its prev swaps them", Before, 3, 2, {0, 1, 3, 2}},
        {"the head before the tail", Before, 0, 3, {1, 2, 0, 3}},
        {"the tail before the head", Before, 3, 0, {3, 0, 1, 2}},
        {"the head after the tail", After, 0, 3, {1, 2, 3, 0}},
        {"the tail after the head", After, 3, 0, {0, 3, 1, 2}},
        {"a middle node after another", After, 1, 2, {0, 2, 1, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        imtest::ScopedLog log;
        QuietAllocFailures quiet;
        auto& a = this->a;
        a.RemoveAll();
        this->Fill(a, {0, 1, 2, 3});
        const auto positions = this->Positions(a);
        auto node = positions[static_cast<size_t>(row.node)];
        auto where = positions[static_cast<size_t>(row.where)];
        // Moving needs no memory: armed here, the hook would make a node allocation fail and the
        // move return null.
        IMOS_FailAllocAfter(0);
        typename TestFixture::Pos p = row.op == ToHead   ? a.MoveToHead(a, node)
                                      : row.op == ToTail ? a.MoveToTail(a, node)
                                      : row.op == Before ? a.MoveBefore(a, node, where)
                                                         : a.MoveAfter(a, node, where);
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(p, node) << "the node is moved, not copied";
        EXPECT_EQ(this->Keys(a), row.expected);
        // The order is already checked through the keys, so the nodes are compared as sets: the
        // same four must still be in the list, none lost and none new.
        std::set<typename TestFixture::Pos> now;
        for (auto q : this->Positions(a))
            now.insert(q);
        EXPECT_EQ(now, std::set<typename TestFixture::Pos>(positions.begin(), positions.end()));
        EXPECT_TRUE(log->Reports().empty());
    }
}

TYPED_TEST(ListContract, MovesBetweenLists) {
    enum Op { ToHead, ToTail, Before, After };
    struct Row {
        const char* why;
        std::vector<int> from;
        std::vector<int> to;
        Op op;
        int node;   // index in from
        int where;  // index in to
        std::vector<int> fromAfter;
        std::vector<int> toAfter;
    };
    const Row rows[] = {
        {"a middle node to the head", {0, 1, 2}, {7, 8}, ToHead, 1, 0, {0, 2}, {1, 7, 8}},
        {"the head to the tail", {0, 1, 2}, {7, 8}, ToTail, 0, 0, {1, 2}, {7, 8, 0}},
        {"the tail before the other's head", {0, 1, 2}, {7, 8}, Before, 2, 0, {0, 1}, {2, 7, 8}},
        {"the head before the other's tail", {0, 1, 2}, {7, 8}, Before, 0, 1, {1, 2}, {7, 0, 8}},
        {"a middle node after the other's head", {0, 1, 2}, {7, 8}, After, 1, 0, {0, 2}, {7, 1, 8}},
        {"the head after the other's tail", {0, 1, 2}, {7, 8}, After, 0, 1, {1, 2}, {7, 8, 0}},
        {"the only node empties its list", {5}, {7}, ToTail, 0, 0, {}, {7, 5}},
        {"into an empty list at the head", {0, 1}, {}, ToHead, 1, 0, {0}, {1}},
        {"into an empty list at the tail", {0, 1}, {}, ToTail, 0, 0, {1}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        imtest::ScopedLog log;
        QuietAllocFailures quiet;
        auto& from = this->a;
        auto& to = this->b;
        from.RemoveAll();
        to.RemoveAll();
        this->Fill(from, row.from);
        this->Fill(to, row.to);
        auto node = this->At(from, row.node);
        // Null when the target list is empty; the two rows with an empty target use ToHead and
        // ToTail, which do not look at it.
        auto where = this->At(to, row.where);
        IMOS_FailAllocAfter(0);
        typename TestFixture::Pos p = row.op == ToHead   ? to.MoveToHead(from, node)
                                      : row.op == ToTail ? to.MoveToTail(from, node)
                                      : row.op == Before ? to.MoveBefore(from, node, where)
                                                         : to.MoveAfter(from, node, where);
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(p, node) << "the same node, relinked";
        EXPECT_EQ(this->Keys(from), row.fromAfter);
        EXPECT_EQ(this->Keys(to), row.toAfter);
        EXPECT_TRUE(log->Reports().empty());
    }
}

TYPED_TEST(ListContract, ReadingMisuseReportsAndAnswersTheStaticEmptyValue) {
    using List = typename TestFixture::List;
    using Pos = typename TestFixture::Pos;
    using T = typename TestFixture::T;
    this->MakeSpare(6);  // a detached node: a non-null position of no list
    struct Row {
        const char* why;
        bool empty;     // run on an empty list, else on {0, 1, 2}
        bool detached;  // the position is the detached node, else null
        int line;
        T* (*read)(List&, Pos&);  // null result: SetAt
    };
    const Row rows[] = {
        {"GetAt with a null position", false, false, 417,
         [](List& l, Pos& p) { return &l.GetAt(p); }},
        {"GetAt on an empty list", true, true, 417, [](List& l, Pos& p) { return &l.GetAt(p); }},
        {"SetAt with a null position", false, false, 426,
         [](List& l, Pos& p) {
             l.SetAt(p, TypeParam::Make(9));
             return static_cast<T*>(nullptr);
         }},
        {"SetAt on an empty list", true, true, 426,
         [](List& l, Pos& p) {
             l.SetAt(p, TypeParam::Make(9));
             return static_cast<T*>(nullptr);
         }},
        {"GetNext with a null position on an empty list", true, false, 435,
         [](List& l, Pos& p) { return &l.GetNext(p); }},
        {"GetNext with a null position", false, false, 435,
         [](List& l, Pos& p) { return &l.GetNext(p); }},
        {"GetNext on an empty list", true, true, 435,
         [](List& l, Pos& p) { return &l.GetNext(p); }},
        {"GetPrev with a null position", false, false, 448,
         [](List& l, Pos& p) { return &l.GetPrev(p); }},
        {"GetPrev on an empty list", true, true, 448,
         [](List& l, Pos& p) { return &l.GetPrev(p); }},
    };
    T* firstEmpty = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto& a = this->a;
        a.RemoveAll();
        if (!row.empty)
            this->Fill(a, {0, 1, 2});
        const std::vector<int> keys = this->Keys(a);
        Pos pos = row.detached ? this->spare : nullptr;
        const Pos given = pos;
        imtest::ScopedLog log;
        T* got = row.read(a, pos);
        ExpectOneReport(log.log(), "vPos == NULL || IsEmpty()", row.line);
        EXPECT_EQ(pos, given) << "the position is left as it was";
        EXPECT_EQ(this->Keys(a), keys);
        EXPECT_EQ(this->Key(this->spare->value), 6) << "a refused SetAt writes nothing";
        if (got) {
            EXPECT_TRUE(TypeParam::IsEmptyValue(*got));
            if (!firstEmpty)
                firstEmpty = got;
            EXPECT_EQ(got, firstEmpty) << "one static empty value";
        }
    }
}

TYPED_TEST(ListContract, StaticEmptyValueIsResetBeforeEachUse) {
    auto& a = this->a;
    // A reference to the shared empty value, not to an element. The next refused call clears it
    // again, so second reads as empty, and first with it, as both name one object.
    auto& first = a.GetAt(nullptr);
    first = this->V(5);  // a caller's mistake
    auto& second = a.GetAt(nullptr);
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(TypeParam::IsEmptyValue(second)) << "a write through the reference does not stick";
    auto pos = typename TestFixture::Pos();
    EXPECT_TRUE(TypeParam::IsEmptyValue(a.GetNext(pos)));
}

TYPED_TEST(ListContract, LinkingMisuseReportsAndLeavesBothListsIntact) {
    using List = typename TestFixture::List;
    using Pos = typename TestFixture::Pos;
    using Node = typename TestFixture::Node;
    // Each action works on a = {0, 1, 2} and b = {7, 8}, with `spare` a detached node
    // that it must not adopt. NoNode() is a null node.
    using NoNode = Node*;
    struct Row {
        const char* why;
        const char* text;
        int line;
        Pos (*act)(List& a, List& b, Node* spare);
    };
    const Row rows[] = {
        {"InsertBefore a null position (value)", "vPos == NULL", 238,
         [](List& a, List&, Node*) { return a.InsertBefore(Pos(), TypeParam::Make(9)); }},
        {"InsertAfter a null position (value)", "vPos == NULL", 287,
         [](List& a, List&, Node*) { return a.InsertAfter(Pos(), TypeParam::Make(9)); }},
        {"InsertBefore a null position (node)", "vPos == NULL", 256,
         [](List& a, List&, Node* s) { return a.InsertBefore(s, Pos()); }},
        {"InsertBefore with a null node", "p == NULL", 261,
         [](List& a, List&, Node*) { return a.InsertBefore(NoNode(), a.GetHeadPosition()); }},
        {"InsertAfter a null position (node)", "vPos == NULL", 305,
         [](List& a, List&, Node* s) { return a.InsertAfter(s, Pos()); }},
        {"InsertAfter with a null node", "p == NULL", 310,
         [](List& a, List&, Node*) { return a.InsertAfter(NoNode(), a.GetTailPosition()); }},
        {"AddHead a null node", "p == NULL", 350,
         [](List& a, List&, Node*) { return a.AddHead(NoNode()); }},
        {"AddTail a null node", "p == NULL", 388,
         [](List& a, List&, Node*) { return a.AddTail(NoNode()); }},
        {"MoveToHead a null node", "p == NULL", 350,
         [](List& a, List& b, Node*) { return a.MoveToHead(b, NoNode()); }},
        {"MoveToTail a null node", "p == NULL", 388,
         [](List& a, List& b, Node*) { return a.MoveToTail(b, NoNode()); }},
        {"MoveToHead a node the source does not hold", "p == NULL", 350,
         [](List& a, List& b, Node* s) { return a.MoveToHead(b, s); }},
        {"MoveToTail a node the source does not hold", "p == NULL", 388,
         [](List& a, List& b, Node* s) { return a.MoveToTail(b, s); }},
        {"MoveBefore a null position keeps the node in its list", "vPos == NULL", 256,
         [](List& a, List& b, Node*) { return a.MoveBefore(b, b.GetHeadPosition(), Pos()); }},
        {"MoveAfter a null position keeps the node in its list", "vPos == NULL", 305,
         [](List& a, List& b, Node*) { return a.MoveAfter(b, b.GetTailPosition(), Pos()); }},
        {"MoveBefore a null node", "p == NULL", 261,
         [](List& a, List& b, Node*) { return a.MoveBefore(b, NoNode(), a.GetHeadPosition()); }},
        {"MoveAfter a null node", "p == NULL", 310,
         [](List& a, List& b, Node*) { return a.MoveAfter(b, NoNode(), a.GetTailPosition()); }},
        {"MoveBefore a node the source does not hold", "p == NULL", 261,
         [](List& a, List& b, Node* s) { return a.MoveBefore(b, s, a.GetHeadPosition()); }},
        {"MoveAfter from an empty source", "p == NULL", 310,
         [](List& a, List&, Node* s) {
             List empty(TypeParam::Alloc());
             return a.MoveAfter(empty, s, a.GetTailPosition());
         }},
    };
    this->MakeSpare(6);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto& a = this->a;
        auto& b = this->b;
        a.RemoveAll();
        b.RemoveAll();
        this->Fill(a, {0, 1, 2});
        this->Fill(b, {7, 8});
        imtest::ScopedLog log;
        EXPECT_EQ(row.act(a, b, this->spare), nullptr);
        ExpectOneReport(log.log(), row.text, row.line);
        EXPECT_EQ(this->Keys(a), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(this->Keys(b), (std::vector<int>{7, 8}));
        EXPECT_EQ(this->spare->next, nullptr) << "the detached node was not linked";
        EXPECT_EQ(this->spare->prev, nullptr);
    }
}

// A position or a moved node that belongs to another list (its end or, the case a neighbour
// test cannot see, its middle) or to no list (a detached node) is refused with a report, and
// neither list changes. Node forms adopt only detached nodes.
TYPED_TEST(ListContract, NodesOfAnotherListAreRefusedWithAReport) {
    using List = typename TestFixture::List;
    using Pos = typename TestFixture::Pos;
    using Node = typename TestFixture::Node;
    const char* const kForeign = "!IsMember( vPos )";
    const char* const kNode = "p == NULL";
    const int kRemove = List::kLineRemoveForeign;
    // Each action works on a = {0, 1, 2} and b = {7, 8, 9}; spare and other are detached nodes.
    struct Row {
        const char* why;
        const char* text;
        int line;
        Pos (*act)(List& a, List& b, Node* spare, Node* other);
    };
    const Row rows[] = {
        {"InsertBefore a detached position (value)", kForeign, 238,
         [](List& a, List&, Node*, Node* o) { return a.InsertBefore(o, TypeParam::Make(4)); }},
        {"InsertAfter a detached position (value)", kForeign, 287,
         [](List& a, List&, Node*, Node* o) { return a.InsertAfter(o, TypeParam::Make(4)); }},
        {"InsertBefore another list's middle (value)", kForeign, 238,
         [](List& a, List& b, Node*, Node*) {
             return a.InsertBefore(b.GetHeadPosition()->next, TypeParam::Make(4));
         }},
        {"InsertAfter another list's middle (value)", kForeign, 287,
         [](List& a, List& b, Node*, Node*) {
             return a.InsertAfter(b.GetHeadPosition()->next, TypeParam::Make(4));
         }},
        {"InsertBefore another list's head (value)", kForeign, 238,
         [](List& a, List& b, Node*, Node*) {
             return a.InsertBefore(b.GetHeadPosition(), TypeParam::Make(4));
         }},
        {"InsertBefore a detached position (node)", kForeign, 256,
         [](List& a, List&, Node* s, Node* o) { return a.InsertBefore(s, o); }},
        {"InsertAfter a detached position (node)", kForeign, 305,
         [](List& a, List&, Node* s, Node* o) { return a.InsertAfter(s, o); }},
        {"InsertBefore another list's middle (node)", kForeign, 256,
         [](List& a, List& b, Node* s, Node*) {
             return a.InsertBefore(s, b.GetHeadPosition()->next);
         }},
        {"InsertAfter another list's middle (node)", kForeign, 305,
         [](List& a, List& b, Node* s, Node*) {
             return a.InsertAfter(s, b.GetHeadPosition()->next);
         }},
        {"InsertBefore on an empty list", kForeign, 256,
         [](List&, List&, Node* s, Node* o) {
             List empty(TypeParam::Alloc());
             return empty.InsertBefore(s, o);
         }},
        {"InsertBefore another list's tail on an empty list", kForeign, 256,
         [](List&, List& b, Node* s, Node*) {
             List empty(TypeParam::Alloc());
             return empty.InsertBefore(s, b.GetTailPosition());
         }},
        {"InsertAfter another list's head on an empty list", kForeign, 305,
         [](List&, List& b, Node* s, Node*) {
             List empty(TypeParam::Alloc());
             return empty.InsertAfter(s, b.GetHeadPosition());
         }},
        {"InsertBefore with a node linked in another list", kNode, 261,
         [](List& a, List& b, Node*, Node*) {
             return a.InsertBefore(b.GetHeadPosition()->next, a.GetHeadPosition()->next);
         }},
        {"InsertAfter with a node linked in this list", kNode, 310,
         [](List& a, List&, Node*, Node*) {
             return a.InsertAfter(a.GetHeadPosition(), a.GetTailPosition());
         }},
        {"AddHead a node linked in another list", kNode, 350,
         [](List& a, List& b, Node*, Node*) { return a.AddHead(b.GetHeadPosition()->next); }},
        {"AddTail a node linked in another list", kNode, 388,
         [](List& a, List& b, Node*, Node*) { return a.AddTail(b.GetTailPosition()); }},
        {"RemoveAt another list's head", kForeign, kRemove,
         [](List& a, List& b, Node*, Node*) {
             a.RemoveAt(b.GetHeadPosition());
             return Pos();
         }},
        {"RemoveAt another list's tail", kForeign, kRemove,
         [](List& a, List& b, Node*, Node*) {
             a.RemoveAt(b.GetTailPosition());
             return Pos();
         }},
        {"RemoveAt another list's middle", kForeign, kRemove,
         [](List& a, List& b, Node*, Node*) {
             Node* kept = reinterpret_cast<Node*>(1);
             a.RemoveAt(b.GetHeadPosition()->next, &kept);
             return kept;
         }},
        {"RemoveAt a detached position", kForeign, kRemove,
         [](List& a, List&, Node*, Node* o) {
             a.RemoveAt(o);
             return Pos();
         }},
        {"MoveToHead another list's middle", kNode, 350,
         [](List& a, List& b, Node*, Node*) { return b.MoveToHead(a, b.GetHeadPosition()->next); }},
        {"MoveToTail another list's middle", kNode, 388,
         [](List& a, List& b, Node*, Node*) { return b.MoveToTail(a, b.GetHeadPosition()->next); }},
        {"MoveBefore another list's middle", kNode, 261,
         [](List& a, List& b, Node*, Node*) {
             return a.MoveBefore(a, b.GetHeadPosition()->next, a.GetTailPosition());
         }},
        {"MoveAfter another list's middle", kNode, 310,
         [](List& a, List& b, Node*, Node*) {
             return a.MoveAfter(a, b.GetHeadPosition()->next, a.GetHeadPosition());
         }},
        {"MoveBefore a position of the source list", kForeign, 256,
         [](List& a, List& b, Node*, Node*) {
             return a.MoveBefore(b, b.GetHeadPosition(), b.GetHeadPosition()->next);
         }},
        {"MoveAfter a position of a third list", kForeign, 305,
         [](List& a, List& b, Node*, Node*) {
             List third(TypeParam::Alloc());
             third.AddTail(TypeParam::Make(5));
             return a.MoveAfter(b, b.GetTailPosition(), third.GetHeadPosition());
         }},
        {"MoveBefore the moved node itself, of another list", kForeign, 256,
         [](List& a, List& b, Node*, Node*) {
             return a.MoveBefore(b, b.GetHeadPosition(), b.GetHeadPosition());
         }},
        {"MoveBefore a detached position", kForeign, 256,
         [](List& a, List& b, Node*, Node* o) { return a.MoveBefore(b, b.GetHeadPosition(), o); }},
        {"MoveAfter a detached position", kForeign, 305,
         [](List& a, List& b, Node*, Node* o) { return a.MoveAfter(b, b.GetTailPosition(), o); }},
    };
    this->MakeSpare(6);
    Node* other = nullptr;
    {
        typename TestFixture::List source(TypeParam::Alloc());
        ASSERT_NE(source.AddTail(this->V(5)), nullptr);
        source.RemoveTail(&other);
    }
    ASSERT_NE(other, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto& a = this->a;
        auto& b = this->b;
        a.RemoveAll();
        b.RemoveAll();
        this->Fill(a, {0, 1, 2});
        this->Fill(b, {7, 8, 9});
        const auto positionsA = this->Positions(a);
        const auto positionsB = this->Positions(b);
        imtest::ScopedLog log;
        EXPECT_EQ(row.act(a, b, this->spare, other), nullptr);
        ExpectOneReport(log.log(), row.text, row.line);
        EXPECT_EQ(this->Keys(a), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(this->Keys(b), (std::vector<int>{7, 8, 9}));
        EXPECT_EQ(this->Positions(a), positionsA);
        EXPECT_EQ(this->Positions(b), positionsB);
        for (Node* n : {this->spare, other}) {
            EXPECT_EQ(n->next, nullptr);
            EXPECT_EQ(n->prev, nullptr);
        }
        EXPECT_EQ(this->Key(other->value), 5);
    }
    this->a.AddTail(other);
}

// Each thread's misuse answer is its own: a write through one thread's reference is not seen,
// and not raced on, by a list on another thread.
TYPED_TEST(ListContract, StaticEmptyValueIsPerThread) {
    using T = typename TestFixture::T;
    T* mine = &this->a.GetAt(nullptr);
    T* theirs = nullptr;
    bool theirsEmpty = false;
    std::thread other([&] {
        typename TestFixture::List own(TypeParam::Alloc());
        T& e = own.GetAt(nullptr);
        theirs = &e;
        e = TypeParam::Make(3);  // a caller's mistake on that thread
        theirsEmpty = TypeParam::IsEmptyValue(own.GetAt(nullptr));
    });
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_TRUE(theirsEmpty);
    EXPECT_TRUE(TypeParam::IsEmptyValue(*mine));
}

TYPED_TEST(ListContract, FailedAllocationLeavesTheListIntact) {
    using List = typename TestFixture::List;
    using Pos = typename TestFixture::Pos;
    struct Row {
        const char* why;
        int line;
        Pos (*act)(List&);
    };
    const Row rows[] = {
        {"AddHead", 338, [](List& l) { return l.AddHead(TypeParam::Make(9)); }},
        {"AddTail", 376, [](List& l) { return l.AddTail(TypeParam::Make(9)); }},
        {"InsertBefore the head", 245,
         [](List& l) { return l.InsertBefore(l.GetHeadPosition(), TypeParam::Make(9)); }},
        {"InsertBefore a middle node", 245,
         [](List& l) { return l.InsertBefore(l.GetHeadPosition()->next, TypeParam::Make(9)); }},
        {"InsertAfter the tail", 294,
         [](List& l) { return l.InsertAfter(l.GetTailPosition(), TypeParam::Make(9)); }},
        {"InsertAfter a middle node", 294,
         [](List& l) { return l.InsertAfter(l.GetHeadPosition()->next, TypeParam::Make(9)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        QuietAllocFailures quiet;
        auto& a = this->a;
        a.RemoveAll();
        this->Fill(a, {0, 1, 2});
        const auto positions = this->Positions(a);
        {
            imtest::ScopedLog log;
            IMOS_FailAllocAfter(0);
            EXPECT_EQ(row.act(a), nullptr);
            IMOS_FailAllocAfter(-1);
            ExpectOneReport(log.log(), "p == NULL", row.line);
        }
        EXPECT_EQ(this->Keys(a), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(this->Positions(a), positions);
        // With memory back, the same call succeeds.
        EXPECT_NE(row.act(a), nullptr);
        EXPECT_EQ(a.GetCount(), 4);
    }
}

// Fails allocation 1, then 2, ... of a run of appends: exactly the element whose node could
// not be allocated is missing, each add costs one allocation, and nothing else changes.
TYPED_TEST(ListContract, FailLoopOverAppends) {
    QuietAllocFailures quiet;
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        auto& a = this->a;
        a.RemoveAll();
        imtest::ScopedLog log;
        IMOS_FailAllocAfter(n);
        std::vector<int> expected;
        for (int k = 0; k < 5; ++k) {
            const bool added = (k % 2 ? a.AddTail(this->V(k)) : a.AddHead(this->V(k))) != nullptr;
            EXPECT_EQ(added, k != n);
            if (added)
                expected.insert(k % 2 ? expected.end() : expected.begin(), k);
        }
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(this->Keys(a), expected);
        EXPECT_EQ(log->ReportsWithText("p == NULL").size(), 1u);
        const long long live = IMOS_LiveBlockCount();
        a.RemoveAll();
        EXPECT_EQ(IMOS_LiveBlockCount(), live - 4) << "one block per node, and nothing more";
    }
}

// Inserting a list's own element, or assigning one to itself, must not read a value that
// the operation itself has already changed.
TYPED_TEST(ListContract, OwnElementsAsArguments) {
    using List = typename TestFixture::List;
    struct Row {
        const char* why;
        void (*act)(List&);
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"AddTail of the head's value",
         [](List& l) { l.AddTail(l.GetAt(l.GetHeadPosition())); },
         {0, 1, 2, 0}},
        {"AddHead of the tail's value",
         [](List& l) { l.AddHead(l.GetAt(l.GetTailPosition())); },
         {2, 0, 1, 2}},
        {"InsertBefore a node its own value",
         [](List& l) {
             auto p = l.GetHeadPosition()->next;
             l.InsertBefore(p, l.GetAt(p));
         },
         {0, 1, 1, 2}},
        {"InsertAfter a node its own value",
         [](List& l) {
             auto p = l.GetTailPosition();
             l.InsertAfter(p, l.GetAt(p));
         },
         {0, 1, 2, 2}},
        {"SetAt a node to its own value",
         [](List& l) {
             auto p = l.GetHeadPosition();
             l.SetAt(p, l.GetAt(p));
         },
         {0, 1, 2}},
        {"SetAt a node to another's value",
         [](List& l) { l.SetAt(l.GetHeadPosition(), l.GetAt(l.GetTailPosition())); },
         {2, 1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto& a = this->a;
        a.RemoveAll();
        this->Fill(a, {0, 1, 2});
        row.act(a);
        EXPECT_EQ(this->Keys(a), row.expected);
    }
}

TYPED_TEST(ListContract, DestroyingAListFreesItsNodes) {
    {
        // The local list ends with the block, without a RemoveAll, so the destructor itself has to
        // free the nodes. The middle node is taken out and put back at the head first, so the
        // final {2, 1, 3} includes one that was adopted again.
        typename TestFixture::List l(TypeParam::Alloc());
        this->Fill(l, {1, 2, 3});
        typename TestFixture::Node* keep = nullptr;
        l.RemoveAt(l.GetHeadPosition()->next, &keep);
        l.AddHead(keep);
    }
    // TearDown checks (for the counting case) that every value and node went exactly once.
}

// ---------------------------------------------------------------------------------------------
// Object lists: references and the pooled nodes

class ObjectList : public ::testing::Test {
protected:
    using List = IMList<CImObj>;
    using Node = List::Node;

    // Declared before the lists, so it is destroyed after them and is still there when their
    // destructors free nodes.
    _CImListAllocCallback m_pool;
    List a{&m_pool};
    List b{&m_pool};
};

// Every object stored is released exactly once, whichever way it leaves the list, and a
// removed value comes back as the same object with only the caller's reference.
TEST_F(ObjectList, EachObjectIsReleasedOnce) {
    Counts counts;
    std::vector<uintptr_t> ids;
    for (int i = 0; i < 7; ++i) {
        CImObj v = NewCounting(&counts);
        ids.push_back(v.GetObjId());
        ASSERT_NE(a.AddTail(v), nullptr);
        // One reference is v, the other the copy in the node. v goes at the end of the round, so
        // from then on the list alone holds each object.
        EXPECT_EQ(v.GetRefCount(), 2u);
    }
    {
        CImObj head = a.RemoveHead();
        EXPECT_EQ(head.GetObjId(), ids[0]);
        EXPECT_EQ(head.GetRefCount(), 1u) << "the node's reference went to the result";
    }
    EXPECT_EQ(counts.destroyed, 1);
    a.RemoveTail();  // the result is dropped at once
    EXPECT_EQ(counts.destroyed, 2);
    // The list holds objects 1 to 5 here, so this drops object 2 and leaves 1, 3, 4 and 5.
    a.RemoveAt(a.GetHeadPosition()->next);
    EXPECT_EQ(counts.destroyed, 3);

    Node* keep = nullptr;
    {
        // With a keep pointer the value is copied out instead of moved, because the node goes on
        // holding it.
        CImObj kept = a.RemoveAt(a.GetHeadPosition(), &keep);
        ASSERT_NE(keep, nullptr);
        EXPECT_EQ(kept.GetObjId(), ids[1]);
        EXPECT_EQ(kept.GetRefCount(), 2u) << "one for the result, one for the kept node";
    }
    EXPECT_EQ(keep->value.GetRefCount(), 1u);
    ASSERT_EQ(b.AddTail(keep), keep);
    // After this a holds objects 3 and 4, and b holds 5 and 1.
    ASSERT_NE(b.MoveToHead(a, a.GetTailPosition()), nullptr);
    EXPECT_EQ(counts.destroyed, 3) << "keeping and moving release nothing";
    EXPECT_EQ(b.GetAt(b.GetHeadPosition()).GetRefCount(), 1u) << "moving copies no reference";

    // Replacing object 3 releases it at once, the fourth to go; the other three, 4 in a and 5 and
    // 1 in b, go with the two RemoveAll calls.
    a.SetAt(a.GetHeadPosition(), CImObj(5));
    EXPECT_EQ(counts.destroyed, 4);
    a.RemoveAll();
    b.RemoveAll();
    EXPECT_EQ(counts.destroyed, 7);
    EXPECT_EQ(counts.alive, 0);
}

TEST_F(ObjectList, OwnElementInsertedSharesTheObject) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    a.AddTail(v);
    a.AddTail(a.GetAt(a.GetHeadPosition()));
    a.InsertBefore(a.GetTailPosition(), a.GetAt(a.GetTailPosition()));
    // v and three nodes: the appended copy and the inserted copy share the object with the first
    // node.
    EXPECT_EQ(v.GetRefCount(), 4u);
    a.SetAt(a.GetHeadPosition(), a.GetAt(a.GetHeadPosition()));
    EXPECT_EQ(v.GetRefCount(), 4u) << "self-assignment keeps the count";
    a.RemoveAll();
    EXPECT_EQ(v.GetRefCount(), 1u);
    v.Clear();
    EXPECT_EQ(counts.destroyed, 1);
}

// A release may run code that reaches back into the list: it must find the list consistent,
// with the released element already gone (or, for SetAt, already replaced).
TEST_F(ObjectList, ReleaseThatReachesBackFindsTheListConsistent) {
    Counts counts;
    std::vector<int> seenCounts;
    auto walkOnRelease = [&](CImObj& v) {
        auto* p = static_cast<imtest::CountingObject*>(static_cast<IImObj*>(v));
        p->onUninit = [&](imtest::CountingObject*) {
            int n = 0;
            for (auto pos = a.GetHeadPosition(); pos; a.GetNext(pos))
                ++n;
            EXPECT_EQ(n, a.GetCount());
            seenCounts.push_back(a.GetCount());
        };
    };
    for (int i = 0; i < 3; ++i) {
        CImObj v = NewCounting(&counts);
        walkOnRelease(v);
        a.AddTail(v);
    }
    a.RemoveAll();
    EXPECT_EQ(seenCounts, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(counts.destroyed, 3);

    // The old value of SetAt goes after the new one is in place.
    CImObj old = NewCounting(&counts);
    auto pos = a.AddTail(old);
    old.Clear();
    auto* p = static_cast<imtest::CountingObject*>(static_cast<IImObj*>(a.GetAt(pos)));
    int seen = -1;
    p->onUninit = [&](imtest::CountingObject*) { seen = a.GetAt(pos).GetInt(); };
    a.SetAt(pos, CImObj(42));
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(counts.destroyed, 4);

    // An element whose release removes another element during RemoveAll.
    for (int i = 0; i < 3; ++i)
        a.AddTail(NewCounting(&counts));
    auto* last =
        static_cast<imtest::CountingObject*>(static_cast<IImObj*>(a.GetAt(a.GetTailPosition())));
    last->onUninit = [&](imtest::CountingObject*) { a.RemoveHead(); };
    a.RemoveAll();
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(counts.destroyed, 7);
    EXPECT_EQ(counts.alive, 0);
}

// Holds the pool's clock still. The pool trims at most once per interval of its clock, so while
// the clock stands still at most one trim can run (the first check stamps the frozen time).
class FrozenPoolClock {
public:
    FrozenPoolClock() {
        // Takes the current tick before the source is replaced, so the pool's clock stops at the
        // present and does not jump back to 0.
        Now() = imTime().GetTick();
        IMOS_SetTickSource(&Read);
    }
    ~FrozenPoolClock() { IMOS_SetTickSource(nullptr); }
    FrozenPoolClock(const FrozenPoolClock&) = delete;
    FrozenPoolClock& operator=(const FrozenPoolClock&) = delete;

private:
    // The tick source is a plain function with no object to refer to, so the frozen time has to be
    // static.
    static uint64_t& Now() {
        static uint64_t now = 0;
        return now;
    }
    static uint64_t Read() { return Now(); }
};

TEST_F(ObjectList, PooledNodesComeFromAndGoBackToThePool) {
    const int size = static_cast<int>(sizeof(Node));
    imtest::ScopedLog log;
    FrozenPoolClock frozen;

    // Empty the pool's bucket for the node size; one more node must then be a new pool block,
    // which is a tracked block (a plain block would not be listed).
    IMOS_PoolFlushCache();
    std::vector<Node*> nodes;
    for (int cached = IMOS_PoolCount(size); cached > 0; --cached)
        nodes.push_back(m_pool.AllocNode());
    ASSERT_EQ(IMOS_PoolCount(size), 0);
    const int tracked = IMOS_TrackedCount();
    Node* fresh = m_pool.AllocNode();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(IMOS_TrackedCount(), tracked + 1);
    EXPECT_EQ(fresh->value.GetType(), IMOBJ_NULL);
    EXPECT_EQ(fresh->next, nullptr);
    EXPECT_EQ(fresh->prev, nullptr);

    // Freeing releases the held object.
    Counts counts;
    fresh->value = NewCounting(&counts);
    m_pool.FreeNode(fresh);
    EXPECT_EQ(counts.destroyed, 1);
    m_pool.FreeNode(nullptr);

    // A freed node's block goes back to the pool, which hands it out next. One of two rounds
    // may meet the one possible trim; the other must not.
    int roundsKept = 0;
    for (int round = 0; round < 2; ++round) {
        Node* n = m_pool.AllocNode();
        ASSERT_NE(n, nullptr);
        const int before = IMOS_PoolCount(size);
        m_pool.FreeNode(n);
        IMOS_PoolFlushCache();
        const bool cached = IMOS_PoolCount(size) == before + 1;
        Node* again = m_pool.AllocNode();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->value.GetType(), IMOBJ_NULL);
        if (cached && again == n)
            ++roundsKept;
        nodes.push_back(again);
    }
    EXPECT_GE(roundsKept, 1);

    for (Node* n : nodes)
        m_pool.FreeNode(n);
    EXPECT_TRUE(log->Reports().empty()) << "no block went to the wrong free function";
}

// Lists with the pooled allocator free each other's nodes: a node kept from one list can be
// adopted by another list with its own allocator object.
TEST_F(ObjectList, PooledAllocatorsAreInterchangeable) {
    Counts counts;
    Node* keep = nullptr;
    {
        // Declared before the list that uses it, and gone with it at the end of the block, while
        // the node in keep lives on.
        _CImListAllocCallback otherPool;
        List other(&otherPool);
        other.AddTail(NewCounting(&counts));
        other.RemoveTail(&keep);
    }
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(counts.destroyed, 0);
    a.AddHead(keep);
    // The node is freed through m_pool, although otherPool made it, and takes its object with it.
    a.RemoveAll();
    EXPECT_EQ(counts.destroyed, 1);
}

}  // namespace
