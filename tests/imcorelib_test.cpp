// The core library: the core function table and its key rule, wide text, builders from text and
// pieces, sets from arguments; and the library's argument list.
#include "support/host_modules.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Takes one value from the source, so each call moves the caller's argument list on by one; a
// missing or null value counts as 0 and gives 1.
CImObj Answer(IImFetch& args) {
    CImObj first = args.Fetch(0);
    return CImObj(first.GetInt() + 1);
}

CImObj Fixed(IImFetch&) { return CImObj(99); }

class CoreFuncTable : public ::testing::Test {
protected:
    // The tests share the core library's table, so an entry left behind would be seen by the next
    // one. A test registers only some of these four keys, so erasing an absent key has to be
    // harmless.
    void TearDown() override {
        for (CImObj key : {CImObj(9001), CImObj(9002), CImObj("9001"), CImObj("name")})
            core.SetCoreFunc(key, CImObT<IImCoreFunc>());
    }
    IImCoreLib& core = ImObj_CoreLib();
};

TEST_F(CoreFuncTable, RegisteredFunctionsAreCalledByKey) {
    core.RegCoreFunc(CImObj(9001), Answer);
    mkparamobj args(CImObj(41), CImObj(), CImObj());
    EXPECT_EQ(core.CallCoreFunc(CImObj(9001), args).GetInt(), 42);
    // An int and an unsigned of the same value name one entry; a text key is another entry.
    mkparamobj again(CImObj(1), CImObj(), CImObj());
    // A fresh list is needed because the first call already took 41 from args. The lookup with
    // 9001u finds the entry registered under the signed 9001 and gives 1 + 1 = 2.
    EXPECT_EQ(core.CallCoreFunc(CImObj(9001u), again).GetInt(), 2);
    EXPECT_EQ(core.CallCoreFunc(CImObj("9001"), args).GetType(), IMOBJ_NULL);
    core.RegCoreFunc(CImObj("9001"), Fixed);
    EXPECT_EQ(core.CallCoreFunc(CImObj("9001"), args).GetInt(), 99);
}

TEST_F(CoreFuncTable, NullFunctionRemovesTheEntry) {
    core.RegCoreFunc(CImObj(9001), Fixed);
    core.SetCoreFunc(CImObj(9001), CImObT<IImCoreFunc>());
    EXPECT_EQ(core.CallCoreFunc(CImObj(9001), ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    // With the source entry gone there is nothing to copy, which is reported as -1 instead of
    // registering an empty entry under 9002.
    EXPECT_EQ(core.CopyCoreFunc(CImObj(9001), CImObj(9002)), -1);
    // A value that is not a core function arrives as a null typed handle and erases too.
    core.RegCoreFunc(CImObj(9001), Fixed);
    core.SetCoreFunc(CImObj(9001), CImObT<IImCoreFunc>(CImObj("not a function")));
    EXPECT_EQ(core.CallCoreFunc(CImObj(9001), ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
}

TEST_F(CoreFuncTable, CopyRegistersTheSameFunctionUnderANewKey) {
    core.RegCoreFunc(CImObj("name"), Fixed);
    EXPECT_EQ(core.CopyCoreFunc(CImObj("name"), CImObj(9002)), 0);
    EXPECT_EQ(core.CallCoreFunc(CImObj(9002), ImObj_GetNulFetch()).GetInt(), 99);
}

TEST_F(CoreFuncTable, ReplacingReleasesTheOldFunction) {
    core.RegCoreFunc(CImObj(9001), Fixed);
    core.RegCoreFunc(CImObj(9001), Answer);
    mkparamobj args(CImObj(1), CImObj(), CImObj());
    // The result tells the two functions apart: Answer gives 1 + 1 = 2, while Fixed would still
    // give 99.
    EXPECT_EQ(core.CallCoreFunc(CImObj(9001), args).GetInt(), 2);
}

TEST(CoreLibWide, GetWStrOfStringsNumbersAndNothing) {
    IImCoreLib& core = ImObj_CoreLib();
    IMSTR<wchar_t> holder;
    IMPTR<wchar_t> a = core.GetWStr(CImObj(65), holder);
    // A number is taken as one character code, so 65 becomes the single character A and not the
    // digits 6 and 5. Code 0 gives no text at all.
    ASSERT_EQ(a.m_len, 1);
    EXPECT_EQ(a.m_data[0], L'A');
    EXPECT_EQ(core.GetWStr(CImObj(0), holder).m_data, nullptr);
    // The two UTF-8 bytes C3 A9 decode to the one character U+00E9, hence a length of 1.
    IMPTR<wchar_t> e = core.GetWStr(CImObj("\xc3\xa9"), holder);
    ASSERT_EQ(e.m_len, 1);
    EXPECT_EQ(e.m_data[0], static_cast<wchar_t>(0xE9));
    // The converted text lives in the holder, so the returned pointer must not be used after the
    // holder is reused or destroyed.
    EXPECT_EQ(e.m_data, holder.m_data);
}

TEST(CoreLibWide, EachThreadHasItsOwnCharacterBuffer) {
    IImCoreLib& core = ImObj_CoreLib();
    IMSTR<wchar_t> holder;
    IMPTR<wchar_t> mine = core.GetWStr(CImObj(65), holder);
    wchar_t theirs = 0;
    std::thread other([&] {
        IMSTR<wchar_t> otherHolder;
        IMPTR<wchar_t> v = core.GetWStr(CImObj(66), otherHolder);
        theirs = v.m_len == 1 ? v.m_data[0] : 0;
    });
    other.join();
    EXPECT_EQ(theirs, L'B');
    ASSERT_EQ(mine.m_len, 1);
    EXPECT_EQ(mine.m_data[0], L'A');  // the other thread's call left this view alone
    // On one thread the next call reuses the buffer.
    IMPTR<wchar_t> next = core.GetWStr(CImObj(67), holder);
    EXPECT_EQ(next.m_data, mine.m_data);
    EXPECT_EQ(mine.m_data[0], L'C');
}

TEST(CoreLibWide, NewStrWConvertsToUtf8) {
    IImCoreLib& core = ImObj_CoreLib();
    const wchar_t text[] = {L'h', static_cast<wchar_t>(0xE9), 0};
    // The length counts characters without the closing zero: two wide characters become three
    // UTF-8 bytes, since U+00E9 takes two.
    CImObj s = core.NewStrW(text, 2);
    EXPECT_STREQ(static_cast<const char*>(s), "h\xc3\xa9");
    EXPECT_EQ(core.NewStrW(nullptr, 2).GetType(), IMOBJ_NULL);
    EXPECT_EQ(core.NewStrW(text, 0).GetType(), IMOBJ_NULL);
}

TEST(CoreLibText, BuildersFromTextAndFromPieces) {
    IImCoreLib& core = ImObj_CoreLib();
    EXPECT_EQ(core.NewStrBufFromStr(IMPTR<char>()).GetType(), IMOBJ_NULL);
    CImObj b = core.NewStrBufFromStr(IMPTR<char>(const_cast<char*>("abc"), 3));
    EXPECT_STREQ(static_cast<const char*>(core.StrBufToStr(b, 1)), "abc");

    IMList<IMPTR<char>> pieces;
    EXPECT_EQ(core.NewStrBufJoin(pieces).GetType(), IMOBJ_NULL);
    pieces.AddTail(IMPTR<char>(const_cast<char*>("ab"), 2));
    pieces.AddTail(IMPTR<char>(const_cast<char*>("cd"), 2));
    CImObj joined = core.StrBufToStr(core.NewStrBufJoin(pieces), 1);
    EXPECT_STREQ(static_cast<const char*>(joined), "abcd");

    IMSTR<char> empty;
    EXPECT_EQ(core.NewStrAttach(empty).GetType(), IMOBJ_NULL);
    IMSTR<char> owned;
    owned.Assign(IMPTR<char>(const_cast<char*>("own"), 3));
    // The address is kept before the call because NewStrAttach clears the source. Finding the same
    // address in the new string proves that the block changed owner and was not copied.
    char* block = owned.m_data;
    CImObj attached = core.NewStrAttach(owned);
    EXPECT_EQ(owned.m_data, nullptr);  // taken over
    EXPECT_EQ(attached.GetStr().m_data, block);
}

// ---------------------------------------------------------------------------------------------
// The argument list

TEST(ParamList, FetchesThreeValuesInOrder) {
    mkparamobj args(CImObj(1), CImObj("two"), CImObj(3.0f));
    EXPECT_EQ(args.GetCount(), 3);
    EXPECT_EQ(args.IsEnd(), 0);
    EXPECT_EQ(args.Fetch(0).GetInt(), 1);
    // This list ignores the hint: 7 still yields the second value.
    EXPECT_STREQ(static_cast<const char*>(args.Fetch(7)), "two");
    args.Skip();
    EXPECT_EQ(args.IsEnd(), 1);
    // Reading past the end gives null, and a further Skip leaves the list at its end.
    EXPECT_EQ(args.Fetch(0).GetType(), IMOBJ_NULL);
    args.Skip();
    EXPECT_EQ(args.IsEnd(), 1);
}

TEST(ParamList, SingleValueAndRefill) {
    mkparamobj one(CImObj(5));
    EXPECT_EQ(one.Fetch(0).GetInt(), 5);
    EXPECT_EQ(one.IsEnd(), 1);
    CImObj kept("kept");
    mkparamobj args(kept, CImObj(), CImObj());
    // The first argument comes from the slot that Fill overwrites, so its text has to outlive the
    // replacement. Fill also rewinds the list, since the next Fetch gives the first value again.
    args.Fill(args.Fetch(0), CImObj(2), CImObj(3));  // refilling from its own value
    EXPECT_STREQ(static_cast<const char*>(args.Fetch(0)), "kept");
    // The two references are kept itself and the list's first slot. A higher count would mean that
    // refilling leaked one, a lower count that it released one too many.
    EXPECT_EQ(kept.GetRefCount(), 2u);
}

TEST(ParamList, PositionsNeedTheSetMaker) {
    mkparamobj args(CImObj(1), CImObj(2), CImObj(3));
    EXPECT_EQ(args.GetPos().GetType(), IMOBJ_NULL);
    EXPECT_EQ(args.SetPos(CImObj()), 0);

    imtest::ScopedHostModules modules;
    // The token marks the position before the first value, so after two fetches SetPos brings 1
    // back.
    CImObj token = args.GetPos();
    EXPECT_EQ(args.Fetch(0).GetInt(), 1);
    EXPECT_EQ(args.Fetch(0).GetInt(), 2);
    EXPECT_EQ(args.SetPos(token), 1);
    EXPECT_EQ(args.Fetch(0).GetInt(), 1);

    mkparamobj other(CImObj(7), CImObj(8), CImObj(9));
    // Moving to the second value first makes a wrongly accepted token visible: the next Fetch
    // would then give 7 instead of 8.
    other.Fetch(0);
    EXPECT_EQ(other.SetPos(token), 0);  // a token of another list
    EXPECT_EQ(other.Fetch(0).GetInt(), 8);
}

TEST(ParamList, ForgedPositionIsRefused) {
    imtest::ScopedHostModules modules;
    mkparamobj args(CImObj(1), CImObj(2), CImObj(3));
    // The forged set names this very list but position 17, beyond its three values. A matching
    // list is therefore not enough; the position has to be in range too, and a refusal leaves the
    // current position alone.
    CImObj self(static_cast<void*>(&args));
    CImObj beyond(17);
    const CImObj* values[] = {&self, &beyond};
    CImObj forged = ImObj_GetModule<IImMkSet>().MakeSet(values, 2);
    EXPECT_EQ(args.SetPos(forged), 0);
    EXPECT_EQ(args.Fetch(0).GetInt(), 1);
}

// ---------------------------------------------------------------------------------------------
// Concatenation through a host writer and enumerator

TEST(CoreLibConcat, JoinsTheTextsOfAnEnumerableValue) {
    IImCoreLib& core = ImObj_CoreLib();
    CImObj v = imtest::NewList({CImObj("a"), CImObj(), CImObj("b"), CImObj(7), CImObj("")});
    EXPECT_EQ(core.ConcatToStr(v).GetType(), IMOBJ_NULL);  // no module 5: no writer
    imtest::ScopedMemProc memProc;
    EXPECT_STREQ(static_cast<const char*>(core.ConcatToStr(v)), "ab7");
    CImObj none = core.ConcatToStr(CImObj(5));  // not enumerable: what the writer makes of no input
    EXPECT_EQ(none.IsStrType(), 1);
    EXPECT_EQ(none.GetStrLen(), 0);
}

TEST(CoreLibSets, NewSetFromArgsIsNullForNoArguments) {
    EXPECT_EQ(ImObj_CoreLib().NewSetFromArgs(ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
}

}  // namespace
