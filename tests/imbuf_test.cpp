// Byte buffers and views: bounds, views over changing parents, copy and move, equality, the
// core library's buffers, printing through the hex-dump module and its call dispatch.
#include "support/host_modules.h"
#include "support/quiet_alloc.h"

#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const unsigned char kBytes[] = {1, 2, 3, 4};

CImObj NewBuf(int size, const void* src) { return ImObj_CoreLib().NewBuf(size, src); }

std::vector<int> Bytes(CImObj v) {
    CImObT<IImBuf> buf(v);
    std::vector<int> out;
    for (int i = 0; i < buf->GetSize(); ++i)
        out.push_back(buf->GetAt(i));
    return out;
}

TEST(Buf, BoundsReadZeroAndWriteNothing) {
    CImObj v = NewBuf(4, kBytes);
    CImObT<IImBuf> buf(v);
    ASSERT_TRUE(v.IsBufType());
    EXPECT_STREQ(v.GetExtentClassName(), "_CImBuf");
    EXPECT_EQ(Bytes(v), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(buf->GetAt(4), 0);
    EXPECT_EQ(buf->GetAt(-1), 0);
    buf->SetAt(4, 9);
    buf->SetAt(-1, 9);
    buf->SetAt(1, 9);
    EXPECT_EQ(Bytes(v), (std::vector<int>{1, 9, 3, 4}));
    const unsigned char longer[] = {7, 7, 7, 7, 7, 7, 7, 7};
    buf->Write(longer, 8);  // more than the size: only the size is copied
    EXPECT_EQ(Bytes(v), (std::vector<int>{7, 7, 7, 7}));
    buf->Write(kBytes, 2);
    EXPECT_EQ(Bytes(v), (std::vector<int>{1, 2, 7, 7}));
    buf->Write(nullptr, 2);
    buf->Write(kBytes, -1);
    buf->Zero();
    EXPECT_EQ(Bytes(v), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Buf, CoreLibraryBuffers) {
    EXPECT_EQ(NewBuf(0, kBytes).GetType(), IMOBJ_NULL);
    EXPECT_EQ(NewBuf(-1, kBytes).GetType(), IMOBJ_NULL);
    CImObj plain = NewBuf(4, nullptr);  // no source: bytes as allocated, not copied
    EXPECT_EQ(CImObT<IImBuf>(plain)->GetSize(), 4);
    EXPECT_NE(CImObT<IImBuf>(plain)->GetData(), nullptr);
    // A buffer's bytes up to the first 0 byte make a string.
    const char text[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(std::string(ImObj_CoreLib().ConcatToStr(NewBuf(4, text)).GetStr().m_data), "ab");
    EXPECT_EQ(ImObj_CoreLib().ConcatToStr(NewBuf(2, "\0x")).GetType(), IMOBJ_NULL);
}

TEST(Buf, MoveTakesTheBytesOverAndViewsOfTheSourceFail) {
    CImObj v = NewBuf(2, kBytes);
    CImObj view = CImObT<IImBuf>(v)->SubBuf(0, 2);
    CImObT<IImBuf>(v)->Zero();
    EXPECT_EQ(Bytes(view), (std::vector<int>{0, 0}));
    // Emptying the parent leaves the view's stored length but fails every access.
    CImObj moved;
    {
        CImObj memo;
        moved = v.Move(memo);
    }
    EXPECT_EQ(CImObT<IImBuf>(v)->GetSize(), 0);  // a moved buffer stays alive, empty
    EXPECT_EQ(CImObT<IImBuf>(v)->GetData(), nullptr);
    EXPECT_EQ(Bytes(moved), (std::vector<int>{0, 0}));
    EXPECT_EQ(CImObT<IImBuf>(view)->GetSize(), 2);
    EXPECT_EQ(CImObT<IImBuf>(view)->GetData(), nullptr);
    EXPECT_EQ(CImObT<IImBuf>(view)->GetAt(0), 0);
    EXPECT_EQ(v.Copy(0).GetType(), IMOBJ_NULL);  // an empty buffer copies to a null handle
}

TEST(BufView, RangesAreCheckedAgainstTheParentEachTime) {
    CImObj v = NewBuf(4, kBytes);
    struct Case {
        const char* why;
        int offset, length;
        bool usable;
    } cases[] = {
        {"inside", 1, 3, true},
        {"running past the end", 2, 3, false},
        {"negative offset", -1, 2, false},
        {"empty", 0, 0, false},
        {"offset at the end", 4, 1, false},
        {"huge length must not wrap", 1, 0x7fffffff, false},
        {"huge offset", 0x7fffffff, 1, false},
        {"negative length", 0, -3, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObT<IImBuf>(v)->Write(kBytes, 4);
        CImObj view = CImObT<IImBuf>(v)->SubBuf(c.offset, c.length);
        CImObT<IImBuf> b(view);
        ASSERT_TRUE(view.IsBufType());
        EXPECT_EQ(b->GetSize(), c.length);  // stored as given
        EXPECT_EQ(b->GetData() != nullptr, c.usable);
        b->SetAt(0, 9);
        b->Zero();
        b->Write(kBytes, 1);
        if (!c.usable) {
            EXPECT_EQ(Bytes(v), (std::vector<int>{1, 2, 3, 4}));
        }
    }
    CImObT<IImBuf>(v)->Write(kBytes, 4);
    CImObj view = CImObT<IImBuf>(v)->SubBuf(1, 3);
    EXPECT_EQ(Bytes(view), (std::vector<int>{2, 3, 4}));
    CImObT<IImBuf>(view)->SetAt(0, 8);  // writes through to the parent
    EXPECT_EQ(Bytes(v), (std::vector<int>{1, 8, 3, 4}));
    CImObj inner = CImObT<IImBuf>(view)->SubBuf(1, 2);  // relative to the view
    EXPECT_EQ(Bytes(inner), (std::vector<int>{3, 4}));
}

TEST(BufView, OutlivesItsParentAndStopsWhenTheBytesGo) {
    CImObj view;
    CImObj innerView;
    {
        CImObj v = NewBuf(4, kBytes);
        view = CImObT<IImBuf>(v)->SubBuf(0, 4);
        innerView = CImObT<IImBuf>(view)->SubBuf(2, 2);
    }
    EXPECT_EQ(Bytes(view), (std::vector<int>{1, 2, 3, 4}));  // the view keeps its parent
    EXPECT_EQ(Bytes(innerView), (std::vector<int>{3, 4}));
    view.Uninit();  // the middle view lets its parent go: the inner view's bytes are gone
    EXPECT_EQ(CImObT<IImBuf>(innerView)->GetData(), nullptr);
    EXPECT_EQ(CImObT<IImBuf>(innerView)->GetSize(), 2);
    EXPECT_EQ(CImObT<IImBuf>(innerView)->GetAt(0), 0);
}

TEST(Buf, CopyMoveAndEquality) {
    CImObj v = NewBuf(4, kBytes);
    CImObj copy = v.Copy(0);
    EXPECT_NE(copy.GetObjId(), v.GetObjId());
    EXPECT_EQ(copy.IsDataEqual(v), 1);
    CImObT<IImBuf>(copy)->SetAt(0, 5);
    EXPECT_EQ(copy.IsDataEqual(v), 0);
    EXPECT_EQ(Bytes(v)[0], 1);  // the bytes are independent
    CImObj view = CImObT<IImBuf>(v)->SubBuf(0, 4);
    EXPECT_EQ(view.IsDataEqual(v), 1);  // a buffer and a view over equal bytes
    EXPECT_EQ(view.Copy(1).GetType(), IMOBJ_NULL);
    CImObj memo;
    EXPECT_EQ(view.Move(memo).GetType(), IMOBJ_NULL);
    EXPECT_EQ(NewBuf(4, nullptr).IsDataEqual(NewBuf(3, nullptr)), 0);
    EXPECT_EQ(CImObT<IImBuf>(v)->SubBuf(0, 0).IsDataEqual(CImObT<IImBuf>(v)->SubBuf(1, 0)), 1);
    EXPECT_EQ(CImObT<IImBuf>(v)->SubBuf(2, 3).IsDataEqual(CImObT<IImBuf>(v)->SubBuf(0, 3)), 0);
}

// A host object holding a buffer whose move moves the buffer through the run's memo and then
// runs out of memory: it answers null, or a map insert of the run passes its exception on.
class MovesItsBufferThenFails : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(MovesItsBufferThenFails, CImExtent, "IMTEST")
    explicit MovesItsBufferThenFails(CImObj buf = CImObj(), bool throws = false) : m_buf(buf), m_throws(throws) {}
    CImObj _MoveObj(CImObj& memo) override {
        movedBuffer = m_buf.Move(memo);
        IMOS_FailAllocAfter(0);
        if (m_throws)
            CImObT<IImMap>(memo)->Set(CImObj(1u), CImObj(1));  // its node is refused: throws
        CImObj refused("no room for this text");
        IMOS_FailAllocAfter(-1);
        return CImObj();
    }
    CImObj movedBuffer;

private:
    CImObj m_buf;
    bool m_throws;
};

TEST(BufMove, AFailedRunGivesTheMovedBlockBack) {
    imtest::QuietAllocFailures quiet;
    const unsigned char bytes[] = {9, 8, 7, 6, 5};
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "an exception from a map insert" : "a null answer after a refusal");
        CImObj buf = NewBuf(5, bytes);
        auto* holderObj = new CImObTReleaser<MovesItsBufferThenFails>(buf, throws);
        CImObj holder;
        holder.SetPtr(holderObj, 0);
        CImObj memo;
        CImObj moved;
        bool threw = false;
        try {
            moved = holder.Move(memo);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_EQ(threw, throws);
        EXPECT_EQ(moved.GetType(), IMOBJ_NULL);
        EXPECT_EQ(memo.GetType(), IMOBJ_NULL);  // the run's memo is gone again
        EXPECT_EQ(Bytes(buf), (std::vector<int>{9, 8, 7, 6, 5}));
        EXPECT_EQ(CImObT<IImBuf>(holderObj->movedBuffer)->GetSize(), 0);
    }
}

// A move outside a failing run is final: the source stays empty even when a later, separate
// move fails.
TEST(BufMove, ASucceededRunKeepsTheMove) {
    imtest::QuietAllocFailures quiet;
    CImObj buf = NewBuf(4, kBytes);
    CImObj memo;
    CImObj moved = buf.Move(memo);
    auto* holderObj = new CImObTReleaser<MovesItsBufferThenFails>(buf, false);
    CImObj holder;
    holder.SetPtr(holderObj, 0);
    CImObj other;
    EXPECT_EQ(holder.Move(other).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Bytes(moved), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(CImObT<IImBuf>(buf)->GetSize(), 0);
}

// A hex-dump module that records what it is asked and answers "hex:<count>".
class RecordingHex : public IImHex2Str {
public:
    void Delete() override {}
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    CImObj ToHex(const void* data, int count) override {
        counts.push_back(count);
        if (data && count > 0)
            first = *static_cast<const unsigned char*>(data);
        return CImObj(("hex:" + std::to_string(count)).c_str());
    }
    CImObj FromHex(CImObj value) override { return CImObj(value.GetInt() + 1); }
    std::vector<int> counts;
    int first = -1;
};

class ScopedHex {
public:
    ScopedHex() { g_moduleMgr->SetModule(IMMODULE_HEX2STR, &hex); }
    ~ScopedHex() { g_moduleMgr->SetModule(IMMODULE_HEX2STR, nullptr); }
    RecordingHex hex;
};

TEST(BufPrint, HeaderAndAtMost64BytesOfDump) {
    imtest::ScopedHostModules modules;
    ScopedHex hex;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    std::vector<unsigned char> bytes(100, 0xAB);
    CImObj v = NewBuf(100, bytes.data());
    CImObjPrintArg arg;
    arg.depth = 1;
    EXPECT_EQ(static_cast<IImObj*>(v)->_Print(out, arg), 1);
    EXPECT_EQ(hex.hex.counts, (std::vector<int>{64}));
    ASSERT_EQ(sink->calls.size(), 4u);
    EXPECT_NE(sink->calls[0].text.find("count = 100>\n"), std::string::npos);
    EXPECT_EQ(sink->calls[1].kind, "indent");
    EXPECT_EQ(sink->calls[1].depth, 2);
    EXPECT_EQ(sink->calls[2].text, "hex:64");
    EXPECT_EQ(sink->calls[3].text, "\n");
    // A view whose bytes are gone hands no bytes to the module.
    CImObj gone = CImObT<IImBuf>(v)->SubBuf(90, 20);
    static_cast<IImObj*>(gone)->_Print(out, arg);
    EXPECT_EQ(hex.hex.counts.back(), 0);
}

TEST(BufPrint, WithoutAModuleTheDumpLineHoldsOnlyIndentation) {
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj v = NewBuf(4, kBytes);
    CImObjPrintArg arg;
    static_cast<IImObj*>(v)->_Print(out, arg);
    std::vector<std::string> texts;
    for (auto& c : sink->calls)
        texts.push_back(c.kind + ":" + c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"text:", "indent:", "text:", "text:\n"}));
    v.Uninit();
    sink->calls.clear();
    static_cast<IImObj*>(v)->_Print(out, arg);  // a null buffer prints nothing
    EXPECT_TRUE(sink->calls.empty());
}

TEST(Hex2Str, CallDispatchesByMethodId) {
    ScopedHex hex;
    IImHex2Str& module = ImObj_GetModule<IImHex2Str>();
    mkparamobj buf(NewBuf(3, kBytes));
    EXPECT_EQ(std::string(module.Call(1, buf).GetStr().m_data), "hex:3");
    EXPECT_EQ(hex.hex.first, 1);
    mkparamobj number(CImObj(42));  // anything else goes through its text: "42"
    EXPECT_EQ(std::string(module.Call(1, number).GetStr().m_data), "hex:2");
    mkparamobj value(CImObj(41));
    EXPECT_EQ(module.Call(2, value).GetInt(), 42);
    mkparamobj other(CImObj(1));
    EXPECT_EQ(module.Call(99, other).GetType(), IMOBJ_NULL);
    mkparamobj none(CImObj(1));
    EXPECT_EQ(IImHex2Str::GetDefault().Call(1, none).GetType(), IMOBJ_NULL);
    EXPECT_EQ(IImHex2Str::GetDefault().ToHex(kBytes, 4).GetType(), IMOBJ_NULL);
}

}  // namespace
