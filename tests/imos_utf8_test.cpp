// UTF-8 <-> wide conversion: well-formed text, replacement of ill-formed pieces, view bounds and
// the holder contract; the raw pair, the UTF-8 detector and the interning caches.
#include "imos/imos_utf8.h"

#include "imos/imos_str.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Code points in the platform's wide encoding.
std::wstring Wide(const std::u32string& cps) {
    std::wstring w;
    for (char32_t cp : cps) {
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
            // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the high surrogate
            // 0xD83D and its lower ten bits, 0x200, give the low surrogate 0xDE00.
            w += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            w += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            w += static_cast<wchar_t>(cp);
        }
    }
    return w;
}

// A straightforward encoder for scalar values, independent of the library's.
std::string ReferenceUtf8(const std::u32string& cps) {
    // Does not check its input: a surrogate or a value above U+10FFFF would be encoded as it
    // stands, so callers must pass scalar values only.
    std::string s;
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // The lead byte holds the top four bits and the two following bytes hold six bits
            // each. U+20AC gives 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

// Checks the holder contract after a conversion that returned result.
template <class T>
void ExpectHolderShape(const IMSTR<T>& out, int result) {
    // The rules for a holder are that the conversion returns its m_len, that a length of 0 goes
    // with a null pointer, and that otherwise one zero element follows the text without being
    // counted in m_len.
    EXPECT_EQ(result, out.m_len);
    if (out.m_len == 0) {
        EXPECT_EQ(out.m_data, nullptr);
    } else {
        // Stops this helper before the next line reads through a null pointer. An ASSERT leaves
        // only the helper, so the calling conversion still returns its string.
        ASSERT_NE(out.m_data, nullptr);
        EXPECT_EQ(out.m_data[out.m_len], T(0)) << "result not terminated";
    }
}

// Converts a view of len elements over text held in a block of exactly text.size() elements (no
// terminator), so that a read past the block shows up under AddressSanitizer.
std::wstring ToWide(const std::string& text, int len) {
    // len is passed separately from the text because tests also give lengths that are shorter,
    // zero or negative. With no terminator behind the block, a full-length conversion has to stop
    // by len alone.
    std::vector<char> block(text.begin(), text.end());
    IMSTR<wchar_t> out;
    const int result = IMOS_Utf8ToW(out, IMPTR<char>(block.data(), len));
    ExpectHolderShape(out, result);
    // An empty result has a null pointer, which must not reach the std::wstring constructor.
    return out.m_data ? std::wstring(out.m_data, static_cast<size_t>(out.m_len)) : std::wstring();
}
std::wstring ToWide(const std::string& text) { return ToWide(text, static_cast<int>(text.size())); }

std::string ToUtf8(const std::wstring& text, int len) {
    // The same arrangement as in ToWide, in the other direction: a block of exactly the text's
    // units, then the holder rules, then a copy that outlives the holder.
    std::vector<wchar_t> block(text.begin(), text.end());
    IMSTR<char> out;
    const int result = IMOS_WToUtf8(out, IMPTR<wchar_t>(block.data(), len));
    ExpectHolderShape(out, result);
    return out.m_data ? std::string(out.m_data, static_cast<size_t>(out.m_len)) : std::string();
}
std::string ToUtf8(const std::wstring& text) { return ToUtf8(text, static_cast<int>(text.size())); }

// The replacement character. The number of R entries in a row is the number of ill-formed pieces
// the decoder must see in its bytes.
constexpr char32_t R = 0xFFFD;

struct Utf8Case {
    const char* why;
    // Some literals in the rows are split in two, since a hex escape takes in every hex digit that
    // follows: "\x82A" would be read as one escape and not as byte 82 and the letter A.
    std::string bytes;
    std::u32string expected;
};

// The ill-formed rows fix how many replacements come out. A beginning that could still have become
// a valid character counts as one piece, so E2 82 before "A" gives one R. A byte that can't
// continue its lead starts a new piece: E0 does not allow 80 next, so E0 80 80 gives three.
const Utf8Case kUtf8Cases[] = {
    {"ASCII", "Az~", U"Az~"},
    {"last one-byte value", "\x7F", {0x7F}},
    {"first two-byte value", "\xC2\x80", {0x80}},
    {"two bytes (e acute)", "\xC3\xA9", {0xE9}},
    {"last two-byte value", "\xDF\xBF", {0x7FF}},
    {"first three-byte value", "\xE0\xA0\x80", {0x800}},
    {"three bytes (euro sign)", "\xE2\x82\xAC", {0x20AC}},
    {"last value before the surrogates", "\xED\x9F\xBF", {0xD7FF}},
    {"first value after the surrogates", "\xEE\x80\x80", {0xE000}},
    {"noncharacter U+FFFF is still a scalar value", "\xEF\xBF\xBF", {0xFFFF}},
    {"first four-byte value", "\xF0\x90\x80\x80", {0x10000}},
    {"four bytes (emoji)", "\xF0\x9F\x98\x80", {0x1F600}},
    {"last scalar value", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
    {"mixed text",
     "a\xC3\xA9"
     "b\xE2\x82\xAC"
     "c\xF0\x9F\x98\x80"
     "d",
     {'a', 0xE9, 'b', 0x20AC, 'c', 0x1F600, 'd'}},
    {"lone continuation byte", "\x80", {R}},
    {"two continuation bytes are two pieces", "\x80\xBF", {R, R}},
    {"byte FF never starts a sequence", "\xFF", {R}},
    {"byte F5 never starts a sequence", "\xF5\x80\x80\x80", {R, R, R, R}},
    {"lead byte followed by ASCII",
     "\xC3"
     "A",
     {R, 'A'}},
    {"overlong two-byte NUL", "\xC0\x80", {R, R}},
    {"overlong two-byte with C1", "\xC1\xBF", {R, R}},
    {"overlong three-byte form", "\xE0\x80\x80", {R, R, R}},
    {"overlong four-byte form", "\xF0\x80\x80\x80", {R, R, R, R}},
    {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}},
    {"encoded low surrogate", "\xED\xBF\xBF", {R, R, R}},
    {"value above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"three-byte sequence broken after two bytes is one piece",
     "\xE2\x82"
     "A",
     {R, 'A'}},
    {"four-byte sequence broken after three bytes is one piece",
     "\xF0\x9F\x98"
     "A",
     {R, 'A'}},
    {"truncated three-byte sequence at the end", "x\xE2\x82", {'x', R}},
    {"truncated four-byte sequence at the end", "x\xF0\x9F\x98", {'x', R}},
    {"lead byte then a new lead byte", "\xE2\xC3\xA9", {R, 0xE9}},
};

TEST(Utf8ToW, ConvertsAndReplaces) {
    // The expected code points go through Wide, so the same table serves 16-bit and 32-bit
    // wchar_t.
    for (const Utf8Case& c : kUtf8Cases)
        EXPECT_EQ(ToWide(c.bytes), Wide(c.expected)) << c.why;
}

// Holds the wide units exactly as written. A surrogate pair stays two units even where wchar_t has
// 32 bits, which Wide would not produce.
struct WideCase {
    const char* why;
    std::wstring units;
    std::string expected;
};

// Cases that hold whatever the width of wchar_t.
const WideCase kWideCases[] = {
    {"ASCII", L"Az~", "Az~"},
    {"last one-byte value", {0x7F}, "\x7F"},
    {"first two-byte value", {0x80}, "\xC2\x80"},
    {"two bytes (e acute)", {0xE9}, "\xC3\xA9"},
    {"last two-byte value", {0x7FF}, "\xDF\xBF"},
    {"first three-byte value", {0x800}, "\xE0\xA0\x80"},
    {"three bytes (euro sign)", {0x20AC}, "\xE2\x82\xAC"},
    {"last value before the surrogates", {0xD7FF}, "\xED\x9F\xBF"},
    {"first value after the surrogates", {0xE000}, "\xEE\x80\x80"},
    {"last 16-bit value", {0xFFFF}, "\xEF\xBF\xBF"},
    {"surrogate pair is one four-byte sequence", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {"first surrogate pair", {0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
    {"last surrogate pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    {"lone high surrogate", {0xD83D}, "\xEF\xBF\xBD"},
    {"lone high surrogate before ASCII",
     {0xD83D, 'A'},
     "\xEF\xBF\xBD"
     "A"},
    {"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
    {"pair in the wrong order", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"two high surrogates then a low one",
     {0xD83D, 0xD83D, 0xDE00},
     "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
};

// A high surrogate directly followed by a low one is joined, whatever the width of wchar_t: D83D
// DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. In D83D D83D DE00 the first unit has no
// partner and is replaced, and the second still finds its own.
TEST(WToUtf8, ConvertsAndReplaces) {
    for (const WideCase& c : kWideCases)
        EXPECT_EQ(ToUtf8(c.units), c.expected) << c.why;
}

TEST(WToUtf8, SingleUnitsAboveFFFFWhereWideIs32Bit) {
    // With a 16-bit wchar_t the casts below would cut the values, 0x1F600 to 0xF600 for example,
    // and the rows would test something else.
    if (sizeof(wchar_t) != 4)
        GTEST_SKIP() << "wchar_t cannot hold a unit above U+FFFF here";
    // Values above 0x10FFFF have no UTF-8 form and become EF BF BD. The row with all bits set
    // guards against a signed comparison, under which -1 would count as less than 0x80 and be
    // written as a single byte.
    const WideCase cases[] = {
        {"single unit above U+FFFF", {static_cast<wchar_t>(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"first four-byte value", {static_cast<wchar_t>(0x10000)}, "\xF0\x90\x80\x80"},
        {"last scalar value", {static_cast<wchar_t>(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
        {"first value above U+10FFFF", {static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {"all bits set (negative when wchar_t is signed)",
         {static_cast<wchar_t>(-1)},
         "\xEF\xBF\xBD"},
        {"single unit and pair give the same bytes",
         {static_cast<wchar_t>(0x1F600), 0xD83D, 0xDE00},
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    };
    for (const WideCase& c : cases)
        EXPECT_EQ(ToUtf8(c.units), c.expected) << c.why;
}

// Input bounds: only the elements before the first 0 within len are read.
TEST(Utf8ToW, ReadsOnlyBeforeZeroWithinLen) {
    // Two limits apply and the nearer one wins: the first 0 element and len. Cutting inside a
    // character is ill-formed input, not an error: three of the four bytes F0 9F 98 80 give one
    // U+FFFD. Texts with a 0 inside are built with an explicit size, because the std::string
    // constructor would otherwise stop there.
    struct Case {
        const char* why;
        std::string bytes;
        int len;
        std::u32string expected;
    } const cases[] = {
        {"embedded 0 ends the text", std::string("ab\0cd", 5), 5, U"ab"},
        {"len shorter than the text", "abcdef", 3, U"abc"},
        {"len cuts a two-byte sequence", "\xC3\xA9", 1, {R}},
        {"len cuts a four-byte sequence", "\xF0\x9F\x98\x80", 3, {R}},
        {"len cuts after a complete sequence", "\xC3\xA9\xC3\xA9", 2, {0xE9}},
        {"leading 0 gives nothing", std::string("\0ab", 3), 3, U""},
        {"len 0 gives nothing", "abc", 0, U""},
        {"negative len gives nothing", "abc", -5, U""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWide(c.bytes, c.len), Wide(c.expected)) << c.why;
}

TEST(WToUtf8, ReadsOnlyBeforeZeroWithinLen) {
    // With len 1 the low surrogate is still there in memory, but it lies outside the view and must
    // not be used to complete the pair.
    struct Case {
        const char* why;
        std::wstring units;
        int len;
        std::string expected;
    } const cases[] = {
        {"embedded 0 ends the text", std::wstring(L"ab\0cd", 5), 5, "ab"},
        {"len shorter than the text", L"abcdef", 3, "abc"},
        {"len separates a surrogate pair", {0xD83D, 0xDE00}, 1, "\xEF\xBF\xBD"},
        {"leading 0 gives nothing", std::wstring(L"\0ab", 3), 3, ""},
        {"len 0 gives nothing", L"abc", 0, ""},
        {"negative len gives nothing", L"abc", -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(c.units, c.len), c.expected) << c.why;
}

// The holder is emptied first, and a conversion that yields nothing leaves it {null, 0}.
TEST(Utf8Holder, IsFreedFirstAndEmptyForNoInput) {
    IMSTR<wchar_t> wide;
    // Gives the holder old contents first, so that the test can tell a holder that was emptied
    // from one that was simply left alone.
    ASSERT_EQ(wide.Alloc(3), 1);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>()), 0);
    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);

    char text[] = "xy";
    // The old block is longer than the new text, so a length left over from it would show as 7
    // instead of 2.
    ASSERT_EQ(wide.Alloc(7), 1);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>(text, 2)), 2);
    EXPECT_EQ(std::wstring(wide.m_data, 2), L"xy");

    IMSTR<char> narrow;
    ASSERT_EQ(narrow.Alloc(3), 1);
    // A null pointer counts as no input even when len claims four elements.
    EXPECT_EQ(IMOS_WToUtf8(narrow, IMPTR<wchar_t>(nullptr, 4)), 0);
    EXPECT_EQ(narrow.m_data, nullptr);
    EXPECT_EQ(narrow.m_len, 0);

    wchar_t wtext[] = L"xyz";
    ASSERT_EQ(narrow.Alloc(9), 1);
    EXPECT_EQ(IMOS_WToUtf8(narrow, IMPTR<wchar_t>(wtext, 3)), 3);
    EXPECT_EQ(std::string(narrow.m_data, 3), "xyz");
}

TEST(Utf8Holder, AllocationFailureLeavesItEmpty) {
    char text[] = "text";
    wchar_t wtext[] = L"text";
    IMSTR<wchar_t> wide;
    IMSTR<char> narrow;
    ASSERT_EQ(wide.Alloc(3), 1);
    ASSERT_EQ(narrow.Alloc(3), 1);

    // Set again before each conversion, so that the first allocation of each one fails regardless
    // of what the call before used up. The holders had to get their old blocks earlier, while
    // allocation still worked.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>(text, 4)), 0);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_WToUtf8(narrow, IMPTR<wchar_t>(wtext, 4)), 0);
    // Switched off before the checks. The holders must be empty, not keep the three elements they
    // had: the old block is given up before the new one is known to exist.
    IMOS_FailAllocAfter(-1);

    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);
    EXPECT_EQ(narrow.m_data, nullptr);
    EXPECT_EQ(narrow.m_len, 0);
}

// A non-ASCII character at every offset around the eight-byte ASCII blocks: the fast path must
// hand over to the full decoder at the right place, in both directions.
TEST(Utf8RoundTrip, NonAsciiAtEveryOffsetOfTheAsciiFastPath) {
    // Offsets 0 to 33 put the character at each place in four successive blocks of eight and just
    // past them, with enough ASCII behind it for the conversion to go back to whole blocks.
    for (size_t at = 0; at <= 33; ++at) {
        // One code point each for two, three and four bytes. The last also becomes two units where
        // wchar_t has 16 bits, so the lengths on both sides shift differently.
        for (char32_t cp : {char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
            std::u32string cps(40, U'a');
            cps.insert(at, 1, cp);
            const std::string utf8 = ReferenceUtf8(cps);
            EXPECT_EQ(ToWide(utf8), Wide(cps)) << "offset " << at << " code point " << cp;
            EXPECT_EQ(ToUtf8(Wide(cps)), utf8) << "offset " << at << " code point " << cp;
        }
    }
}

// An ill-formed piece at every offset of a text that is well-formed before it: the conversion
// must give up its well-formed fast path there and still give the replacement result, wherever
// the piece falls relative to the eight- and sixteen-element blocks.
TEST(Utf8RoundTrip, IllFormedPieceAtEveryOffset) {
    for (size_t at = 0; at <= 40; ++at) {
        std::u32string cps(44, U'a');
        cps[1] = 0xE9;  // a well-formed multi-byte character before the piece
        std::u32string expected = cps;
        // Exactly one replacement is expected at the place where the piece goes in; all text
        // around it must survive unchanged.
        expected.insert(at, 1, R);
        // The text is cut between code points and each part is encoded separately, so the piece
        // can't land inside the two bytes of U+00E9 and break a second character.
        const std::string before = ReferenceUtf8(cps.substr(0, at));
        const std::string after = ReferenceUtf8(cps.substr(at));
        // Each piece is one U+FFFD: a broken sequence, a byte that never leads, a lead that
        // only makes overlong forms, and a lone continuation byte (which no well-formed count
        // foresees: the text needs more units than its lead bytes).
        for (const std::string piece : {"\xE2\x82", "\xFF", "\xC0", "\x80"})
            EXPECT_EQ(ToWide(before + piece + after), Wide(expected))
                << "offset " << at << " piece of " << piece.size();
        std::wstring wide = Wide(cps);
        // No high surrogate comes before it at any offset, so it can't form a pair and must become
        // one U+FFFD. All other characters here take one unit, which makes the offset the same in
        // code points and in units.
        wide.insert(at, 1, static_cast<wchar_t>(0xDC00));  // a lone low surrogate
        EXPECT_EQ(ToUtf8(wide), ReferenceUtf8(expected)) << "offset " << at;
    }
}

// Every scalar value, in one text, matches an independent encoder both ways.
TEST(Utf8RoundTrip, EveryScalarValue) {
    std::u32string cps;
    // Starts at 1 because a 0 would end the text. Without the 2048 surrogates, 1112063 characters
    // remain.
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            cps += cp;
    const std::string utf8 = ReferenceUtf8(cps);
    const std::wstring wide = Wide(cps);
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure does not print more than a
    // million characters.
    EXPECT_TRUE(ToUtf8(wide) == utf8);
    EXPECT_TRUE(ToWide(utf8) == wide);
}

// ---- The raw pair

std::string RawToUtf8(const std::wstring& text, int len) {
    // Checks the raw encoder under the same conditions as ToUtf8: an exact block without
    // terminator, and the same holder rules for the result.
    std::vector<wchar_t> block(text.begin(), text.end());
    IMSTR<char> out;
    const int result = IMOS_RawWToUtf8(out, IMPTR<wchar_t>(block.data(), len));
    ExpectHolderShape(out, result);
    return out.m_data ? std::string(out.m_data, static_cast<size_t>(out.m_len)) : std::string();
}
std::string RawToUtf8(const std::wstring& text) {
    return RawToUtf8(text, static_cast<int>(text.size()));
}

std::wstring RawToWide(const std::string& text, int len) {
    std::vector<char> block(text.begin(), text.end());
    IMSTR<wchar_t> out;
    const int result = IMOS_RawUtf8ToW(out, IMPTR<char>(block.data(), len));
    ExpectHolderShape(out, result);
    // Built from the length and not up to the first 0, because the raw decoder can put a 0 unit
    // inside its result: C0 80 followed by "a" gives two units.
    return out.m_data ? std::wstring(out.m_data, static_cast<size_t>(out.m_len)) : std::wstring();
}
std::wstring RawToWide(const std::string& text) {
    return RawToWide(text, static_cast<int>(text.size()));
}

// Cases that hold whatever the width of wchar_t.
const WideCase kRawWideCases[] = {
    {"ASCII", L"Az~", "Az~"},
    {"last one-byte value", {0x7F}, "\x7F"},
    {"first two-byte value", {0x80}, "\xC2\x80"},
    {"two bytes (e acute)", {0xE9}, "\xC3\xA9"},
    {"last two-byte value", {0x7FF}, "\xDF\xBF"},
    {"first three-byte value", {0x800}, "\xE0\xA0\x80"},
    {"three bytes (euro sign)", {0x20AC}, "\xE2\x82\xAC"},
    {"last 16-bit value", {0xFFFF}, "\xEF\xBF\xBF"},
    {"surrogate pair: each half on its own", {0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
    {"lone high surrogate is kept, not replaced", {0xD800}, "\xED\xA0\x80"},
    {"lone low surrogate is kept, not replaced", {0xDFFF}, "\xED\xBF\xBF"},
    {"mixed widths",
     {'a', 0xE9, 0x20AC, 'z'},
     "a\xC3\xA9\xE2\x82\xAC"
     "z"},
};

// The raw encoder looks at one unit at a time and doesn't join surrogates. D83D splits into 0xD,
// 0x20 and 0x3D and becomes ED A0 BD; DE00 becomes ED B8 80 in the same way.
TEST(RawWToUtf8, EncodesEachUnitOnItsOwn) {
    for (const WideCase& c : kRawWideCases)
        EXPECT_EQ(RawToUtf8(c.units), c.expected) << c.why;
}

TEST(RawWToUtf8, SingleUnitsAboveFFFFWhereWideIs32Bit) {
    if (sizeof(wchar_t) != 4)
        GTEST_SKIP() << "wchar_t cannot hold a unit above U+FFFF here";
    // Wide units up to 0x10FFFF get the ordinary four bytes. Beyond that even the raw encoder
    // replaces, although it keeps lone surrogates: a four-byte sequence has room for 21 bits, so a
    // value such as 0x7FFFFFFF could not be carried at all.
    const WideCase cases[] = {
        {"single unit above U+FFFF is one 4-byte sequence",
         {static_cast<wchar_t>(0x1F600)},
         "\xF0\x9F\x98\x80"},
        {"first four-byte value", {static_cast<wchar_t>(0x10000)}, "\xF0\x90\x80\x80"},
        {"last scalar value", {static_cast<wchar_t>(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
        {"first unit with no UTF-8 form", {static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {"unit too wide even for the 4-byte layout",
         {static_cast<wchar_t>(0x7FFFFFFF)},
         "\xEF\xBF\xBD"},
        {"all bits set (negative when wchar_t is signed)",
         {static_cast<wchar_t>(-1)},
         "\xEF\xBF\xBD"},
    };
    for (const WideCase& c : cases)
        EXPECT_EQ(RawToUtf8(c.units), c.expected) << c.why;
}

// Where the two encoders differ, and where they must agree.
TEST(RawWToUtf8, DiffersFromTheStrictEncoderOnlyForSurrogates) {
    const std::wstring pair{wchar_t(0xD83D), wchar_t(0xDE00)};
    // The same two units, D83D DE00, take 3 + 3 bytes when each is encoded separately and 4 bytes
    // once they are joined to U+1F600.
    EXPECT_EQ(RawToUtf8(pair).size(), 6u) << "raw: two 3-byte sequences";
    EXPECT_EQ(ToUtf8(pair).size(), 4u) << "strict: one 4-byte sequence";

    // Every 16-bit unit outside the surrogates encodes the same both ways.
    std::wstring bmp;
    // Covers 65535 - 2048 = 63487 units in one text. Leaving out the surrogates removes the only
    // 16-bit units for which the two encoders may disagree.
    for (unsigned u = 1; u <= 0xFFFF; ++u)
        if (u < 0xD800 || u > 0xDFFF)
            bmp += static_cast<wchar_t>(u);
    EXPECT_TRUE(RawToUtf8(bmp) == ToUtf8(bmp));
}

// Expected units are plain numbers and not code points, because the raw decoder returns 16-bit
// values even where wchar_t is wider, and may return surrogates or 0.
struct RawUtf8Case {
    const char* why;
    std::string bytes;
    std::vector<unsigned> units;
};

// The lead byte fixes how many continuation bytes must follow. If all are there, their bits are
// joined and the low 16 kept, so U+1F600 gives F600. If one is missing, only the lead is used up,
// as a character with its own byte value, and decoding goes on at the next byte: E2 82 "A" gives
// E2, 82, 41. Overlong forms pass unchecked, so C1 81 gives (1 << 6) | 1 = 0x41.
const RawUtf8Case kRawUtf8Cases[] = {
    {"ASCII", "Az~", {'A', 'z', '~'}},
    {"two bytes (e acute)", "\xC3\xA9", {0xE9}},
    {"three bytes (euro sign)", "\xE2\x82\xAC", {0x20AC}},
    {"lead byte without its continuation: two one-byte characters", "\xC3\x41", {0xC3, 0x41}},
    {"four bytes keep the low 16 bits of U+1F600", "\xF0\x9F\x98\x80", {0xF600}},
    {"last scalar value keeps its low 16 bits", "\xF4\x8F\xBF\xBF", {0xFFFF}},
    {"encoded surrogate decodes to the surrogate unit",
     "\xED\xA0\xBD\xED\xB8\x80",
     {0xD83D, 0xDE00}},
    {"overlong form is not checked", "\xC1\x81", {0x41}},
    {"overlong NUL gives a 0 unit inside the result",
     "\xC0\x80"
     "a",
     {0x00, 'a'}},
    {"five-byte sequence", "\xF8\x80\x80\x81\x81", {0x41}},
    {"six-byte sequence", "\xFC\x80\x80\x80\x81\x82", {0x42}},
    {"widest six-byte value: 31 bits, low 16 kept", "\xFD\xBF\xBF\xBF\xBF\xBF", {0xFFFF}},
    {"lone continuation byte gives its byte value", "\x80", {0x80}},
    {"bytes FE and FF never lead: byte values", "\xFE\xFF", {0xFE, 0xFF}},
    {"sequence broken by ASCII: one character per byte",
     "\xE2\x82"
     "A",
     {0xE2, 0x82, 'A'}},
    {"sequence cut off by the end", "x\xF0\x9F\x98", {'x', 0xF0, 0x9F, 0x98}},
    {"lead byte then a valid sequence", "\xE2\xC3\xA9", {0xE2, 0xE9}},
};

std::wstring Units(const std::vector<unsigned>& units) {
    // Casts each number directly, unlike Wide, which would split values above 0xFFFF into pairs.
    std::wstring w;
    for (unsigned u : units)
        w += static_cast<wchar_t>(u);
    return w;
}

// No row expects U+FFFD for broken input: this decoder hands the bytes on as units, where
// IMOS_Utf8ToW replaces them.
TEST(RawUtf8ToW, DecodesByTheUtf8Step) {
    for (const RawUtf8Case& c : kRawUtf8Cases)
        EXPECT_EQ(RawToWide(c.bytes), Units(c.units)) << c.why;
}

TEST(RawUtf8ToW, ReadsOnlyBeforeZeroWithinLen) {
    // A sequence cut short by len or by a 0 is treated like any broken one, so five bytes of a
    // six-byte sequence come out as five units. The most negative length has a row of its own
    // because negating it or subtracting from it overflows an int.
    struct Case {
        const char* why;
        std::string bytes;
        int len;
        std::vector<unsigned> units;
    } const cases[] = {
        {"embedded 0 ends the text", std::string("ab\0cd", 5), 5, {'a', 'b'}},
        {"embedded 0 cuts a sequence", std::string("\xC3\0\xA9", 3), 3, {0xC3}},
        {"len cuts a two-byte sequence", "\xC3\xA9", 1, {0xC3}},
        {"len cuts a six-byte sequence",
         "\xFC\x80\x80\x80\x81\x82",
         5,
         {0xFC, 0x80, 0x80, 0x80, 0x81}},
        {"leading 0 gives nothing", std::string("\0ab", 3), 3, {}},
        {"len 0 gives nothing", "abc", 0, {}},
        {"negative len gives nothing", "abc", -3, {}},
        {"most negative len gives nothing", "abc", INT_MIN, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RawToWide(c.bytes, c.len), Units(c.units)) << c.why;
}

TEST(RawWToUtf8, ReadsOnlyBeforeZeroWithinLen) {
    // Cutting a pair loses nothing in the half that remains: D83D gives ED A0 BD here, the same
    // three bytes it gives when DE00 follows it.
    struct Case {
        const char* why;
        std::wstring units;
        int len;
        std::string expected;
    } const cases[] = {
        {"embedded 0 ends the text", std::wstring(L"ab\0cd", 5), 5, "ab"},
        {"len separates a surrogate pair", {0xD83D, 0xDE00}, 1, "\xED\xA0\xBD"},
        {"leading 0 gives nothing", std::wstring(L"\0ab", 3), 3, ""},
        {"len 0 gives nothing", L"abc", 0, ""},
        {"negative len gives nothing", L"abc", -1, ""},
        {"most negative len gives nothing", L"abc", INT_MIN, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RawToUtf8(c.units, c.len), c.expected) << c.why;
}

// A view whose len runs far past its text is read only up to the text's 0 element.
TEST(RawPair, HugeLenStopsAtTheTerminator) {
    // The blocks end right after their 0 element, so a read past it is out of bounds. A result
    // size worked out from len would also go wrong, as INT_MAX units at several bytes each do not
    // fit an int. The text "a" and U+00E9 is two units and three bytes.
    std::vector<char> narrow = {'a', '\xC3', '\xA9', '\0'};
    std::vector<wchar_t> wide = {L'a', wchar_t(0xE9), L'\0'};
    IMSTR<wchar_t> w;
    IMSTR<char> n;
    EXPECT_EQ(IMOS_RawUtf8ToW(w, IMPTR<char>(narrow.data(), INT_MAX)), 2);
    EXPECT_EQ(IMOS_RawWToUtf8(n, IMPTR<wchar_t>(wide.data(), INT_MAX)), 3);
    EXPECT_EQ(std::string(n.m_data, 3), "a\xC3\xA9");
}

// The raw pair carries every 16-bit unit but 0 through UTF-8 and back unchanged, lone surrogates
// included: the property that makes it fit for text that must pass through.
TEST(RawPair, RoundTripsEvery16BitUnit) {
    std::wstring all;
    // In ascending order DBFF stands directly before DC00, which forms a valid pair. The encoder
    // must still write it as two three-byte sequences for both units to come back.
    for (unsigned u = 1; u <= 0xFFFF; ++u)
        all += static_cast<wchar_t>(u);
    EXPECT_TRUE(RawToWide(RawToUtf8(all)) == all);
    // Lone surrogates in every arrangement next to each other and to ASCII.
    const std::wstring mixed{wchar_t(0xDC00), wchar_t(0xD800), L'x',
                             wchar_t(0xDBFF), wchar_t(0xDBFF), wchar_t(0xDFFF)};
    // The last two units, DBFF DFFF, are a proper pair and the others are out of order or alone;
    // all six must come back as six separate units.
    EXPECT_EQ(RawToWide(RawToUtf8(mixed)), mixed);
}

TEST(RawPair, HolderIsFreedFirstAndEmptyForNoInput) {
    IMSTR<wchar_t> wide;
    ASSERT_EQ(wide.Alloc(3), 1);
    // The raw functions follow the same rules as the strict ones: the old contents go first, and a
    // null pointer counts as no input even with len 5.
    EXPECT_EQ(IMOS_RawUtf8ToW(wide, IMPTR<char>(nullptr, 5)), 0);
    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);

    IMSTR<char> narrow;
    ASSERT_EQ(narrow.Alloc(3), 1);
    EXPECT_EQ(IMOS_RawWToUtf8(narrow, IMPTR<wchar_t>()), 0);
    EXPECT_EQ(narrow.m_data, nullptr);
    EXPECT_EQ(narrow.m_len, 0);
}

TEST(RawPair, AllocationFailureLeavesTheHolderEmpty) {
    char text[] = "text";
    wchar_t wtext[] = L"text";
    IMSTR<wchar_t> wide;
    IMSTR<char> narrow;
    ASSERT_EQ(wide.Alloc(3), 1);
    ASSERT_EQ(narrow.Alloc(3), 1);

    // The failure is set again for each direction, so that neither call depends on how many
    // allocations the other one tried.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_RawUtf8ToW(wide, IMPTR<char>(text, 4)), 0);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_RawWToUtf8(narrow, IMPTR<wchar_t>(wtext, 4)), 0);
    IMOS_FailAllocAfter(-1);

    // Both holders had three elements before the calls. A failed conversion must return 0 and also
    // leave no trace of that old block.
    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);
    EXPECT_EQ(narrow.m_data, nullptr);
    EXPECT_EQ(narrow.m_len, 0);
}

// A non-ASCII unit at every offset around the eight-unit ASCII blocks, in both directions.
TEST(RawPair, NonAsciiAtEveryOffsetOfTheAsciiFastPath) {
    for (size_t at = 0; at <= 33; ++at) {
        // Units of two, three and three bytes. The last is a lone surrogate, so the place where
        // the fast path ends is also tried with a unit that the strict pair would replace.
        for (unsigned u : {0xE9u, 0x20ACu, 0xD83Du}) {
            std::wstring units(40, L'a');
            units.insert(at, 1, static_cast<wchar_t>(u));
            std::string utf8(40, 'a');
            // Only ASCII stands before the insertion point, so the offset in bytes equals the
            // offset in units. The inserted bytes come from the encoder itself; what this adds is
            // that the surrounding ASCII must not change them.
            utf8.insert(at, RawToUtf8(std::wstring(1, static_cast<wchar_t>(u))));
            EXPECT_EQ(RawToUtf8(units), utf8) << "offset " << at << " unit " << u;
            EXPECT_EQ(RawToWide(utf8), units) << "offset " << at << " unit " << u;
        }
    }
}

// ---- The UTF-8 detector

// The text is copied into a block of exactly its bytes and the terminator, so that a scan past
// the terminator shows up under AddressSanitizer.
int IsUtf8(const std::string& text) {
    // The detector takes no length, so the terminator added here is the only thing that tells it
    // where to stop.
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\0');
    return IMOS_IsUtf8(block.data());
}

TEST(IsUtf8, JudgesByTheFirstLongSequence) {
    // A complete sequence of three or more bytes decides for 1. Any other high byte is taken
    // together with the byte after it as a legacy pair, so a valid two-byte sequence proves
    // nothing. In 81 E2 82 AC the 81 takes E2, then 82 takes AC, and the answer is 0; in 81 40 E2
    // 82 AC the pair ends before E2 and the answer is 1.
    struct Case {
        const char* why;
        std::string text;
        int expected;
    } const cases[] = {
        {"empty text", "", 0},
        {"pure ASCII", "plain text", 0},
        {"three bytes (euro sign)", "\xE2\x82\xAC", 1},
        {"two bytes (e acute) alone", "\xC3\xA9", 0},
        {"only two-byte sequences", "\xC3\xA9\xC3\xA8\xD0\x96", 0},
        {"two-byte sequence, then a three-byte one",
         "a\xC3\xA9"
         "b\xE2\x82\xAC",
         1},
        {"four bytes", "\xF0\x9F\x98\x80", 1},
        {"five-byte lead with its continuations counts", "\xF8\x88\x80\x80\x80", 1},
        {"overlong three-byte form counts (step rule only)", "\xE0\x80\x80", 1},
        {"legacy double-byte pair", "\xB0\xA1\xB0\xA2", 0},
        {"legacy lead byte swallows the next byte, hiding a sequence", "\x81\xE2\x82\xAC", 0},
        {"legacy pair, then a sequence", "\x81\x40\xE2\x82\xAC", 1},
        {"three-byte sequence cut off by the terminator", "ab\xE2\x82", 0},
        {"lone lead byte at the end: its pair would pass the end", "ab\xE2", 0},
        {"lone continuation byte at the end", "ab\x80", 0},
        {"sequence after ASCII longer than a fast-path block", "0123456789abcdefghij\xE2\x82\xAC",
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUtf8(c.text), c.expected) << c.why;
    EXPECT_EQ(IMOS_IsUtf8(nullptr), 0) << "null";
}

// ---- Interning

// Texts unique to this test program, so that a cache entry is known to be new.
std::string Unique(const char* tag) {
    // The counter has no lock, so calls to Unique must not overlap; FailLoop calls it from another
    // thread but waits for that thread at once. Since the counter keeps running, repeating the
    // tests in one process still yields new texts.
    static int counter = 0;
    return std::string("imos_utf8_test/") + tag + "/" + std::to_string(++counter);
}
std::wstring UniqueW(const char* tag) {
    const std::string s = Unique(tag);
    // Widens byte by byte, which is correct only while the tag is ASCII.
    return std::wstring(s.begin(), s.end());
}

void ExpectStaticEmpty(IMPTR<char> v, const char* why) {
    // Compares the pointer itself: callers must get the shared static text, not just some empty
    // string.
    EXPECT_EQ(v.m_data, IM_GetNullStr()) << why;
    EXPECT_EQ(v.m_len, 0) << why;
}

TEST(MakeUtf8, NullAndEmptyGiveTheStaticEmptyView) {
    // The casts choose between the narrow and the wide overload, which a bare nullptr would leave
    // ambiguous.
    ExpectStaticEmpty(IMOS_MakeUtf8(static_cast<const char*>(nullptr)), "null text");
    ExpectStaticEmpty(IMOS_MakeUtf8(""), "empty text");
    ExpectStaticEmpty(IMOS_MakeUtf8(static_cast<const wchar_t*>(nullptr)), "null wide text");
    ExpectStaticEmpty(IMOS_MakeUtf8(L""), "empty wide text");
}

TEST(MakeUtf8, EqualTextsShareOneStoredCopy) {
    const std::string text = Unique("narrow") + "\xC3\xA9";
    // A writable copy, because the test later overwrites it, terminator included. An entry that
    // had kept the caller's pointer would then no longer match the text.
    std::vector<char> first(text.begin(), text.end());
    first.push_back('\0');
    const IMPTR<char> a = IMOS_MakeUtf8(first.data());
    ASSERT_EQ(a.m_len, static_cast<int>(text.size()));
    EXPECT_NE(a.m_data, first.data()) << "a copy, not the caller's text";
    EXPECT_EQ(std::string(a.m_data, static_cast<size_t>(a.m_len)), text);
    EXPECT_EQ(a.m_data[a.m_len], '\0') << "stored copy not terminated";

    // The copy outlives the caller's text, and an equal text from elsewhere finds it.
    std::fill(first.begin(), first.end(), 'x');
    // A separate string at another address, so the entry can be found only by comparing contents.
    const std::string again = text;
    const IMPTR<char> b = IMOS_MakeUtf8(again.c_str());
    EXPECT_EQ(b.m_data, a.m_data);
    EXPECT_EQ(b.m_len, a.m_len);
    EXPECT_EQ(std::string(a.m_data, static_cast<size_t>(a.m_len)), text);
}

TEST(MakeUtf8, DistinctTextsAreDistinctEntries) {
    // The last two texts differ in a byte that is negative where char is signed, so signed and
    // unsigned comparison order them differently; whichever is used must be used throughout. A
    // lone C3 is also not valid UTF-8, and the narrow form must still store it unchanged.
    const std::string base = Unique("distinct");
    // Neighbours in the order: prefixes, one byte apart, a high byte against ASCII.
    const std::string texts[] = {base,        base + "a",    base + "b",
                                 base + "ab", base + "\xC3", base + "\x7F"};
    std::vector<IMPTR<char>> views;
    for (const std::string& t : texts)
        views.push_back(IMOS_MakeUtf8(t.c_str()));
    // All six texts are stored before the first check, which also shows that later entries don't
    // move or overwrite earlier ones.
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(std::string(views[i].m_data, static_cast<size_t>(views[i].m_len)), texts[i]) << i;
        for (size_t j = i + 1; j < views.size(); ++j)
            EXPECT_NE(views[i].m_data, views[j].m_data) << i << " and " << j;
        EXPECT_EQ(IMOS_MakeUtf8(texts[i].c_str()).m_data, views[i].m_data) << "found again: " << i;
    }
}

TEST(MakeUtf8, WideTextGivesItsStoredUtf8Form) {
    struct Case {
        const char* why;
        std::wstring suffix;
        std::string expected;
    } const cases[] = {
        {"ASCII", L"abc", "abc"},
        {"two and three bytes", {0xE9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone surrogate becomes U+FFFD", {0xD83D}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Each row gets a new base, so its first call has to create the entry and the second call
        // has to find it.
        const std::string base = Unique("wide");
        const std::wstring text = std::wstring(base.begin(), base.end()) + c.suffix;
        const IMPTR<char> a = IMOS_MakeUtf8(text.c_str());
        // The wide text goes through the strict rules, not the raw ones: a pair becomes four bytes
        // and a lone surrogate becomes EF BF BD.
        EXPECT_EQ(std::string(a.m_data, static_cast<size_t>(a.m_len)), base + c.expected) << c.why;
        EXPECT_EQ(a.m_data[a.m_len], '\0') << c.why;
        // Another buffer with the same units, so that the second lookup can't succeed by pointer
        // alone.
        const std::wstring copy = text;
        EXPECT_EQ(IMOS_MakeUtf8(copy.c_str()).m_data, a.m_data) << c.why << ": found again";
    }
}

TEST(MakeUtf8, WideTextsWithTheSameUtf8FormAreSeparateKeys) {
    if (sizeof(wchar_t) != 4)
        GTEST_SKIP() << "needs a single unit above U+FFFF";
    // The entry is looked up by its wide units and not by the bytes they turn into. One unit 1F600
    // and the pair D83D DE00 give the same UTF-8 text but are different keys, and each must lead
    // back to its own answer. Whether the two answers share a pointer is left open.
    const std::wstring base = UniqueW("samebytes");
    const std::wstring single = base + wchar_t(0x1F600);
    const std::wstring pair = base + wchar_t(0xD83D) + wchar_t(0xDE00);
    const IMPTR<char> a = IMOS_MakeUtf8(single.c_str());
    const IMPTR<char> b = IMOS_MakeUtf8(pair.c_str());
    EXPECT_EQ(std::string(a.m_data, static_cast<size_t>(a.m_len)),
              std::string(b.m_data, static_cast<size_t>(b.m_len)));
    EXPECT_EQ(IMOS_MakeUtf8(single.c_str()).m_data, a.m_data);
    EXPECT_EQ(IMOS_MakeUtf8(pair.c_str()).m_data, b.m_data);
}

TEST(MakeUtf8, ThreadsInterningTheSameTextsAgree) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 200;
    const std::string base = Unique("threads");
    std::vector<std::string> texts;
    std::vector<std::wstring> wtexts;
    for (int i = 0; i < kTexts; ++i) {
        texts.push_back(base + "/" + std::to_string(i));
        wtexts.emplace_back(texts.back().begin(), texts.back().end());
    }
    // seen[t][2 * i] and seen[t][2 * i + 1]: the narrow and wide answers thread t got for text i.
    std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(2 * kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. Each thread writes only to its own seen[t], so the results need no lock.
        threads.emplace_back([&, t] {
            // Each thread walks the texts in its own order (7 and kTexts are coprime).
            for (int k = 0; k < kTexts; ++k) {
                // Thread 0 goes 0, 7, 14 and so on, and thread 1 starts at 31. The different
                // orders make threads meet both at new texts and at texts another thread has just
                // stored.
                const int i = (k * 7 + t * 31) % kTexts;
                seen[t][2 * i] = IMOS_MakeUtf8(texts[i].c_str()).m_data;
                seen[t][2 * i + 1] = IMOS_MakeUtf8(wtexts[i].c_str()).m_data;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int i = 0; i < kTexts; ++i) {
        // Asked again after all threads have finished: this is the entry that stayed in the cache,
        // and each thread must have been given the same pointer even if it took part in a race to
        // store the text.
        const char* narrow = IMOS_MakeUtf8(texts[i].c_str()).m_data;
        const char* wide = IMOS_MakeUtf8(wtexts[i].c_str()).m_data;
        EXPECT_EQ(std::string(narrow), texts[i]);
        EXPECT_EQ(std::string(wide), texts[i]);
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(seen[t][2 * i], narrow) << "text " << i << " thread " << t;
            EXPECT_EQ(seen[t][2 * i + 1], wide) << "text " << i << " thread " << t;
        }
    }
}

// Fails allocation 1, 2, ... of a first interning until it succeeds. A failed text block answers
// the static empty view, a failed cache node throws std::bad_alloc; either way nothing is stored,
// the lock is free again (another thread gets through) and the next attempt starts afresh.
template <class Char>
void FailLoop(const std::basic_string<Char>& text) {
    int emptyAnswers = 0;
    int throws = 0;
    IMPTR<char> stored;
    for (int n = 0; n < 10 && stored.IsEmpty(); ++n) {
        // Lets n allocations succeed and fails the next, so each round gets one allocation further
        // than the one before. Ten rounds are a limit in case the call never succeeds.
        IMOS_FailAllocAfter(n);
        try {
            const IMPTR<char> v = IMOS_MakeUtf8(text.c_str());
            IMOS_FailAllocAfter(-1);
            // An empty view means the text block could not be had. The text itself is not empty,
            // so this can't be confused with a normal answer.
            if (v.IsEmpty()) {
                ExpectStaticEmpty(v, "failed text block");
                ++emptyAnswers;
            } else {
                stored = v;
            }
        } catch (const std::bad_alloc&) {
            // Switched off first, since the check below needs to allocate for a thread and for a
            // new entry.
            IMOS_FailAllocAfter(-1);
            ++throws;
            // A second thread is needed because the first might be let through a lock it still
            // holds. If the exception had left the lock taken, the join would wait forever instead
            // of reporting a failure.
            std::thread other(
                [] { EXPECT_FALSE(IMOS_MakeUtf8(Unique("other").c_str()).IsEmpty()); });
            other.join();
        }
    }
    ASSERT_FALSE(stored.IsEmpty()) << "never succeeded";
    // Both kinds of failure must have been met; otherwise the loop would have succeeded without
    // trying one of the two paths.
    EXPECT_GE(emptyAnswers, 1);
    EXPECT_GE(throws, 1);
    // Stored once: found again without any allocation.
    IMOS_FailAllocAfter(0);
    // With no allocation allowed, only a lookup that finds the entry first can answer. For wide
    // text this also means that the key is compared before any conversion to UTF-8 takes place.
    const IMPTR<char> again = IMOS_MakeUtf8(text.c_str());
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(again.m_data, stored.m_data);
}

TEST(MakeUtf8, AllocationFailuresStoreNothing) {
    // Run once for each overload, since narrow and wide texts are interned through different calls
    // and each must recover from both failures.
    FailLoop(Unique("fail"));
    FailLoop(UniqueW("fail"));
}

}  // namespace
