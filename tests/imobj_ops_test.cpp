// Handle operations on the held object: equality, copies and moves, text and integer
// conversion, calls and sibling objects, for null, scalar and object handles.
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/quiet_alloc.h"

#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using imtest::Counts;

// The bytes are copied by the reported length while the by-value handle v still holds the object,
// and a null data pointer is swapped for "" because std::string must not be built from null.
std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

TEST(HandleEqual, ScalarsCompareTypeAndValue) {
    // A parameter whose top and bottom bits are set, whatever the pointer width.
    void* const kTopBitParam = reinterpret_cast<void*>((~uintptr_t(0) >> 1) + 2);
    // With 64-bit pointers kTopBitParam is 0x7FFFFFFFFFFFFFFF + 2 = 0x8000000000000001, so it
    // differs from the parameter 1 in the top bit alone. A comparison cut to 32 bits would see 1
    // on both sides and wrongly call them equal.
    struct Case {
        const char* why;
        CImObj a, b;
        int equal;
    } cases[] = {
        {"two nulls", CImObj(), CImObj(), 1},
        {"same int", CImObj(5), CImObj(5), 1},
        {"int is not uint", CImObj(5), CImObj(5u), 0},
        {"different ints", CImObj(5), CImObj(6), 0},
        {"0.0 equals -0.0", CImObj(0.0f), CImObj(-0.0f), 1},
        {"NaN equals nothing", CImObj(std::numeric_limits<float>::quiet_NaN()),
         CImObj(std::numeric_limits<float>::quiet_NaN()), 0},
        {"parameters compare their full value (the top bit differs)", CImObj(kTopBitParam),
         CImObj(reinterpret_cast<void*>(1)), 0},
        {"null is not 0", CImObj(), CImObj(0), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.a.IsEqual(c.b), c.equal);
        EXPECT_EQ(c.a == c.b, c.equal);
        // The operator must be the exact opposite of the equality answer, NaN included: there
        // equal is 0, so != has to give 1.
        EXPECT_EQ(c.a != c.b, 1 - c.equal);
    }
}

TEST(HandleEqual, ObjectsAreEqualByIdentityOrStringText) {
    Counts counts;
    CImObj a = imtest::NewCounting(&counts);
    CImObj b = imtest::NewCounting(&counts);
    CImObj a2 = a;
    EXPECT_EQ(a.IsEqual(a2), 1);
    EXPECT_EQ(a.IsEqual(b), 0);
    // The two handles are built separately from the literal, so this equality comes from the text,
    // and the next line shows that case counts.
    EXPECT_EQ(CImObj("abc").IsEqual(CImObj("abc")), 1);
    EXPECT_EQ(CImObj("abc").IsEqual(CImObj("ABC")), 0);
    EXPECT_EQ(a.IsDataEqual(a2), 1);
    EXPECT_EQ(a.IsDataEqual(b), 0);  // the class compares no content
    EXPECT_EQ(CImObj(3).IsDataEqual(CImObj(3)), 1);
    EXPECT_EQ(CImObj().IsDataEqual(CImObj()), 1);
    EXPECT_EQ(CImObj(3).IsDataEqual(CImObj(3u)), 0);
}

TEST(HandleCopy, ScalarsCopyObjectsAskTheirClass) {
    EXPECT_EQ(CImObj(4).Copy(1).GetInt(), 4);
    EXPECT_EQ(CImObj().Copy(1).GetType(), IMOBJ_NULL);
    Counts counts;
    CImObj obj = imtest::NewCounting(&counts);
    EXPECT_EQ(obj.Copy(1).GetType(), IMOBJ_NULL);  // the class does not copy itself
    // A 64-bit integer is held as an object, unlike the int 4 above, so its copy must have an id
    // of its own. Writing 9 through the copy would otherwise risk changing big as well.
    CImObj big(-5LL);
    CImObj copy = big.Copy(0);
    EXPECT_NE(copy.GetObjId(), big.GetObjId());
    copy.SetInt64(9);
    EXPECT_EQ(big.GetInt64(), -5);
}

// A host object whose copy runs out of memory halfway and answers all the same.
class CopiesHalfway : public imtest::CountingObject {
public:
    IMOBJ_DECLARE_CLASS(CopiesHalfway, imtest::CountingObject, "IMTEST")
    explicit CopiesHalfway(Counts* counts = nullptr) : CountingObject(counts), m_counts(counts) {}
    CImObj _CopyObj(int) override {
        // With 0 the very next allocation fails, which hits the string built below. The -1 ends
        // the failure before the result is allocated, so this method returns a live object even
        // though memory ran out on the way.
        IMOS_FailAllocAfter(0);
        CImObj refused("no room for this text");
        IMOS_FailAllocAfter(-1);
        return imtest::NewCounting(m_counts);
    }

private:
    // Counts for the copies, shared with the source object so that a copy left behind shows up in
    // alive. It is not owned here and must outlive the objects that use it.
    Counts* m_counts;
};

// _CopyObj hands back a non-null object here, so a null result means Copy noticed the failed
// allocation itself and released what it was given.
TEST(HandleCopy, ACopyDuringWhichMemoryRanOutIsNull) {
    imtest::QuietAllocFailures quiet;
    Counts counts;
    {
        CImObj obj;
        // The 0 passes the new object's first reference to the handle without adding another, so
        // leaving the inner scope destroys the object and alive drops to 0.
        obj.SetPtr(new CImObTReleaser<CopiesHalfway>(&counts), 0);
        EXPECT_EQ(obj.Copy(1).GetType(), IMOBJ_NULL);
        EXPECT_EQ(counts.alive, 1);  // the incomplete copy went
    }
    EXPECT_EQ(counts.alive, 0);
}

TEST(HandleMove, LeavesAMapInTheCallersMemo) {
    CImObj memo;
    CImObj s("moved");
    CImObj m = s.Move(memo);
    EXPECT_EQ(Text(m), "moved");
    EXPECT_NE(m.GetObjId(), s.GetObjId());
    // The memo is already a map from the first move and is passed on again; a scalar comes back
    // with its value and a null stays null.
    EXPECT_EQ(CImObj(7).Move(memo).GetInt(), 7);
    EXPECT_EQ(CImObj().Move(memo).GetType(), IMOBJ_NULL);
    EXPECT_TRUE(memo.IsIMapType());  // the caller's memo received the map
    CImObj notAMap(5);
    s.Move(notAMap);
    EXPECT_TRUE(notAMap.IsIMapType());  // a memo that is no map is replaced by one
}

// The memo a run makes answers as an integer map from object ids to copies, past several
// growths of its table: entries in ascending key order, each found by Get, and erasing entries
// in the middle of a probe run keeps the others found.
TEST(HandleMove, TheRunsMemoAnswersAsAnIntegerMap) {
    constexpr int kValues = 600;
    CImObj source = ImObj_CoreLib().NewIMap();
    for (int i = 0; i < kValues; ++i) {
        CImObj text(("value " + std::to_string(i)).c_str());
        // Each text is stored under two neighbouring keys: for i = 3, keys 6 and 7 hold the same
        // object. The source thus has 1200 entries but 600 distinct texts.
        source[static_cast<unsigned>(2 * i)] = text;
        source[static_cast<unsigned>(2 * i + 1)] = text;  // shared: moved once
    }
    CImObj memo;
    CImObj moved = source.Move(memo);
    ASSERT_TRUE(memo.IsIMapType());
    CImObT<IImMap> table(memo);
    // 600 texts plus the source map make 601 entries; had shared texts been moved once per key
    // there would be 1201.
    ASSERT_EQ(table->GetCount(), kValues + 1);  // every text and the map
    CImObT<IImMap> copies(moved);
    // Sharing must survive the move: keys 2i and 2i + 1 of the moved map have to lead to one and
    // the same copy, not to two equal ones.
    for (unsigned i = 0; i < kValues; ++i)
        EXPECT_EQ(copies->Get(CImObj(2 * i)).GetObjId(), copies->Get(CImObj(2 * i + 1)).GetObjId());

    std::vector<std::pair<uintptr_t, uintptr_t>> entries;  // id, the copy's id
    for (CImObT<IImIter> it = table->NewIter(); !it->IsEnd(); it->Next()) {
        // The first entry has no predecessor to compare with. The pairs are also kept outside the
        // table, because the steps below look ids up after their entries have been removed.
        if (!entries.empty()) {
            EXPECT_LT(entries.back().first, it->GetKey().GetULong()) << "ascending keys";
        }
        entries.emplace_back(it->GetKey().GetULong(), it->GetValue().GetObjId());
    }
    ASSERT_EQ(entries.size(), static_cast<size_t>(kValues + 1));
    // Ids are pointer-sized, so they go in as parameters, which keep their full width; an unsigned
    // key could lose the upper half.
    for (auto& [id, copy] : entries)
        EXPECT_EQ(table->Get(CImObj(reinterpret_cast<void*>(id))).GetObjId(), copy);

    // Remove answers with the value it took out, which must still be the copy recorded during the
    // iteration.
    for (size_t i = 0; i < entries.size(); i += 2)
        EXPECT_EQ(table->Remove(CImObj(reinterpret_cast<void*>(entries[i].first))).GetObjId(),
                  entries[i].second);
    for (size_t i = 0; i < entries.size(); ++i) {
        CImObj found = table->Get(CImObj(reinterpret_cast<void*>(entries[i].first)));
        if (i % 2 == 0)
            EXPECT_TRUE(found.IsNull()) << "removed entry " << i;
        else
            EXPECT_EQ(found.GetObjId(), entries[i].second) << "kept entry " << i;
    }
    // Of the indices 0 to 600 the 301 even ones were removed, which leaves 300 = kValues / 2.
    EXPECT_EQ(table->GetCount(), kValues / 2);
    // Index 1 is odd, so this entry survived the removals above and setting null has something to
    // remove.
    table->Set(CImObj(reinterpret_cast<void*>(entries[1].first)), CImObj());  // null removes
    EXPECT_TRUE(table->Get(CImObj(reinterpret_cast<void*>(entries[1].first))).IsNull());
    table->RemoveAll();
    EXPECT_EQ(table->GetCount(), 0);
    EXPECT_TRUE(table->NewIter()->IsEnd());
}

TEST(HandleToStr, ScalarsAndObjects) {
    struct Case {
        const char* why;
        CImObj value;
        const char* text;
    } cases[] = {
        {"float fraction zeros trimmed", CImObj(1.5f), "1.5"},
        {"whole float loses its point", CImObj(2.0f), "2"},
        {"negative int", CImObj(-7), "-7"},
        {"largest unsigned", CImObj(4294967295u), "4294967295"},
        {"64-bit integer", CImObj(static_cast<long long>(INT64_MAX)), "9223372036854775807"},
        {"64-bit all bits set reads signed", CImObj(~0ULL), "-1"},
        {"a string is itself", CImObj("text"), "text"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Text(c.value.ToStr()), c.text);
    }
    int anchor = 0;
    CImObj param(static_cast<void*>(&anchor));
    // A parameter prints as the unsigned decimal of its pointer value; the address of a local
    // serves as a realistic one.
    EXPECT_EQ(Text(param.ToStr()), std::to_string(reinterpret_cast<uintptr_t>(&anchor)));
    EXPECT_EQ(CImObj().ToStr().GetType(), IMOBJ_NULL);
    // After Uninit the handle still holds its string object, but that object counts as null, so no
    // text may come from it.
    CImObj dead("x");
    dead.Uninit();
    EXPECT_EQ(dead.ToStr().GetType(), IMOBJ_NULL);
}

TEST(HandleToInt, EveryKind) {
    CImObj def(-100);
    // Unsigned results wrap modulo 2^32: -1.0f gives 4294967295 and "-3" gives 4294967296 - 3 =
    // 4294967293. Text needs a leading number, so "12abc" gives 12 while "abc" and "" fall back to
    // def. 1LL << 40 does not fit 32 bits and stays an object.
    struct Case {
        const char* why;
        CImObj value;
        int isSigned;
        IMOBJTYPE type;
        long long number;
    } cases[] = {
        {"null gives def", CImObj(), 1, IMOBJ_INT, -100},
        {"signed int", CImObj(5u), 1, IMOBJ_INT, 5},
        {"unsigned of a float", CImObj(-1.0f), 0, IMOBJ_UINT, 4294967295LL},
        {"parameter stays a parameter unsigned", CImObj(reinterpret_cast<void*>(9)), 0, IMOBJ_PARAM,
         9},
        {"parameter signed", CImObj(reinterpret_cast<void*>(9)), 1, IMOBJ_INT, 9},
        {"text with trailing garbage", CImObj("12abc"), 1, IMOBJ_INT, 12},
        {"text that is no number", CImObj("abc"), 1, IMOBJ_INT, -100},
        {"empty text", CImObj(""), 1, IMOBJ_INT, -100},
        {"negative text read unsigned", CImObj("-3"), 0, IMOBJ_UINT, 4294967293LL},
        {"64-bit object stays itself", CImObj(1LL << 40), 1, IMOBJ_OBJ, 1LL << 40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObj r = c.value.ToInt(def, c.isSigned);
        EXPECT_EQ(r.GetType(), c.type);
        // Reading through GetInt64 lets one column hold signed, unsigned, pointer and 64-bit
        // results without a sign change.
        EXPECT_EQ(r.GetInt64(), c.number);
    }
}

TEST(HandleCall, ScalarsAnswerTheirTypeTag) {
    EXPECT_EQ(CImObj(1.0f).Call(1, ImObj_GetNulFetch()).GetInt(), IMOBJ_FLOAT);
    EXPECT_EQ(CImObj(1.0f).NewOtherObj(ImObj_GetNulFetch()).GetInt(), IMOBJ_FLOAT);
    // The answer is a signed int holding a type tag, even when the scalar asked is unsigned.
    EXPECT_EQ(CImObj(1u).Call(1, ImObj_GetNulFetch()).GetType(), IMOBJ_INT);
    EXPECT_EQ(CImObj().Call(1, ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObj().NewOtherObj(ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
}

TEST(HandleOps, NullAndScalarAnswers) {
    CImObj values[] = {CImObj(), CImObj(3)};
    for (CImObj& v : values) {
        EXPECT_EQ(v.ToSet().GetType(), IMOBJ_NULL);
        EXPECT_EQ(v.MakeRef().GetType(), IMOBJ_NULL);
        EXPECT_EQ(v.GetObjName().GetType(), IMOBJ_NULL);
        EXPECT_EQ(v.GetUserObj(CImObj("k")).GetType(), IMOBJ_NULL);
        // The setters return nothing to check; on a handle without an object they just have to
        // come back without harm.
        v.SetObjName(CImObj("n"));
        v.SetUserObj(CImObj("k"), CImObj(1));
    }
    EXPECT_EQ(CImObj(3).ConvertTo(1234).GetInt(), 3);
    EXPECT_EQ(CImObj().ConvertTo(1234).GetType(), IMOBJ_NULL);
}

}  // namespace

namespace {

TEST(HandleKinds, BuiltInKindsReportThemselves) {
    IImCoreLib& core = ImObj_CoreLib();
    // The target needs a handle of its own for the whole test, since a reference object does not
    // keep its target alive.
    CImObj target("t");
    struct Case {
        const char* why;
        CImObj value;
        IMOBJEXT kind;
        // Holds the kind check that belongs to the row, so the loop can call it on the value,
        // where it must say 1, and on a plain string, where it must say 0.
        int (CImObj::*is)();
    } cases[] = {
        {"buffer", core.NewBuf(2, nullptr), IMOBJEXT_BUF, &CImObj::IsBufType},
        {"integer map", core.NewIMap(), IMOBJEXT_IMAP, &CImObj::IsIMapType},
        {"string map", core.NewSMap(), IMOBJEXT_SMAP, &CImObj::IsSMapType},
        {"reference", target.MakeRef(), IMOBJEXT_REF, &CImObj::IsRefType},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.value.GetExtType(), c.kind);
        EXPECT_EQ((c.value.*c.is)(), 1);
        EXPECT_EQ((CImObj("x").*c.is)(), 0);
    }
}

TEST(Int64Print, ShowsTheBitsSignedAndUnsigned) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj v(-1LL);
    CImObjPrintArg arg;
    EXPECT_EQ(static_cast<IImObj*>(v)->_Print(out, arg), 1);
    // This has to be an ASSERT, because the next line reads calls[0].
    ASSERT_EQ(sink->calls.size(), 1u);
    // The same 64 bits appear twice: -1 as signed and 2^64 - 1 = 18446744073709551615 as unsigned.
    EXPECT_EQ(sink->calls[0].text, "<Int64 '-1'(u18446744073709551615)>\n");
    v.Uninit();
    // Printing still reports success with 1 after Uninit, so the unchanged number of sink calls is
    // what shows that nothing was written.
    EXPECT_EQ(static_cast<IImObj*>(v)->_Print(out, arg), 1);  // a null object prints nothing
    EXPECT_EQ(sink->calls.size(), 1u);
}

}  // namespace
