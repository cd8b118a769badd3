// The string builder: allocation, reads and writes inside the fixed length, conversion to a
// string, its failure reports; and reading Unicode values.
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imobj/imstrbuf_i.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CImObT<IImStrBuf> NewBuilder(int count = 0) {
    return CImObT<IImStrBuf>(ImObj_CoreLib().NewStrBuf(count));
}

// Builds the result from the reported length instead of searching for a terminator, so a zero
// inside the content would show up in a comparison.
std::string Content(CImObT<IImStrBuf>& b) {
    IMPTR<char> p = b->GetPtr();
    return std::string(p.m_data ? p.m_data : "", static_cast<size_t>(p.GetLength()));
}

TEST(StrBuf, AllocGivesZeroedCharactersAndATerminator) {
    CImObT<IImStrBuf> b = NewBuilder();
    ASSERT_EQ(b.IsNull(), 0);
    EXPECT_EQ(b->GetLength(), 0);
    ASSERT_EQ(b->Alloc(5), 1);
    EXPECT_EQ(b->GetLength(), 5);
    // The loop includes index 5, so the terminator behind the five characters is checked as well.
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(b->GetPtr().m_data[i], 0);
    EXPECT_EQ(b->GetAt(5), 0);
}

TEST(StrBuf, AllocOfNothingIsReported) {
    imtest::ScopedLog log;
    CImObT<IImStrBuf> b = NewBuilder(3);
    // The builder was made with a count of 3, so a length of 0 afterwards shows that the refused
    // request also gives up the old characters.
    EXPECT_EQ(b->Alloc(0), 0);
    EXPECT_EQ(b->GetLength(), 0);
    auto reports = log->ReportsWithText("!m_buf.Alloc( Count )");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/imstr");
    EXPECT_EQ(reports[0].line, 32);
    EXPECT_EQ(ImObj_CoreLib().NewStrBuf(-1).GetType(), IMOBJ_OBJ);  // below 1: an empty builder
}

TEST(StrBuf, NullBuilderRefusesAndReportsAlloc) {
    imtest::ScopedLog log;
    CImObj handle = ImObj_CoreLib().NewStrBuf(4);
    IImStrBuf* b = CImObT<IImStrBuf>(handle).GetInterface();
    handle.SetNull();
    EXPECT_EQ(b->Alloc(3), 0);
    EXPECT_EQ(b->SetAt(0, 'x'), 0);
    EXPECT_EQ(b->SetStr(IMPTR<char>(const_cast<char*>("ab"), 2)), 0);
    EXPECT_EQ(b->GetLength(), 0);
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, 27);
}

TEST(StrBuf, SetStrStopsAtTheFirstZero) {
    CImObT<IImStrBuf> b = NewBuilder();
    const char text[] = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(b->SetStr(IMPTR<char>(const_cast<char*>(text), 5)), 1);
    EXPECT_EQ(Content(b), "ab");
    EXPECT_EQ(b->SetStr(IMPTR<char>()), 0);  // an empty view empties the builder
    EXPECT_EQ(b->GetLength(), 0);
}

TEST(StrBuf, WritesStayInsideTheLength) {
    CImObT<IImStrBuf> b = NewBuilder();
    b->SetStr(IMPTR<char>(const_cast<char*>("abcd"), 4));
    EXPECT_EQ(b->SetAt(5, 'x'), 1);  // outside: accepted, nothing stored
    EXPECT_EQ(b->SetAt(4, 'x'), 1);  // the terminator stays
    EXPECT_EQ(b->GetPtr().m_data[4], 0);
    b->SetAt(0, 'A');
    // 2 + 3 = 5 passes the length 4, so the whole write is dropped; a clipped write would have
    // left "Abxy".
    b->WriteAt(2, "xyz", 3);  // would pass the end: nothing
    EXPECT_EQ(Content(b), "Abcd");
    // 1 + 3 = 4 just fits: the last character lands at index 3 and the terminator at index 4
    // stays.
    b->WriteAt(1, "xyz", 3);
    EXPECT_EQ(Content(b), "Axyz");
    b->WriteAt(-1, "q", 1);
    b->WriteAt(0, nullptr, 1);
    EXPECT_EQ(Content(b), "Axyz");
}

TEST(StrBuf, ReadAtCopiesOrZeroFills) {
    CImObT<IImStrBuf> b = NewBuilder();
    b->SetStr(IMPTR<char>(const_cast<char*>("abcd"), 4));
    char two[2] = {'?', '?'};
    IMPTR<char> dest(two, 2);
    b->ReadAt(1, dest);
    EXPECT_EQ(std::string(two, 2), "bc");
    // 3 + 2 = 5 passes the length 4. The destination is zeroed as a whole, without even the 'd'
    // that was available.
    b->ReadAt(3, dest);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 0);
    // The marker is set again because the previous read zeroed it. It tells a negative position,
    // which leaves this character alone, from a read past the end, which clears it.
    two[0] = '?';
    b->ReadAt(INT32_MIN, dest);  // no overflow in the bounds test
    EXPECT_EQ(two[0], '?');
}

TEST(StrBuf, MakeStrMovesOrCopies) {
    CImObT<IImStrBuf> b = NewBuilder();
    b->SetStr(IMPTR<char>(const_cast<char*>("text"), 4));
    CImObj copy = b->MakeStr(0);
    EXPECT_EQ(b->GetLength(), 4);
    EXPECT_STREQ(static_cast<const char*>(copy), "text");
    // The address has to be taken before the move, since the builder gives the block up and is
    // empty afterwards.
    const char* block = b->GetPtr().m_data;
    CImObj moved = b->MakeStr(1);
    EXPECT_EQ(b->GetLength(), 0);
    EXPECT_EQ(moved.GetStr().m_data, block);  // the block moved: no copy
    EXPECT_EQ(b->MakeStr(1).GetType(), IMOBJ_NULL);
}

TEST(StrBuf, PrototypeOfAHandleWithoutABuilder) {
    // An integer value holds no builder, yet the arrow still reaches an object that answers with
    // failure values.
    CImObT<IImStrBuf> none(CImObj(1));
    EXPECT_EQ(none->Alloc(3), 0);
    EXPECT_EQ(none->GetPtr().m_data, nullptr);
    EXPECT_EQ(none->MakeStr(1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(ImObj_CoreLib().StrBufToStr(CImObj(1), 1).GetType(), IMOBJ_NULL);
}

// A host Unicode value over a view it owns.
class WideText : public IImUnicode {
public:
    IMOBJ_DECLARE_CLASS(WideText, IImUnicode, "IMTEST")
    void Point(const wchar_t* text, int count) {
        // The characters are not copied, so they must outlive this object. Until m_text points at
        // the view, GetWStr finds no text.
        m_view = IMPTR<wchar_t>(const_cast<wchar_t*>(text), count);
        m_text = &m_view;
    }

private:
    IMPTR<wchar_t> m_view;
};

TEST(Unicode, ReadThroughGetWStrUpToTheFirstZero) {
    static const wchar_t text[] = {L'a', L'b', 0, L'c'};
    auto* w = new CImObTReleaser<WideText>();
    CImObj v;
    // The handle takes over the object; w stays usable for the later Point call because v lives to
    // the end of the test.
    v.SetPtr(w, 0);
    EXPECT_EQ(v.GetExtType(), IMOBJEXT_UNICODE);
    IMSTR<wchar_t> holder;
    EXPECT_EQ(ImObj_CoreLib().GetWStr(v, holder).m_len, 0);  // no text yet
    w->Point(text, 4);
    IMPTR<wchar_t> r = ImObj_CoreLib().GetWStr(v, holder);
    EXPECT_EQ(r.m_len, 2);
    EXPECT_EQ(r.m_data, text);
    EXPECT_EQ(holder.m_data, nullptr);  // the holder is not touched
}

}  // namespace
