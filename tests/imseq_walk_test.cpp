// Walks of the sequence containers (lists, sets, arrays, sub-sets): containers met again within
// one walk, copies beside another thread's copies, containers changed by code that a walk calls,
// copies and moves when memory runs out, the writes of the text join, null containers that still
// hold elements, references as move destinations, uninitialising long and self-holding lists,
// and the poisoning of free node slots and spare array slots.
#include "support/asan.h"
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imarray.h"  // internal: the array's slots, to plant a read of a spare one
#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

using imtest::Counts;
using imtest::NewCounting;

namespace {

std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.GetLength())) : std::string();
}

enum class Kind { List, Set, Array, SubSet };

const char* KindName(Kind k) {
    switch (k) {
    case Kind::List: return "list";
    case Kind::Set: return "set";
    case Kind::Array: return "array";
    case Kind::SubSet: return "sub-set";
    }
    return "";
}

CImObj NewArray() {
    mkparamobj args{CImObj(0), CImObj(-1), CImObj(-1)};
    return ImObj_CoreLib().NewArray(args);
}

int Count(CImObj c) {
    return c.IsListType() ? CImObT<IImList>(c)->GetCount() : CImObT<IImSet>(c)->GetCount();
}

CImObj At(CImObj c, int i) {
    return c.IsListType() ? CImObT<IImList>(c)->GetAtIndex(i) : CImObT<IImSet>(c)->GetAt(i);
}

// A container of the kind holding items, then (selfTimes times) itself. A sub-set views the
// whole of a set that holds the view.
CImObj Make(Kind k, const std::vector<CImObj>& items, int selfTimes = 0) {
    const int n = static_cast<int>(items.size()) + selfTimes;
    switch (k) {
    case Kind::List: {
        CImObT<IImList> list(ImObj_CoreLib().NewList());
        for (const CImObj& v : items)
            list->AddTail(v, 0);
        for (int i = 0; i < selfTimes; ++i)
            list->AddTail(list, 0);
        return list;
    }
    case Kind::Array: {
        CImObT<IImArray> array(NewArray());
        for (const CImObj& v : items)
            array->Add(v);
        for (int i = 0; i < selfTimes; ++i)
            array->Add(array);
        return array;
    }
    case Kind::Set:
    case Kind::SubSet: {
        CImObT<IImSet> set(ImObj_CoreLib().NewSet(n));
        CImObT<IImSet> self = set;
        if (k == Kind::SubSet)
            self = CImObT<IImSet>(set->SubSet(0, n));
        for (int i = 0; i < n; ++i)
            self->SetAt(i, i < static_cast<int>(items.size()) ? items[i] : CImObj(self));
        return self;
    }
    }
    return CImObj();
}

// Empties the slots or nodes of a container, breaking the cycles it is part of.
void Break(CImObj c) {
    if (c.IsListType()) {
        CImObT<IImList>(c)->RemoveAll();
        return;
    }
    CImObT<IImSet> set(c);
    for (int i = 0; i < set->GetCount(); ++i)
        set->SetAt(i, CImObj());
}

// A print sink that records the headers it receives and prints every object child it is handed,
// as a real sink does.
class HeaderSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(HeaderSink, IImObjPrintInput, "IMTEST")
    void PrintText(IMPTR<char> text) override {
        std::string s(text.m_data ? text.m_data : "", text.m_data ? text.GetLength() : 0);
        if (!s.empty() && s[0] == '<')
            ++headers;
    }
    void PrintObj(CImObj value, CImObjPrintArg& arg) override {
        if (value.GetType() != IMOBJ_OBJ || value.IsNull())
            return;
        IImObj* p = value;
        p->_Print(_ThisObj(), arg);
    }
    void PrintIndent(int) override {}
    int headers = 0;
};

int PrintedHeaders(CImObj c) {
    CImObj sink;
    HeaderSink* recorder = new CImObTReleaser<HeaderSink>();
    sink.SetPtr(recorder, 0);
    CImObjPrintArg arg;
    IImObj* p = c;
    p->_Print(sink, arg);
    return recorder->headers;
}

const Kind kAllKinds[] = {Kind::List, Kind::Set, Kind::Array, Kind::SubSet};

// ---------------------------------------------------------------------------------------------
// Containers met again within one walk

TEST(SeqWalk, AContainerHoldingItselfIsWalkedOnceWithoutADepthReport) {
    imtest::ScopedMemProc memProc;
    imtest::ScopedHostModules modules;
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(KindName(k));
        CImObj c = Make(k, {CImObj(1)}, 1);
        CImObj copy = c.Copy(1);
        ASSERT_EQ(Count(copy), 2);
        imtest::ScopedLog log;
        EXPECT_EQ(Text(c.ToStr()), "1,");  // the inner occurrence writes nothing
        EXPECT_EQ(PrintedHeaders(c), 2);   // the inner occurrence shows its header only
        EXPECT_EQ(c.IsDataEqual(copy), 1);  // the pair under comparison counts as equal there
        EXPECT_EQ(copy.IsDataEqual(c), 1);
        EXPECT_TRUE(log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH").empty());
        Break(c);
        Break(copy);
    }
}

// Held twice, a container walked without a cycle check doubles its work at every level.
TEST(SeqWalk, AContainerHoldingItselfTwiceIsWalkedOnce) {
    imtest::ScopedMemProc memProc;
    imtest::ScopedHostModules modules;
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(KindName(k));
        CImObj c = Make(k, {CImObj(1)}, 2);
        imtest::ScopedLog log;
        EXPECT_EQ(Text(c.ToStr()), "1,");
        EXPECT_EQ(PrintedHeaders(c), 3);
        CImObj copy = c.Copy(1);
        CImObj memo;
        CImObj moved = c.Move(memo);
        for (CImObj* made : {&copy, &moved}) {
            ASSERT_EQ(Count(*made), 3);
            EXPECT_EQ(At(*made, 0).GetInt(), 1);
            // A sub-set copies to a plain set; every kind gives the copy in progress back.
            EXPECT_EQ(At(*made, 1).GetObjId(), made->GetObjId());
            EXPECT_EQ(At(*made, 2).GetObjId(), made->GetObjId());
        }
        EXPECT_EQ(c.IsDataEqual(copy), 1);
        EXPECT_TRUE(log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH").empty());
        Break(c);
        Break(copy);
        Break(moved);
    }
}

// Two containers holding each other: each walk meets the pair (or the one it started from)
// again one level down.
TEST(SeqWalk, ContainersHoldingEachOther) {
    imtest::ScopedMemProc memProc;
    for (Kind k : {Kind::List, Kind::Set, Kind::Array}) {
        SCOPED_TRACE(KindName(k));
        CImObj a = Make(k, {CImObj(1), CImObj()});
        CImObj b = Make(k, {CImObj(2), a});
        if (k == Kind::List) {
            CImObT<IImList>(a)->RemoveTail();
            CImObT<IImList>(a)->AddTail(b, 0);
        } else {
            CImObT<IImSet>(a)->SetAt(1, b);
        }
        CImObj copy = a.Copy(1);
        ASSERT_EQ(Count(copy), 2);
        CImObj copyOfB = At(copy, 1);
        EXPECT_EQ(At(copyOfB, 1).GetObjId(), copy.GetObjId());  // the cycle comes out a cycle
        imtest::ScopedLog log;
        EXPECT_EQ(Text(a.ToStr()), "1,2,");
        EXPECT_EQ(a.IsDataEqual(copy), 1);
        EXPECT_EQ(a.IsDataEqual(b), 0);
        EXPECT_TRUE(log->ReportsWithText("depth <= IMOBJ_MAX_DEPTH").empty());
        Break(a);
        Break(copyOfB);
    }
}

// ---------------------------------------------------------------------------------------------
// Copies beside another thread's copies

TEST(SeqWalk, TwoThreadsCopyingOneContainerEachGetTheirOwnCompleteCopy) {
    const int n = 600;  // past the list's first chunk and several array growth steps
    std::vector<CImObj> items;
    for (int i = 0; i < n; ++i)
        items.push_back(CImObj(("item " + std::to_string(i)).c_str()));
    for (Kind k : {Kind::List, Kind::Set, Kind::Array, Kind::SubSet}) {
        SCOPED_TRACE(KindName(k));
        CImObj shared = Make(k, items);
        for (int round = 0; round < 8; ++round) {
            std::atomic<int> ready{0};
            CImObj copies[2];
            auto copyIt = [&](int t) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                copies[t] = shared.Copy(1);
            };
            std::thread first(copyIt, 0);
            std::thread second(copyIt, 1);
            first.join();
            second.join();
            EXPECT_NE(copies[0].GetObjId(), copies[1].GetObjId());
            for (CImObj& copy : copies) {
                ASSERT_EQ(Count(copy), n);
                for (int i = 0; i < n; i += 37) {
                    CImObj e = At(copy, i);
                    EXPECT_EQ(Text(e), "item " + std::to_string(i));
                    EXPECT_NE(e.GetObjId(), At(shared, i).GetObjId());  // copied, not shared
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Code called by a walk that changes the walked list

// An element whose walk operations remove the 20 nodes after it from the list being walked
// (once), freeing the node the walk stands at next.
class Meddler : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Meddler, CImExtent, "IMTEST")
    int _Print(CImObj, CImObjPrintArg&) override {
        Meddle();
        return 1;
    }
    CImObj _CopyObj(int) override {
        Meddle();
        return CImObj(7);
    }
    int _IsDataEqual(CImObj) override {
        Meddle();
        return 1;
    }
    CImObj _ToStr() override {
        Meddle();
        return CImObj("m");
    }

    IImList* list = nullptr;  // borrowed: the list being walked
    int index = 0;            // the meddler's own index in it

private:
    void Meddle() {
        if (!list)
            return;
        for (int i = 0; i < 20; ++i)
            list->RemoveAt(list->FindIndex(index + 1));
        list = nullptr;
    }
};

TEST(SeqWalk, AWalkStopsWithAReportWhenCodeItCallsChangesTheList) {
    imtest::ScopedMemProc memProc;
    imtest::ScopedHostModules modules;
    struct Row {
        const char* walk;
        std::function<void(CImObj& list, CImObj& other)> run;
    } rows[] = {
        {"Print", [](CImObj& list, CImObj&) { PrintedHeaders(list); }},
        {"Copy", [](CImObj& list, CImObj&) { EXPECT_EQ(list.Copy(1).GetType(), IMOBJ_NULL); }},
        {"IsDataEqual",
         [](CImObj& list, CImObj& other) { EXPECT_EQ(list.IsDataEqual(other), 0); }},
        {"ToStr", [](CImObj& list, CImObj&) { list.ToStr(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.walk);
        const int n = 50, at = 20;  // the removed nodes lie in the list's first chunk
        std::vector<CImObj> items, others;
        Meddler* meddler = new CImObTReleaser<Meddler>();
        CImObj held;
        held.SetPtr(meddler, 0);
        for (int i = 0; i < n; ++i) {
            items.push_back(i == at ? held : CImObj(i));
            others.push_back(i == at ? ImObj_CoreLib().NewList() : CImObj(i));
        }
        CImObj list = Make(Kind::List, items);
        CImObj other = Make(Kind::List, others);
        meddler->list = CImObT<IImList>(list).GetInterface();
        meddler->index = at;
        imtest::ScopedLog log;
        row.run(list, other);
        EXPECT_EQ(log->ReportsWithText("m_changes == changes").size(), 1u);
        EXPECT_EQ(Count(list), n - 20);
    }
}

// ---------------------------------------------------------------------------------------------
// Copies and moves when memory runs out

TEST(SeqWalk, ACopyOrMoveThatRunsOutOfMemoryFailsWholeAndLeavesNothing) {
    imtest::QuietAllocFailures quiet;
    const int n = 40;  // past the first 16 list nodes and the array's first growth
    std::vector<CImObj> items;
    for (int i = 0; i < n; ++i)
        items.push_back(CImObj(("text " + std::to_string(i)).c_str()));
    struct Op {
        const char* name;
        CImObj (*run)(CImObj&);
    } ops[] = {
        {"Copy", [](CImObj& c) { return c.Copy(1); }},
        {"Move",
         [](CImObj& c) {
             CImObj memo;
             try {
                 return c.Move(memo);
             } catch (const std::bad_alloc&) {
                 return CImObj();
             }
         }},
    };
    // What the library sets up once, the first time a move fails at each step (and keeps for
    // good), is in place before blocks are counted.
    for (int fail = 0; fail < 8; ++fail) {
        CImObj empty = Make(Kind::List, {});
        IMOS_FailAllocAfter(fail);
        ops[1].run(empty);
        IMOS_FailAllocAfter(-1);
    }
    for (Kind k : kAllKinds) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(KindName(k)) + " " + op.name);
            CImObj c = Make(k, items);
            op.run(c);  // whatever a first run sets up for good is in place before counting
            bool done = false;
            for (int fail = 0; !done && fail < 2000; ++fail) {
                const long long live = IMOS_LiveBlockCount();
                IMOS_FailAllocAfter(fail);
                CImObj made = op.run(c);
                IMOS_FailAllocAfter(-1);
                if (made.IsNull()) {
                    EXPECT_EQ(IMOS_LiveBlockCount(), live) << "after failing request " << fail;
                    continue;
                }
                done = true;
                ASSERT_EQ(Count(made), n) << "after failing request " << fail;
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(Text(At(made, i)), "text " + std::to_string(i))
                        << "after failing request " << fail;
            }
            EXPECT_TRUE(done);
        }
    }
}

TEST(SeqWalk, ElementsThatCopyToNullByDesignKeepTheirNull) {
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(KindName(k));
        Counts counts;
        CImObj c = Make(k, {NewCounting(&counts), CImObj("a")});  // a host object without a copy
        CImObj copy = c.Copy(1);
        ASSERT_EQ(Count(copy), 2);
        EXPECT_EQ(At(copy, 0).IsNull(), 1);
        EXPECT_EQ(Text(At(copy, 1)), "a");
    }
}

// ---------------------------------------------------------------------------------------------
// The writes of the text join

// A memory-procedures module whose buffer writers record each Write.
class WriteRecorder : public IImBufWrite {
public:
    IMOBJ_DECLARE_CLASS(WriteRecorder, IImBufWrite, "IMTEST")
    int Write(const void* data, int count) override {
        writes->emplace_back(static_cast<const char*>(data), static_cast<size_t>(count));
        return count;
    }
    CImObj MakeStr(int) override { return CImObj("joined"); }
    std::vector<std::string>* writes = nullptr;
};

class RecordingMemProc : public IImMemProc {
public:
    void Delete() override {}  // owned by the test
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    CImObj NewBufWrite(int) override {
        WriteRecorder* w = new CImObTReleaser<WriteRecorder>();
        w->writes = &writes;
        CImObj v;
        v.SetPtr(w, 0);
        return v;
    }
    std::vector<std::string> writes;
};

TEST(SeqWalk, TextWritesEachElementAndEachCommaApart) {
    ASSERT_EQ(g_moduleMgr->GetModule(IMMODULE_MEMPROC), nullptr);
    RecordingMemProc proc;
    g_moduleMgr->SetModule(IMMODULE_MEMPROC, &proc);
    std::vector<CImObj> items;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {  // past the first 16 list nodes
        // Signed, unsigned and string elements: each text is one write, each comma another.
        CImObj v = i % 3 == 0 ? CImObj(-i) : i % 3 == 1 ? CImObj(static_cast<unsigned>(i))
                                                        : CImObj(("s" + std::to_string(i)).c_str());
        items.push_back(v);
        expected.push_back(i % 3 == 0 ? std::to_string(-i)
                                      : i % 3 == 1 ? std::to_string(i) : "s" + std::to_string(i));
        if (i + 1 < 20)
            expected.push_back(",");
    }
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(KindName(k));
        proc.writes.clear();
        EXPECT_EQ(Text(Make(k, items).ToStr()), "joined");
        EXPECT_EQ(proc.writes, expected);
    }
    g_moduleMgr->SetModule(IMMODULE_MEMPROC, nullptr);
}

// Through the kit's growing writer: texts of 1 to 40 bytes, so that short appends and long
// ones alternate, the first capacity of 128 bytes is passed and the block grows several times.
TEST(SeqWalk, TextThroughTheKitWriterJoinsEveryPieceInOrder) {
    imtest::ScopedMemProc memProc;
    std::vector<CImObj> items;
    std::string expected;
    for (int i = 0; i < 120; ++i) {
        const int length = 1 + (i * 7) % 40;
        std::string text(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
        items.push_back(i % 5 == 0 ? CImObj(i * 1000003) : CImObj(text.c_str()));
        expected += i % 5 == 0 ? std::to_string(i * 1000003) : text;
        if (i + 1 < 120)
            expected += ",";
    }
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(KindName(k));
        EXPECT_EQ(Text(Make(k, items).ToStr()), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Null containers that still hold elements

// The interface of v's object, borrowed; reached before the object is made null, since a typed
// handle on a null object answers with the prototype instead.
template <class T>
T* RawInterface(CImObj& v) {
    IImObj* p = v;
    return static_cast<T*>(p->_Query(T::ClassId()));
}

TEST(SeqWalk, ANullArrayAnswersItsNullBranchFirst) {
    const int n = 20;  // a store of capacity 34, with spare room for appends
    struct Row {
        const char* op;
        int line;  // the "_IsNull()" report's line; 0: none
        std::function<void(IImArray*, Counts&)> run;
    } rows[] = {
        {"GetAt", 480, [](IImArray* a, Counts&) { EXPECT_EQ(a->GetAt(0).GetType(), IMOBJ_NULL); }},
        {"SetAt", 495, [](IImArray* a, Counts& c) { a->SetAt(0, NewCounting(&c)); }},
        {"Add", 559, [](IImArray* a, Counts& c) { a->Add(NewCounting(&c)); }},
        {"AddFront", 559, [](IImArray* a, Counts& c) { a->AddFront(NewCounting(&c)); }},
        {"InsertAt", 559,
         [](IImArray* a, Counts& c) { EXPECT_EQ(a->InsertAt(5, NewCounting(&c)), 0); }},
        {"InsertAll", 585,
         [](IImArray* a, Counts& c) {
             CImObj source = Make(Kind::List, {NewCounting(&c)});
             EXPECT_EQ(a->InsertAll(0, source), 0);
         }},
        {"MakeSpace", 657, [](IImArray* a, Counts&) { EXPECT_EQ(a->MakeSpace(0, 1, 0), 0); }},
        {"SetCount", 446, [](IImArray* a, Counts&) { EXPECT_EQ(a->SetCount(2), 0); }},
        {"RemoveRange", 799,
         [](IImArray* a, Counts&) { EXPECT_EQ(a->RemoveRange(0, 1, 1).GetType(), IMOBJ_NULL); }},
        {"Remove", 893, [](IImArray* a, Counts&) { a->Remove(CImObj(1)); }},
        {"Reserve", 0, [](IImArray* a, Counts&) { EXPECT_EQ(a->Reserve(100), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        Counts counts;
        {
            CImObj array = NewArray();
            IImArray* a = RawInterface<IImArray>(array);
            for (int i = 0; i < n; ++i)
                a->Add(NewCounting(&counts));
            array.SetNull();  // made null without being uninitialised: the elements stay
            imtest::ScopedLog log;
            row.run(a, counts);
            EXPECT_EQ(counts.alive, n);  // nothing stored, nothing released
            auto reports = log->ReportsWithText("_IsNull()");
            if (row.line == 0) {
                EXPECT_TRUE(reports.empty());
            } else {
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].line, row.line);
                EXPECT_EQ(reports[0].file, "imobj/imset");
            }
        }
        EXPECT_EQ(counts.alive, 0);
    }
}

TEST(SeqWalk, ANullSetReadsNullAndStoresNothing) {
    const int n = 40;
    Counts counts;
    {
        CImObj set = ImObj_CoreLib().NewSet(n);
        IImSet* s = RawInterface<IImSet>(set);
        for (int i = 0; i < n; ++i)
            s->SetAt(i, NewCounting(&counts));
        CImObj first = s->GetAt(0);
        set.SetNull();
        for (int i : {0, n - 1}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s->GetAt(i).GetType(), IMOBJ_NULL);
            s->SetAt(i, NewCounting(&counts));
            EXPECT_EQ(counts.alive, n);  // the new value went, the held one stayed
        }
        EXPECT_EQ(s->IndexOf(first, 0), -1);
    }
    EXPECT_EQ(counts.alive, 0);
}

// ---------------------------------------------------------------------------------------------
// A reference as the destination of a move

// An outer reference counter that, when armed, drops the target's other holder at the moment
// the library takes its own reference (a reference object resolving its target) and steps
// back: then the library's handle is the target's last one, as when another thread drops the
// target right then.
class DroppingOuter : public IImOutterRefCount {
public:
    long AddRef() override {
        ++m_count;
        if (armed) {
            armed = false;
            holder->Clear();
            active = 0;
        }
        return m_count;
    }
    long Release() override { return --m_count; }
    long GetRefCount() override { return m_count; }
    int IsActive() override { return active; }

    CImObj* holder = nullptr;
    bool armed = false;
    int active = 1;

private:
    long m_count = 1;
};

TEST(SeqWalk, AReferencedDestinationStaysAliveThroughTheMove) {
    for (int moved : {3, 30}) {  // a single node block, and a node of the first chunk
        SCOPED_TRACE(moved);
        Counts counts;
        std::vector<CImObj> items;
        for (int i = 0; i < 40; ++i)
            items.push_back(i == moved ? NewCounting(&counts) : CImObj(i));
        CImObT<IImList> source(Make(Kind::List, items));
        items.clear();
        CImObj target = ImObj_CoreLib().NewList();
        CImObj ref = target.MakeRef();
        ASSERT_EQ(ref.GetType(), IMOBJ_OBJ);
        DroppingOuter outer;
        outer.holder = &target;
        IImObj* t = target;
        t->__SetOutterRefCount(&outer);
        outer.armed = true;
        EXPECT_NE(source->MoveToTailOf(source->FindIndex(moved), ref), nullptr);
        EXPECT_EQ(target.GetType(), IMOBJ_NULL);  // the test's holder went during the move

        EXPECT_EQ(source->GetCount(), 39);
        // The target lived until the move was done, and took the moved element with it.
        EXPECT_EQ(counts.alive, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Uninitialising long lists and lists that hold themselves

TEST(SeqWalk, UninitSubObjOfListsPastTheirFirstChunk) {
    for (int selfTimes : {0, 1, 2}) {
        SCOPED_TRACE(selfTimes);
        Counts counts;
        const int n = 100;  // single blocks, then nodes of two chunks
        {
            std::vector<CImObj> items;
            for (int i = 0; i < n; ++i)
                items.push_back(NewCounting(&counts));
            CImObj list = Make(Kind::List, items, selfTimes);
            items.clear();
            list.UninitSubObj();
            EXPECT_EQ(counts.uninits, n);
            EXPECT_EQ(counts.alive, 0);
            EXPECT_EQ(CImObT<IImList>(list)->GetCount(), 0);
            EXPECT_EQ(list.IsNull(), selfTimes > 0 ? 1 : 0);  // a list among its elements too
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Poisoning of the memory the containers keep free

// Reads the first byte of a handle's storage as plain memory (a member call would have the
// undefined-behaviour checker look at the table pointer first).
void ReadFirstByte(const CImObj* slot) {
    volatile unsigned char first = *reinterpret_cast<const volatile unsigned char*>(slot);
    (void)first;
}

TEST(SeqWalkDeathTest, AFreedListNodeSlotIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    CImObT<IImList> list(Make(Kind::List, std::vector<CImObj>(40, CImObj(5))));
    IMLISTPOS pos = list->FindIndex(30);  // a node of the first chunk
    list->RemoveAt(pos);
    EXPECT_DEATH(ReadFirstByte(&pos->value), "use-after-poison");
}

// The address of slot index of the array that v holds.
IMOBJ_NO_TYPE_CHECK CImObj* ArraySlot(CImObj& v, int index, int* capacity) {
    IImObj* p = v;
    auto* array = static_cast<_CImArray*>(p->_Query(_CImArray::ClassId()));
    *capacity = array ? array->Capacity() : 0;
    return array ? array->Slots() + index : nullptr;
}

TEST(SeqWalkDeathTest, ASpareArraySlotIsPoisoned) {
    IMTEST_REQUIRE_ASAN();
    CImObj array = Make(Kind::Array, std::vector<CImObj>(20, CImObj(5)));  // capacity 34
    int capacity = 0;
    CImObj* spare = ArraySlot(array, 25, &capacity);
    ASSERT_NE(spare, nullptr);
    ASSERT_GT(capacity, 25);
    EXPECT_DEATH(ReadFirstByte(spare), "use-after-poison");
}

// Every way an array comes by a new store, or gives slots back within its store, leaves the
// slots from its count to its capacity poisoned: the first spare one and the last.
TEST(SeqWalkDeathTest, SpareArraySlotsArePoisonedWhateverMadeTheStore) {
    IMTEST_REQUIRE_ASAN();
    auto ints = [](int n) {
        std::vector<CImObj> items;
        for (int i = 0; i < n; ++i)
            items.push_back(CImObj(i));
        return items;
    };
    struct Case {
        const char* why;
        std::function<CImObj()> make;
        int count;
    };
    const Case cases[] = {
        {"created with a start capacity", [] {
             mkparamobj args{CImObj(40), CImObj(-1), CImObj(-1)};
             return ImObj_CoreLib().NewArray(args);
         }, 0},
        {"grown twice by appending (16, then 34, then 70)", [&] { return Make(Kind::Array, ints(35)); },
         35},
        {"grown exactly by Reserve", [&] {
             CImObT<IImArray> a(Make(Kind::Array, ints(5)));
             a->Reserve(40);
             return CImObj(a);
         }, 5},
        {"opened in the middle within its store", [&] {
             CImObT<IImArray> a(Make(Kind::Array, ints(20)));  // capacity 34
             a->MakeSpace(3, 10, 0);
             return CImObj(a);
         }, 30},
        {"shrunk into a smaller store", [&] {
             CImObT<IImArray> a(Make(Kind::Array, ints(65)));  // capacity 130
             a->RemoveRange(0, 40, 0);                          // 25 of 130: to 50
             return CImObj(a);
         }, 25},
        {"shortened in place", [&] {
             CImObT<IImArray> a(Make(Kind::Array, ints(30)));  // capacity 34
             a->SetCount(20);
             return CImObj(a);
         }, 20},
        {"compacted in place by RemoveIndexes", [&] {
             CImObT<IImArray> a(Make(Kind::Array, ints(30)));
             a->RemoveIndexes(Make(Kind::Array, {CImObj(2), CImObj(7), CImObj(29)}));
             return CImObj(a);
         }, 27},
        {"a deep copy", [&] { return Make(Kind::Array, ints(20)).Copy(1); }, 20},
        {"a move", [&] {
             CImObj memo;
             return Make(Kind::Array, ints(20)).Move(memo);
         }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObj array = c.make();
        ASSERT_EQ(Count(array), c.count);
        int capacity = 0;
        ASSERT_NE(ArraySlot(array, 0, &capacity), nullptr);
        ASSERT_GT(capacity, c.count);
        EXPECT_DEATH(ReadFirstByte(ArraySlot(array, c.count, &capacity)), "use-after-poison");
        EXPECT_DEATH(ReadFirstByte(ArraySlot(array, capacity - 1, &capacity)), "use-after-poison");
        if (c.count > 0)
            ReadFirstByte(ArraySlot(array, c.count - 1, &capacity));  // the last element is not
    }
}

}  // namespace
