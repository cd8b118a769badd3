// The host kit's memory procedures and growing buffer writer.
#include "support/host_modules.h"

#include "imobj_hostkit/hostkit.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// An argument source over a list of values.
class Args : public IImFetch {
public:
    explicit Args(std::vector<CImObj> values) : m_values(std::move(values)) {}
    // Hands out the values in order, whatever index the caller passes, and null values after the
    // last. A call uses its source up, so the module test below makes a new one for each call.
    CImObj Fetch(int) override { return m_next < m_values.size() ? m_values[m_next++] : CImObj(); }
    int IsEnd() override { return m_next >= m_values.size() ? 1 : 0; }

private:
    std::vector<CImObj> m_values;
    size_t m_next = 0;
};

std::string Bytes(CImKitBufWrite* w) {
    // Built from the length, so 0 bytes in the middle are kept.
    return std::string(reinterpret_cast<const char*>(w->Data()),
                       static_cast<size_t>(w->GetLength()));
}

std::string Text(CImObj v) {
    return v.IsStrType() ? std::string(v.GetStr().m_data, static_cast<size_t>(v.GetStrLen()))
                         : "<null>";
}

class KitWriter : public ::testing::Test {
protected:
    // The handle keeps the writer alive and w is only a plain pointer to it, so handle must be
    // declared first. Asking for just 4 bytes makes the tests run into growth early.
    CImObj handle = ImKit_NewBufWrite(4);
    CImKitBufWrite* w = CImObT<CImKitBufWrite>(handle).GetInterface();
};

TEST_F(KitWriter, WriteAppendsAndGrows) {
    EXPECT_EQ(w->GetCapacity() >= 4, true);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(w->Write("abc", 3), 3);
        expected += "abc";
    }
    EXPECT_EQ(Bytes(w), expected);
    EXPECT_EQ(w->GetPos(), 600);
    // Null data and counts of zero or below are refused with 0 and leave the length alone.
    EXPECT_EQ(w->Write(nullptr, 3), 0);
    EXPECT_EQ(w->Write("x", 0), 0);
    EXPECT_EQ(w->Write("x", -1), 0);
    EXPECT_EQ(w->GetLength(), 600);
}

// Writing the writer's own bytes while the block must grow: they are read after the growth,
// from the new block, never from the freed one.
TEST_F(KitWriter, WritingItsOwnBytesAcrossAGrowthCopiesThem) {
    std::string expected;
    for (int i = 0; i < 60; ++i)
        expected += static_cast<char>('a' + i % 26);
    ASSERT_EQ(w->Write(expected.data(), 60), 60);
    const int capacity = w->GetCapacity();
    // The source is the writer's own block, and the capacity check after it proves that the block
    // had to grow. The next write takes bytes 10 to 109 of the 120 then held and brings the length
    // to 220.
    ASSERT_EQ(w->Write(w->Data(), 60), 60);
    EXPECT_GT(w->GetCapacity(), capacity);
    ASSERT_EQ(w->WriteBytes(w->Data() + 10, 100, IMKIT_BYTES_RAW, 0), 100);
    expected += expected;
    expected += expected.substr(10, 100);
    EXPECT_EQ(Bytes(w), expected);
}

TEST_F(KitWriter, TypedWritesAreLittleEndian) {
    struct Row {
        const char* why;
        int (*write)(CImKitBufWrite*);
        // A std::string and not a char pointer, because the float and double rows contain 0 bytes
        // and need their length given.
        std::string bytes;
    };
    const Row rows[] = {
        {"u8", [](CImKitBufWrite* w) { return w->WriteU8(0xAB); }, "\xAB"},
        {"i16", [](CImKitBufWrite* w) { return w->WriteI16(-2); }, "\xFE\xFF"},
        {"u16", [](CImKitBufWrite* w) { return w->WriteU16(0x1234); }, "\x34\x12"},
        {"i32", [](CImKitBufWrite* w) { return w->WriteI32(-2); }, "\xFE\xFF\xFF\xFF"},
        {"u32", [](CImKitBufWrite* w) { return w->WriteU32(0x01020304u); }, "\x04\x03\x02\x01"},
        {"float 1.0", [](CImKitBufWrite* w) { return w->WriteFloat(1.0f); },
         std::string("\x00\x00\x80\x3F", 4)},
        {"double 1.0", [](CImKitBufWrite* w) { return w->WriteDouble(1.0); },
         std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8)},
        {"i64", [](CImKitBufWrite* w) { return w->WriteI64(-2); },
         "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
        {"u64", [](CImKitBufWrite* w) { return w->WriteU64(0x0102030405060708ull); },
         "\x08\x07\x06\x05\x04\x03\x02\x01"},
    };
    for (const Row& row : rows) {
        // Without this the bytes of earlier rows would stay in front of the value under test.
        w->Reset();
        EXPECT_EQ(row.write(w), static_cast<int>(row.bytes.size())) << row.why;
        EXPECT_EQ(Bytes(w), row.bytes) << row.why;
    }
}

TEST_F(KitWriter, ValuesInTextAndBinaryForm) {
    EXPECT_EQ(w->WriteValue(CImObj(-12), IMKIT_WRITE_TEXT, 0), 3);
    EXPECT_EQ(w->WriteValue(CImObj("ab"), IMKIT_WRITE_TEXT, IMKIT_WRITE_ZERO), 3);
    EXPECT_EQ(w->WriteValue(CImObj(258), IMKIT_WRITE_BINARY, 0), 4);
    EXPECT_EQ(w->WriteValue(CImObj(1ull << 40), IMKIT_WRITE_BINARY, 0), 8);
    EXPECT_EQ(w->WriteValue(CImObj(), IMKIT_WRITE_BINARY, 0), 0);
    // 258 is 0x0102, so the low byte 02 comes first; bit 40 is the lowest bit of byte 5. In the
    // text part, IMKIT_WRITE_ZERO adds a closing 0 byte, which makes "ab" three bytes long.
    const std::string int258("\x02\x01\0\0", 4), bit40("\0\0\0\0\0\x01\0\0", 8);
    EXPECT_EQ(Bytes(w), std::string("-12ab\0", 6) + int258 + bit40);
    w->Reset();
    // The counted form puts a four-byte little-endian count before the data: 4 + 3 = 7.
    EXPECT_EQ(w->WriteBytes("xyz", 3, IMKIT_BYTES_COUNTED, 0), 7);
    EXPECT_EQ(Bytes(w), std::string("\x03\0\0\0xyz", 7));
}

TEST_F(KitWriter, PositionEditsAndQueries) {
    w->Write("hello world", 11);
    EXPECT_EQ(w->Seek(0, 0), 0);
    EXPECT_EQ(w->Write("J", 1), 1);
    // Origin 0 counts from the start and 2 from the end, so this is 11 - 1 = 10. The next write
    // replaces the last letter with D, and its second byte takes the length to 12.
    EXPECT_EQ(w->Seek(-1, 2), 10);
    EXPECT_EQ(w->Write("D!", 2), 2);  // passes the end: the length grows
    EXPECT_EQ(Bytes(w), "Jello worlD!");
    EXPECT_EQ(w->Seek(1, 2), -1) << "past the end";
    EXPECT_EQ(w->Seek(-1, 0), -1);
    EXPECT_EQ(w->Seek(0, 7), -1) << "unknown origin";
    // The refused seeks above must not have moved the position.
    EXPECT_EQ(w->GetPos(), 12);
    EXPECT_EQ(w->GetAt(0), 'J');
    EXPECT_EQ(w->GetAt(12), -1);
    EXPECT_EQ(w->GetAt(-1), -1);
    EXPECT_EQ(w->SetAt(1, 'E'), 1);
    EXPECT_EQ(w->SetAt(12, 'x'), 0);
    EXPECT_EQ(w->Find('o'), 4);
    EXPECT_EQ(w->Find('q'), -1);
    EXPECT_EQ(w->Find(300), -1);
    // The arguments are source, target and count: bytes 0 to 4 go over bytes 6 to 10. The refused
    // call below would read 8 + 5 = 13 bytes where only 12 are held.
    EXPECT_EQ(w->MoveBytes(0, 6, 5), 5);
    EXPECT_EQ(Bytes(w), "JEllo JEllo!");
    EXPECT_EQ(w->MoveBytes(8, 0, 5), 0) << "source range past the end";
    EXPECT_EQ(w->WriteAt(0, CImObj(0x41424344u)), 4);
    EXPECT_EQ(Bytes(w), "DCBAo JEllo!");
    EXPECT_EQ(w->GetPos(), 12) << "WriteAt leaves the position";
    int mark = -1;
    // mark receives the offset where the value starts, here the old end. Unwrite(4) then steps
    // back from 16 to 12, and a count larger than the position stops at 0.
    EXPECT_EQ(w->WriteMarked(CImObj(1u), mark), 4);
    EXPECT_EQ(mark, 12);
    EXPECT_EQ(w->Unwrite(4), 12);
    EXPECT_EQ(w->Unwrite(100), 0);
    EXPECT_EQ(w->GetPos(), 0);
}

TEST_F(KitWriter, FillResizeAlignSkip) {
    EXPECT_EQ(w->Fill(2, 3, 'z'), 3);
    EXPECT_EQ(Bytes(w), std::string("\0\0zzz", 5)) << "the gap is zeroed";
    EXPECT_EQ(w->Fill(-1, 3, 'z'), 0);
    EXPECT_EQ(w->GetPos(), 0) << "Fill leaves the position";
    EXPECT_TRUE(w->Resize(2));
    EXPECT_EQ(w->GetLength(), 2);
    EXPECT_FALSE(w->Resize(-1));
    // The position is still at the start, so without this seek the "a" would replace the first
    // byte. It then runs from 2 to 3 with the write, to 4 with Align(4) and to 7 with Skip(3); the
    // bytes passed over become 0.
    w->Seek(0, 2);
    EXPECT_EQ(w->Write("a", 1), 1);
    EXPECT_EQ(w->Align(4), 4);
    EXPECT_EQ(w->Align(0), 4);
    EXPECT_EQ(w->Skip(3), 7);
    EXPECT_EQ(w->GetLength(), 7);
    EXPECT_EQ(w->Skip(-1), -1);
    EXPECT_EQ(Bytes(w), std::string("\0\0a\0\0\0\0", 7));
}

// The argument picks the form: 0 copies the bytes, 1 hands them over and leaves the writer empty
// but still usable.
TEST_F(KitWriter, MakeStrDetachesOrCopies) {
    EXPECT_EQ(Text(w->MakeStr(1)), "") << "no bytes: the empty string";
    w->Write("abcd", 4);
    EXPECT_EQ(Text(w->MakeStr(0)), "abcd");
    EXPECT_EQ(w->GetLength(), 4) << "a copy leaves the bytes";
    EXPECT_EQ(Text(w->MakeStr(1)), "abcd");
    EXPECT_EQ(w->GetLength(), 0);
    w->Write("ab\0cd", 5);
    EXPECT_EQ(Text(w->MakeStr(1)), "ab") << "a string's text ends at its first 0 byte";
    EXPECT_EQ(w->Write("x", 1), 1) << "the writer goes on after a detach";
    EXPECT_EQ(Text(w->MakeStr(1)), "x");
}

TEST_F(KitWriter, GrowthPastMemoryFailsCleanly) {
    const std::string start(4, 's');
    w->Write(start.data(), 4);
    const std::string big(1000, 'b');
    // The hook lets the given number of allocations through and fails after that; -1 switches it
    // off again.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(w->Write(big.data(), 1000), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(Bytes(w), start);
    EXPECT_EQ(w->GetPos(), 4);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(w->WriteBytes(big.data(), 1000, IMKIT_BYTES_COUNTED, IMKIT_WRITE_ZERO), 0);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(w->Skip(1000), -1);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(Bytes(w), start) << "nothing written halfway";
    // Counts no block can hold are refused before any allocation.
    EXPECT_EQ(w->Fill(INT_MAX - 2, 10, 0), 0);
    EXPECT_EQ(w->Reserve(INT_MAX), 0);
    EXPECT_EQ(w->Skip(INT_MAX), -1);
    // The four-byte count in front of INT_MAX - 2 bytes would overflow an int. As big holds only
    // 1000 bytes, the call must also be refused before it reads its source.
    EXPECT_EQ(w->WriteBytes(big.data(), INT_MAX - 2, IMKIT_BYTES_COUNTED, 0), 0);
    EXPECT_EQ(Bytes(w), start);
    EXPECT_TRUE(ImKit_NewBufWrite(-1).IsNull());
    IMOS_FailAllocAfter(1);  // the writer object is made, its block is not
    EXPECT_TRUE(ImKit_NewBufWrite(100).IsNull());
    IMOS_FailAllocAfter(-1);
}

TEST_F(KitWriter, MakeStrThatCannotMakeTheStringKeepsTheBytes) {
    w->Write("keep", 4);
    IMOS_FailAllocAfter(0);  // the string object
    CImObj s = w->MakeStr(1);
    IMOS_FailAllocAfter(-1);
    EXPECT_TRUE(s.IsNull());
    EXPECT_EQ(Bytes(w), "keep");
    EXPECT_EQ(Text(w->MakeStr(1)), "keep");
}

TEST_F(KitWriter, BufferTakenOut) {
    w->Write("abcdef", 6);
    // The arguments are an offset and a count, where -1 means all that is left. A range past the
    // end, such as 4 + 3 over 6 bytes, gives null, and so does -1 at the very end, where nothing
    // is left.
    CImObT<IImBuf> all = w->GetBuf(0, -1);
    ASSERT_EQ(all->GetSize(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all->GetData()), 6), "abcdef");
    CImObT<IImBuf> part = w->GetBuf(2, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(part->GetData()), 3), "cde");
    EXPECT_TRUE(w->GetBuf(4, 3).IsNull());
    EXPECT_TRUE(w->GetBuf(-1, 2).IsNull());
    EXPECT_TRUE(w->GetBuf(6, -1).IsNull());
    EXPECT_EQ(w->GetLength(), 6) << "the writer keeps its bytes";
}

TEST(KitMemProc, ModuleCallsAndConversions) {
    ImKitScope kit;
    IImMemProc& proc = ImObj_GetModule<IImMemProc>();
    ASSERT_EQ(proc.IsNull(), 0);
    Args capacity({CImObj(16)});
    // Call picks a function by number and draws its arguments from the source; number 1 makes a
    // writer with the given capacity.
    CImObT<IImBufWrite> writer(proc.Call(1, capacity));
    ASSERT_TRUE(writer.IsNotNull());
    Args u32({CImObj(0x01020304u)});
    EXPECT_EQ(writer.Call(507, u32).GetInt(), 4) << "a script writes through the method ids";
    EXPECT_EQ(Text(writer->MakeStr(1)), "\x04\x03\x02\x01");
    Args swap({CImObj(0x01020304u)});
    EXPECT_EQ(proc.Call(6, swap).GetUint(), 0x04030201u) << "B: big-endian";
    Args same({CImObj(0x01020304u)});
    // The value comes back unchanged only on a little-endian host, while function 6 above turns
    // the same four bytes round.
    EXPECT_EQ(proc.Call(4, same).GetUint(), 0x01020304u) << "A: little-endian host";
    Args swap16({CImObj(0x1234u)});
    EXPECT_EQ(proc.Call(7, swap16).GetUint(), 0x3412u);
    EXPECT_EQ(Text(proc.FromBytes2("abc", 2, CImObj())), "ab");
    EXPECT_TRUE(proc.FromBytes2(nullptr, 3, CImObj()).IsNull());
    EXPECT_TRUE(proc.FromBytes("abc", 0, CImObj()).IsNull());
}

TEST(KitMemProc, ConcatToStrJoinsThroughTheKitWriter) {
    CImObj list = imtest::NewList({CImObj("a"), CImObj(), CImObj("b"), CImObj(7)});
    // This check has to come before the kit scope below: the join needs the memory procedures
    // module and gives null without it. Once it is there, the null item adds nothing and 7 is
    // joined as text.
    EXPECT_TRUE(ImObj_CoreLib().ConcatToStr(list).IsNull()) << "no memory procedures";
    ImKitScope kit;
    EXPECT_EQ(Text(ImObj_CoreLib().ConcatToStr(list)), "ab7");
}

}  // namespace
