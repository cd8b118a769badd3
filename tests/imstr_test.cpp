// The string object: the text path, the shared empty string, reading, deriving new text,
// splitting, field parsing, equality and printing.
#include "support/child_process.h"
#include "support/host_modules.h"
#include "support/recording_log.h"

#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <regex>
#include <string>

namespace {

// The handle is taken by value so that the string object stays alive while its view is read. A
// std::string can't be built from a null pointer, hence the "" substitute, which relies on
// GetLength() being 0 in that case.
std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

CImObT<IImStr> Str(const char* text) { return CImObT<IImStr>(CImObj(text)); }

IMPTR<char> View(const char* text) {
    return IMPTR<char>(const_cast<char*>(text), static_cast<int>(std::strlen(text)));
}

// ---------------------------------------------------------------------------------------------
// Construction through the text path

TEST(StrMake, FromTextCopiesUpToTheFirstZeroByte) {
    CImObj abc("abc");
    ASSERT_EQ(abc.GetExtType(), IMOBJEXT_STR);
    EXPECT_EQ(abc.IsStrType(), 1);
    EXPECT_EQ(Text(abc), "abc");
    EXPECT_EQ(abc.GetStrLen(), 3);
    EXPECT_EQ(abc.GetStr().m_data[3], 0);  // zero-terminated

    const char withZero[] = {'a', 'b', 0, 'c', 'd'};
    // The given length of 5 is an upper limit: the zero at index 2 ends the copy, leaving "ab".
    CImObj ab(IMPTR<char>(const_cast<char*>(withZero), 5));
    EXPECT_EQ(Text(ab), "ab");

    CImObj fromStd(std::string("xyz"));
    EXPECT_EQ(Text(fromStd), "xyz");
    CImObj notCopiedTwice("abc");
    // Equal texts are not pooled. Each handle made from non-empty text has its own buffer, unlike
    // the empty string in the next test.
    EXPECT_NE(notCopiedTwice.GetStr().m_data, abc.GetStr().m_data);
}

TEST(StrMake, EmptyTextGivesTheSharedEmptyString) {
    CImObj a("");
    CImObj b(IMPTR<char>(const_cast<char*>("x"), 0));
    ASSERT_EQ(a.GetType(), IMOBJ_OBJ);
    EXPECT_EQ(a.GetObjId(), b.GetObjId());  // one object for every empty text
    EXPECT_EQ(a.IsStrType(), 1);
    EXPECT_EQ(a.GetStrLen(), 0);
    EXPECT_EQ(a.IsEmptyStr(), 1);
    EXPECT_EQ(a.GetStr().m_len, 0);      // the view agrees with the length
    EXPECT_EQ(a.GetStr().m_data[0], 0);  // and points to a 0 byte
    EXPECT_STREQ(a.GetExtentClassName(), "CImNullStr");
    EXPECT_EQ(a.GetRefCount(), 1u);  // never counted
}

// Every empty text in the process is one object, so state set through one holder would show
// through all of them: such sets are refused with a report, and nothing is stored.
TEST(StrMake, TheSharedEmptyStringRefusesPerObjectState) {
    struct Case {
        const char* what;
        void (*set)(CImObj& empty);
        const char* condition;  // the report's text
    };
    const Case cases[] = {
        {"a user attribute", [](CImObj& empty) { empty.SetUserObj(CImObj("key"), CImObj(7)); },
         "shared object: _SetUserObj"},
        {"a reference object",
         [](CImObj& empty) { EXPECT_EQ(empty.MakeRef().GetType(), IMOBJ_NULL); },
         "shared object: _MakeRefObj"},
        {"a reference field that the empty string would stand behind",
         [](CImObj& empty) {
             CImObj owner = ImObj_CoreLib().NewEmptyObj();
             CImObj field;
             _SetRef(static_cast<CImExtent*>(static_cast<IImObj*>(owner)), field, empty);
             EXPECT_EQ(field.GetType(), IMOBJ_NULL);
         },
         "shared object: _MakeRefObj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imtest::ScopedLog log;
        CImObj one("");
        c.set(one);
        CImObj other(IMPTR<char>(const_cast<char*>("x"), 0));  // another empty text
        ASSERT_EQ(other.GetObjId(), one.GetObjId());
        EXPECT_EQ(other.GetUserObj(CImObj("key")).GetType(), IMOBJ_NULL);
        auto reports = log->ReportsWithText(c.condition);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].file, "imobj/_imobj");
    }
    imtest::ScopedLog log;
    CImObj("").SetUserObj(CImObj("key"), CImObj());  // a removal stores nothing: no report
    EXPECT_TRUE(log->Reports().empty());
}

// These inputs differ from empty text. A null pointer gives a null handle even with length 5, and
// so does a leading zero byte when the length is not 0, whereas length 0 over valid data gives the
// shared empty string.
TEST(StrMake, NullOrLeadingZeroGivesANullHandle) {
    EXPECT_EQ(CImObj(static_cast<const char*>(nullptr)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObj(IMPTR<char>(nullptr, 5)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObj(IMPTR<char>(const_cast<char*>("\0ab"), 3)).GetType(), IMOBJ_NULL);
}

TEST(StrMake, AllocationFailureAtEveryStepLeavesANullHandleAndNoLeak) {
    // Fail the first, second, ... allocation of the text path until it gets through. The first
    // failure line ever written may set up lasting state (paths, caches): write one before
    // counting.
    IMOS_FailAllocAfter(0);
    CImObj("warm up");
    IMOS_FailAllocAfter(-1);
    const long long live = IMOS_LiveBlockCount();
    for (int n = 0; n < 10; ++n) {
        IMOS_FailAllocAfter(n);
        CImObj s("some text");
        IMOS_FailAllocAfter(-1);
        if (s.GetType() == IMOBJ_OBJ) {
            EXPECT_EQ(IMOS_LiveBlockCount(), live + 1) << "one block: the string and its text";
            EXPECT_EQ(Text(s), "some text");
            return;
        }
        EXPECT_EQ(s.GetType(), IMOBJ_NULL);
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << "failed at request " << n;
    }
    FAIL() << "the text path never succeeded";
}

// A host's own core library is asked for a builder and for the string made from it: the
// library's one-block shortcut is only for its own core library.
namespace hostcore {
std::string g_calls;
class HostCoreLib : public IImCoreLib {
public:
    void* QueryModule(unsigned id) override { return id == IMMODULE_CORELIB ? this : nullptr; }
    int IsNull() override { return 0; }
    CImObj NewStrBufFromStr(IMPTR<char> text) override {
        g_calls += "builder(" + std::string(text.m_data, static_cast<size_t>(text.m_len)) + ")";
        return CImObj(1);
    }
    CImObj StrBufToStr(CImObj builder, int detach) override {
        g_calls += "str(" + std::to_string(builder.GetInt()) + "," + std::to_string(detach) + ")";
        return CImObj(42);
    }
    CImObj GetEmptyStr() override {
        g_calls += "empty";
        return CImObj(0);
    }
    CImObj NewStrList(IMList<IMPTR<char>>& pieces) override {
        g_calls += "list(" + std::to_string(pieces.GetCount()) + ")";
        return CImObj(7);
    }
};
}  // namespace hostcore

IMTEST_CHILD(HostCoreLibKeepsTheBuilderStep) {
    using namespace hostcore;
    HostCoreLib host;
    g_moduleMgr->SetModule(IMMODULE_CORELIB, &host);
    CImObj s("abc");
    CImObj e("");
    g_moduleMgr->SetModule(IMMODULE_CORELIB, nullptr);
    std::printf("calls=%s result=%d\n", g_calls.c_str(), s.GetInt());
    return g_calls == "builder(abc)str(1,1)empty" && s.GetInt() == 42 ? 0 : 1;
}

// Split makes its strings and list straight only for the library's own core library.
IMTEST_CHILD(HostCoreLibMakesTheSplitList) {
    using namespace hostcore;
    CCoreInit init;
    CImObT<IImStr> text(CImObj("a,b,c"));  // made by the library's own core library
    HostCoreLib host;
    g_moduleMgr->SetModule(IMMODULE_CORELIB, nullptr);
    g_moduleMgr->SetModule(IMMODULE_CORELIB, &host);
    const IMPTR<char> comma[] = {IMPTR<char>(const_cast<char*>(","), 1), IMPTR<char>()};
    CImObj list = text->Split(comma, IMOS_SPLIT_PIECES, 0, -1);
    g_moduleMgr->SetModule(IMMODULE_CORELIB, nullptr);
    std::printf("calls=%s result=%d\n", g_calls.c_str(), list.GetInt());
    return g_calls == "list(3)" && list.GetInt() == 7 ? 0 : 1;
}

TEST(StrSplit, AHostCoreLibraryMakesTheList) {
    const imtest::ChildResult r = imtest::RunChild("HostCoreLibMakesTheSplitList");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(StrMake, AHostCoreLibraryIsAskedForABuilder) {
    const imtest::ChildResult r = imtest::RunChild("HostCoreLibKeepsTheBuilderStep");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Strings of every length keep their text and a terminator right after it.
TEST(StrMake, EveryLengthIsTerminated) {
    for (size_t len : {1u, 7u, 8u, 63u, 64u, 300u, 5000u}) {
        std::string text(len, 'x');
        text[len / 2] = 'm';
        CImObj s(text);
        IMPTR<char> view = s.GetStr();
        ASSERT_EQ(view.m_len, static_cast<int>(len));
        EXPECT_EQ(std::string(view.m_data, len), text);
        EXPECT_EQ(view.m_data[len], 0) << len;
        EXPECT_EQ(s.GetStrLen(), static_cast<int>(len));
    }
    char embedded[] = {'a', 'b', 0, 'c', 'd'};
    CImObj ab(IMPTR<char>(embedded, 5));
    EXPECT_EQ(Text(ab), "ab");
    EXPECT_EQ(ab.GetStr().m_data[2], 0);
}

// The log directory is set before CCoreInit starts. Inside the block, locals are destroyed in
// reverse order, so t and s release the string before init ends, while dir outlives all three.
IMTEST_CHILD(StringLeavesNoLeakEntry) {
    imtest::TempDir dir;
    IMOS_SetLogDir((dir.path() + "/").c_str());
    {
        CCoreInit init;
        CImObj s("a string made from text");
        CImObj t = s;
    }
    return 0;
}

TEST(StrMake, AStringMadeFromTextLeavesNoLeakEntry) {
    imtest::ChildResult r = imtest::RunChild("StringLeavesNoLeakEntry");
    // A clean exit code alone is not enough, so the child's output is searched too, and it is
    // shown if the text turns up.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.find("memory leak"), std::string::npos) << r.output;
}

// Short strings come from the pool, whose blocks are listed while they live: one that is never
// released shows up in the report at exit, as its pool block (16 bytes of pool header and the
// object with its text).
IMTEST_CHILD(ShortStringIsLeaked) {
    imtest::TempDir dir;
    IMOS_SetLogDir((dir.path() + "/").c_str());
    alignas(CImObj) static unsigned char storage[sizeof(CImObj)];
    {
        CCoreInit init;
        new (storage) CImObj("abcdefgh");  // never destroyed
    }
    return 0;
}

TEST(StrMake, ALeakedShortStringIsListedAsItsPoolBlock) {
    const imtest::ChildResult r = imtest::RunChild("ShortStringIsLeaked");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.output, m, std::regex("memory leak:1 ,time = \\d+\r\nlen = (\\d+) , ponter = ")))
        << r.output;
    const int len = std::stoi(m[1].str());
    EXPECT_GT(len, 16 + 9) << "the pool header, the object and 9 bytes of text";
    EXPECT_LE(len, 16 + 256) << "a block of one of the pool's sizes";
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(StrRead, CompareFollowsTheEmptinessRules) {
    struct Case {
        const char* why;
        const char* self;
        IMPTR<char> other;
        int expected;
    } cases[] = {
        {"equal texts", "abc", View("abc"), 0},
        {"byte order", "abc", View("abd"), -1},
        {"prefix sorts first", "ab", View("abc"), -1},
        {"non-empty against an empty view", "abc", IMPTR<char>(), 1},
        {"non-empty against a leading zero", "abc", IMPTR<char>(const_cast<char*>("\0x"), 2), 1},
        {"empty string against text", "", View("a"), -1},
        {"empty string against empty", "", IMPTR<char>(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The result must be exactly -1, 0 or 1, not a raw byte difference. For "ab" against "abc"
        // such a difference would be 0 - 99 = -99.
        EXPECT_EQ(Str(c.self)->Compare(c.other), c.expected);
    }
    EXPECT_EQ(Str("ABC")->CompareNoCase(View("abc")), 0);
    EXPECT_NE(Str("ABC")->Compare(View("abc")), 0);
}

TEST(StrRead, LengthAtAndAttributes) {
    CImObT<IImStr> s = Str("a");
    EXPECT_EQ(s->GetLength(), 1);
    EXPECT_EQ(s->GetAt(0), 'a');
    // An index equal to the length and a negative index both give 0, so a 0 from GetAt doesn't say
    // whether the index was in range.
    EXPECT_EQ(s->GetAt(1), 0);
    EXPECT_EQ(s->GetAt(-1), 0);
    IImObj* obj = s;
    EXPECT_EQ(obj->_AttrGet(CImObj(0)).GetInt(), 97);
    EXPECT_EQ(obj->_AttrGet(CImObj(5)).GetInt(), 0);
    EXPECT_EQ(obj->_AttrCount(), 1);
    // Byte 0xe9 is 233, and read as a signed 8-bit value it is 233 - 256 = -23. Code that needs
    // the unsigned byte has to mask the attribute value.
    CImObj high("\xe9");
    EXPECT_EQ(static_cast<IImObj*>(high)->_AttrGet(CImObj(0)).GetInt(), -23);  // sign-extended
}

TEST(StrRead, FindAndFindChar) {
    CImObT<IImStr> s = Str("abcabc");
    EXPECT_EQ(s->Find(View("ca"), 0), 2);
    // The start position is inclusive and the result counts from the beginning of the string.
    // Starting at 1 skips the match at 0 and gives 3, not 2.
    EXPECT_EQ(s->Find(View("abc"), 1), 3);
    EXPECT_EQ(s->Find(View("x"), 0), -1);
    EXPECT_EQ(s->Find(View("a"), 6), -1);  // start = length
    EXPECT_EQ(s->Find(View("a"), -1), -1);
    EXPECT_EQ(Str("abc")->FindChar('b', 1), 1);
    EXPECT_EQ(Str("abc")->FindChar('B', 0), -1);
    EXPECT_EQ(Str("abc")->FindChar('c', 3), -1);
}

TEST(StrRead, PrototypeAnswersForNonStrings) {
    // An integer is not a string, yet the typed handle can still be called. The answers are fixed
    // defaults, so the -1 from Compare says nothing about order here.
    CImObT<IImStr> none(CImObj(42));
    EXPECT_EQ(none->Compare(View("a")), -1);
    EXPECT_EQ(none->Find(View("a"), 0), -1);
    EXPECT_EQ(none->IsEmpty(), 1);
    EXPECT_EQ(none->ToUpper().GetType(), IMOBJ_NULL);
}

// ---------------------------------------------------------------------------------------------
// Deriving new text

TEST(StrDerive, LeftRightMid) {
    CImObT<IImStr> abc = Str("abc");
    CImObj empty("");
    struct Case {
        const char* why;
        CImObj result;
        // Left and Right treat a count beyond the length differently: on "abc", Left(5) is a null
        // handle but Right(5) is the whole text. Mid cuts its count at the end, so Mid(1, 10)
        // gives "bc", but a start outside the text gives a null handle.
        const char* text;  // null: a null handle; "": the shared empty string
    } cases[] = {
        {"Left -1 is the whole text", abc->Left(-1), "abc"},
        {"Left beyond the length is null", abc->Left(5), nullptr},
        {"Left 0 is the empty string", abc->Left(0), ""},
        {"Left 2", abc->Left(2), "ab"},
        {"Right beyond the length is the whole text", abc->Right(5), "abc"},
        {"Right 0 is the empty string", abc->Right(0), ""},
        {"Right 2", abc->Right(2), "bc"},
        {"Mid runs to the end", abc->Mid(1, 10), "bc"},
        {"Mid at the length is null", abc->Mid(3, 1), nullptr},
        {"Mid with a negative start is null", abc->Mid(-1, 2), nullptr},
        {"Mid with count 0 is the empty string", abc->Mid(1, 0), ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.text) {
            EXPECT_EQ(c.result.GetType(), IMOBJ_NULL);
        } else if (!*c.text) {
            // An empty result must be the very object that CImObj("") yields, so the object ids
            // are compared rather than the text.
            EXPECT_EQ(c.result.GetObjId(), empty.GetObjId());
        } else {
            EXPECT_EQ(Text(c.result), c.text);
        }
    }
}

TEST(StrDerive, CaseChangeReturnsTheSameObjectWhenNothingChanges) {
    CImObj upper("ABC");
    EXPECT_EQ(CImObT<IImStr>(upper)->ToUpper().GetObjId(), upper.GetObjId());
    CImObj mixed("aBc");
    CImObj changed = CImObT<IImStr>(mixed)->ToUpper();
    EXPECT_NE(changed.GetObjId(), mixed.GetObjId());
    EXPECT_EQ(Text(changed), "ABC");
    EXPECT_EQ(Text(mixed), "aBc");  // strings never change in place
    EXPECT_EQ(Text(Str("MiXeD")->ToLower()), "mixed");
}

TEST(StrDerive, Trims) {
    CImObj padded("  ab  ");
    CImObT<IImStr> s(padded);
    EXPECT_EQ(Text(s->Trim(" ")), "ab");
    EXPECT_EQ(Text(s->TrimLeft(" ")), "ab  ");
    EXPECT_EQ(Text(s->TrimRight(" ")), "  ab");
    EXPECT_EQ(s->Trim("x").GetObjId(), padded.GetObjId());  // nothing trimmed: the same object
    // Trimming away every character gives a null handle, not the empty string, so callers have to
    // allow for both. Only a string that was empty to begin with comes back as the shared empty
    // object.
    EXPECT_EQ(Str("   ")->Trim(" ").GetType(), IMOBJ_NULL);
    EXPECT_EQ(Str("")->Trim(" ").GetObjId(), CImObj("").GetObjId());
}

TEST(StrDerive, ReplaceWholeMatches) {
    // The two arrays are paired by index, "cat" with "lion" and "dog" with "wolf", and an empty
    // view ends each. Keep them equally long when adding a pair.
    const IMPTR<char> what[] = {View("cat"), View("dog"), IMPTR<char>()};
    const IMPTR<char> with[] = {View("lion"), View("wolf"), IMPTR<char>()};
    EXPECT_EQ(Text(Str("a cat and a dog")->Replace(what, with)), "a lion and a wolf");
    CImObj plain("no animals");
    // With no match the same object is returned, as with the case changes and trims. A null search
    // list is different and gives a null handle.
    EXPECT_EQ(CImObT<IImStr>(plain)->Replace(what, with).GetObjId(), plain.GetObjId());
    EXPECT_EQ(Str("cat")->Replace(nullptr, with).GetType(), IMOBJ_NULL);
}

TEST(StrDerive, ReplaceChar) {
    EXPECT_EQ(Text(Str("a-b-c")->ReplaceChar('-', '+')), "a+b+c");
    CImObj none("abc");
    EXPECT_EQ(CImObT<IImStr>(none)->ReplaceChar('x', 'y').GetObjId(), none.GetObjId());
}

TEST(StrDerive, CopyIsANewStringWithTheSameText) {
    CImObj s("copy me");
    // Copy makes a second object even though strings never change in place, while ToStr returns
    // the string itself. The shared empty string is the exception: copying it gives the same
    // object.
    CImObj c = s.Copy(1);
    EXPECT_NE(c.GetObjId(), s.GetObjId());
    EXPECT_EQ(Text(c), "copy me");
    EXPECT_EQ(s.ToStr().GetObjId(), s.GetObjId());
    CImObj empty("");
    EXPECT_EQ(empty.Copy(1).GetObjId(), empty.GetObjId());
}

// ---------------------------------------------------------------------------------------------
// Equality

TEST(StrEqual, DataEquality) {
    IImObj* abc = CImObj("abc");
    CImObj same("abc");
    EXPECT_EQ(static_cast<IImObj*>(same)->_IsDataEqual(CImObj("abc")), 1);
    EXPECT_EQ(static_cast<IImObj*>(same)->_IsDataEqual(CImObj("abd")), 0);
    EXPECT_EQ(static_cast<IImObj*>(same)->_IsDataEqual(CImObj(5)), 0);
    CImObj empty("");
    EXPECT_EQ(static_cast<IImObj*>(empty)->_IsDataEqual(CImObj(5)),
              1);  // an empty string equals any scalar
    EXPECT_EQ(static_cast<IImObj*>(empty)->_IsDataEqual(CImObj()), 0);
    (void)abc;
}

TEST(StrEqual, HandleEqualityComparesText) {
    CImObj a("same");
    CImObj b("same");
    CImObj c("SAME");
    // The two handles hold different objects, so equality can only come from the bytes. Case
    // counts, as "SAME" shows.
    EXPECT_EQ(a.IsEqual(b), 1);
    EXPECT_EQ(a.IsEqual(c), 0);
    EXPECT_EQ(a.IsDataEqual(b), 1);
}

// ---------------------------------------------------------------------------------------------
// Splitting and field parsing

TEST(StrSplit, IntoAListThroughTheCoreLibrary) {
    const IMPTR<char> comma[] = {View(","), IMPTR<char>()};
    // An empty source text gives a null handle rather than an empty list, and so does a null
    // separator array.
    EXPECT_EQ(Str("")->Split(comma, IMOS_SPLIT_PIECES, 0, -1).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Str("a,b")->Split(nullptr, IMOS_SPLIT_PIECES, 0, -1).GetType(), IMOBJ_NULL);
}

// A text of many pieces (past the first block of piece nodes): every piece in order, empty
// fields dropped by IMOS_SPLIT_PIECES. Every refused allocation on the way gives a null list and
// leaves nothing behind.
// Every piece kind becomes the string the text path gives for it, in order, well past a list's
// first chunk: pieces and matched separators are views into the text, the separator entries
// themselves (PATTERNS) views into the separator table, read up to a 0 byte of their own.
TEST(StrSplit, EveryPieceKindIsTheStringOfItsText) {
    char withZero[] = {';', 0, '!'};
    const IMPTR<char> seps[] = {View(","), IMPTR<char>(withZero, 3), IMPTR<char>()};
    std::string text, pieces, all, patterns;
    for (int i = 0; i < 40; ++i) {
        const std::string piece = "p" + std::to_string(i);
        text += piece + ",";
        pieces += piece + "|";
        all += piece + "|,|";
        patterns += ",|";
    }
    const struct {
        unsigned flags;
        const std::string& want;
    } cases[] = {
        {IMOS_SPLIT_PIECES, pieces},
        {IMOS_SPLIT_PIECES | IMOS_SPLIT_SEPS, all},
        {IMOS_SPLIT_PATTERNS, patterns},
    };
    for (const auto& c : cases) {
        CImObT<IImList> list(Str(text.c_str())->Split(seps, c.flags, 0, -1));
        std::string got;
        for (int i = 0; i < list->GetCount(); ++i)
            got += Text(list->GetAtIndex(i)) + "|";
        EXPECT_EQ(got, c.want) << c.flags;
    }
    // A separator entry with a 0 byte in its view gives the string of its text up to it.
    CImObT<IImList> semis(Str("a;")->Split(seps, IMOS_SPLIT_PATTERNS, 0, -1));
    ASSERT_EQ(semis->GetCount(), 1);
    EXPECT_EQ(semis->GetHead().GetStrLen(), 1);
}

TEST(StrSplit, ManyPiecesComeBackInOrderOrNotAtAll) {
    constexpr int kPieces = 1500;
    std::string text;
    for (int i = 0; i < kPieces; ++i)
        text += "p" + std::to_string(i) + (i % 7 == 0 ? ",," : ",");
    CImObT<IImStr> s{CImObj(text)};
    const IMPTR<char> comma[] = {View(","), IMPTR<char>()};
    CImObT<IImList> list(s->Split(comma, IMOS_SPLIT_PIECES, 0, -1));
    ASSERT_EQ(list->GetCount(), kPieces);
    for (int i : {0, 1, 511, 512, 513, 1024, kPieces - 1})
        EXPECT_EQ(Text(list->GetAtIndex(i)), "p" + std::to_string(i)) << i;

    const long long live = IMOS_LiveBlockCount();
    for (int n : {0, 1, 2, 3, 5, 100, 1000, 2000}) {
        IMOS_FailAllocAfter(n);
        CImObj failed = s->Split(comma, IMOS_SPLIT_PIECES, 0, -1);
        IMOS_FailAllocAfter(-1);
        if (!failed.IsNull()) {
            EXPECT_EQ(CImObT<IImList>(failed)->GetCount(), kPieces) << n;
            continue;
        }
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << "failed at request " << n;
    }
}

TEST(StrParse, SingleFieldComesBackPlain) {
    // One format letter reads one field: "i" takes the 7 and the remaining ",8" is ignored. The
    // value comes back as a plain integer handle, not wrapped in a list.
    CImObj v = Str("7,8")->ParseFields(View("i"), View(","));
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    EXPECT_EQ(v.GetInt(), 7);
    struct Case {
        const char* why;
        const char* text;
        const char* letter;
        IMOBJTYPE type;
        // Each result is read through GetInt, so the float 2.5 is expected as 2, and 0x1f as 1 *
        // 16 + 15 = 31. A field that can't be read becomes the integer 0, which can't be told
        // apart from a field that really holds 0.
        int asInt;
    } cases[] = {
        {"float", "2.5", "f", IMOBJ_FLOAT, 2},
        {"hex needs its prefix", "0x1f", "x", IMOBJ_INT, 31},
        {"hex without prefix fails to 0", "1f", "x", IMOBJ_INT, 0},
        {"int scan failure gives 0", "abc", "i", IMOBJ_INT, 0},
        {"unknown letter gives 0", "12", "q", IMOBJ_INT, 0},
        {"upper-case letters too", "12", "I", IMOBJ_INT, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObj r = Str(c.text)->ParseFields(View(c.letter), View(","));
        EXPECT_EQ(r.GetType(), c.type);
        EXPECT_EQ(r.GetInt(), c.asInt);
    }
    CImObj s = Str("word")->ParseFields(View("s"), View(","));
    EXPECT_EQ(Text(s), "word");
    // A missing format or separator gives a null handle, in contrast to the 0 for an unreadable
    // field.
    EXPECT_EQ(Str("1,2")->ParseFields(IMPTR<char>(), View(",")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Str("1,2")->ParseFields(View("i"), IMPTR<char>()).GetType(), IMOBJ_NULL);
}

TEST(StrParse, LongFieldsAreReadToo) {
    std::string digits(100, '1');
    CImObj v =
        Str(("0x" + std::string(120, '0') + "2a").c_str())->ParseFields(View("x"), View(","));
    EXPECT_EQ(v.GetInt(), 42);
    (void)digits;
}

// ---------------------------------------------------------------------------------------------
// Printing

TEST(StrPrint, WritesItsFormattedLine) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj s("hello");
    CImObjPrintArg arg;
    EXPECT_EQ(static_cast<IImObj*>(s)->_Print(out, arg), 1);
    ASSERT_EQ(sink->calls.size(), 1u);
    char expected[64];
    // The printed address is the object id, and the newline belongs to the same single text call.
    // With 16 address digits the line takes 34 characters plus the terminator, so 64 bytes are
    // enough.
    std::snprintf(expected, sizeof expected, "<str(0x%llx) 'hello'>\n",
                  static_cast<unsigned long long>(s.GetObjId()));
    EXPECT_EQ(sink->calls[0].text, expected);
}

TEST(StrPrint, NullStringIsReportedAndPrintsNothing) {
    imtest::ScopedLog log;
    imtest::RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj s("gone");
    s.Uninit();
    CImObjPrintArg arg;
    EXPECT_EQ(static_cast<IImObj*>(s)->_Print(out, arg), 1);
    EXPECT_TRUE(sink->calls.empty());
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/imstr");
    // The reported file and line are part of what this test fixes, so a change to the position
    // given by the string's print code must be matched here.
    EXPECT_EQ(reports[0].line, 216);
}

TEST(StrLifecycle, UninitFreesTheTextForEveryHolder) {
    CImObj a("text");
    CImObj b = a;
    // Uninit acts on the shared object and not just on this handle, so b sees the change as well.
    // Its handle stays usable: it reports null, length 0 and empty.
    a.Uninit();
    EXPECT_EQ(b.IsNull(), 1);
    EXPECT_EQ(b.GetStrLen(), 0);
    EXPECT_EQ(b.IsEmptyStr(), 1);
}

// A string is torn down at once, outside the deferred-release queue, only while it holds
// nothing: one that holds user attributes goes through the queue like any other object, so a
// chain of strings, each holding the next as an attribute, is released with a bounded stack.
TEST(StrLifecycle, AChainOfStringsHoldingEachOtherAsAttributesIsReleasedWhole) {
    constexpr int kLinks = 200000;
    CImObj head("last");
    IImObj* last = head;
    CImObj ref = head.MakeRef();
    for (int i = 0; i < kLinks; ++i) {
        CImObj link("link");
        link.SetUserObj(CImObj("next"), head);
        head = link;
    }
    EXPECT_EQ(Ref2Obj(ref).GetObjId(), reinterpret_cast<uintptr_t>(last));
    head = CImObj();
    EXPECT_EQ(Ref2Obj(ref).GetType(), IMOBJ_NULL);
}

// Every empty text shares one object, so Uninit through one holder must not close it for the
// rest of the process: later empty strings still give a pointer to a 0 byte.
TEST(StrLifecycle, UninitOfTheSharedEmptyStringLeavesItUsable) {
    CImObj empty("");
    empty.Uninit();
    empty.Uninit();
    CImObj again("");
    EXPECT_EQ(again.GetObjId(), empty.GetObjId());
    EXPECT_EQ(again.IsNull(), 0);
    EXPECT_EQ(empty.IsNull(), 0);
    for (CImObj* v : {&empty, &again}) {
        const char* text = *v;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), 0u);
        EXPECT_EQ(v->GetStr().m_len, 0);
        EXPECT_EQ(v->GetStrLen(), 0);
        EXPECT_EQ(v->IsEmptyStr(), 1);
    }
    EXPECT_EQ(Str("abc")->Left(0).GetObjId(), empty.GetObjId());
}

}  // namespace
