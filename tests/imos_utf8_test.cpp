// UTF-8 <-> wide conversion: well-formed text, replacement of ill-formed pieces, view bounds and
// the holder contract.
#include "imos/imos_utf8.h"

#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Code points in the platform's wide encoding.
std::wstring Wide(const std::u32string& cps) {
    std::wstring w;
    for (char32_t cp : cps) {
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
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
    std::string s;
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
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
    EXPECT_EQ(result, out.m_len);
    if (out.m_len == 0) {
        EXPECT_EQ(out.m_data, nullptr);
    } else {
        ASSERT_NE(out.m_data, nullptr);
        EXPECT_EQ(out.m_data[out.m_len], T(0)) << "result not terminated";
    }
}

// Converts a view of len elements over text held in a block of exactly text.size() elements (no
// terminator), so that a read past the block shows up under AddressSanitizer.
std::wstring ToWide(const std::string& text, int len) {
    std::vector<char> block(text.begin(), text.end());
    IMSTR<wchar_t> out;
    const int result = IMOS_Utf8ToW(out, IMPTR<char>(block.data(), len));
    ExpectHolderShape(out, result);
    return out.m_data ? std::wstring(out.m_data, static_cast<size_t>(out.m_len)) : std::wstring();
}
std::wstring ToWide(const std::string& text) { return ToWide(text, static_cast<int>(text.size())); }

std::string ToUtf8(const std::wstring& text, int len) {
    std::vector<wchar_t> block(text.begin(), text.end());
    IMSTR<char> out;
    const int result = IMOS_WToUtf8(out, IMPTR<wchar_t>(block.data(), len));
    ExpectHolderShape(out, result);
    return out.m_data ? std::string(out.m_data, static_cast<size_t>(out.m_len)) : std::string();
}
std::string ToUtf8(const std::wstring& text) { return ToUtf8(text, static_cast<int>(text.size())); }

constexpr char32_t R = 0xFFFD;

struct Utf8Case {
    const char* why;
    std::string bytes;
    std::u32string expected;
};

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
    {"mixed text", "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d", {'a', 0xE9, 'b', 0x20AC, 'c', 0x1F600, 'd'}},
    {"lone continuation byte", "\x80", {R}},
    {"two continuation bytes are two pieces", "\x80\xBF", {R, R}},
    {"byte FF never starts a sequence", "\xFF", {R}},
    {"byte F5 never starts a sequence", "\xF5\x80\x80\x80", {R, R, R, R}},
    {"lead byte followed by ASCII", "\xC3" "A", {R, 'A'}},
    {"overlong two-byte NUL", "\xC0\x80", {R, R}},
    {"overlong two-byte with C1", "\xC1\xBF", {R, R}},
    {"overlong three-byte form", "\xE0\x80\x80", {R, R, R}},
    {"overlong four-byte form", "\xF0\x80\x80\x80", {R, R, R, R}},
    {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}},
    {"encoded low surrogate", "\xED\xBF\xBF", {R, R, R}},
    {"value above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"three-byte sequence broken after two bytes is one piece", "\xE2\x82" "A", {R, 'A'}},
    {"four-byte sequence broken after three bytes is one piece", "\xF0\x9F\x98" "A", {R, 'A'}},
    {"truncated three-byte sequence at the end", "x\xE2\x82", {'x', R}},
    {"truncated four-byte sequence at the end", "x\xF0\x9F\x98", {'x', R}},
    {"lead byte then a new lead byte", "\xE2\xC3\xA9", {R, 0xE9}},
};

TEST(Utf8ToW, ConvertsAndReplaces) {
    for (const Utf8Case& c : kUtf8Cases)
        EXPECT_EQ(ToWide(c.bytes), Wide(c.expected)) << c.why;
}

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
    {"lone high surrogate before ASCII", {0xD83D, 'A'}, "\xEF\xBF\xBD" "A"},
    {"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
    {"pair in the wrong order", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"two high surrogates then a low one", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
};

TEST(WToUtf8, ConvertsAndReplaces) {
    for (const WideCase& c : kWideCases)
        EXPECT_EQ(ToUtf8(c.units), c.expected) << c.why;
}

TEST(WToUtf8, SingleUnitsAboveFFFFWhereWideIs32Bit) {
    if (sizeof(wchar_t) != 4)
        GTEST_SKIP() << "wchar_t cannot hold a unit above U+FFFF here";
    const WideCase cases[] = {
        {"single unit above U+FFFF", {static_cast<wchar_t>(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"first four-byte value", {static_cast<wchar_t>(0x10000)}, "\xF0\x90\x80\x80"},
        {"last scalar value", {static_cast<wchar_t>(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
        {"first value above U+10FFFF", {static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {"all bits set (negative when wchar_t is signed)", {static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD"},
        {"single unit and pair give the same bytes", {static_cast<wchar_t>(0x1F600), 0xD83D, 0xDE00},
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    };
    for (const WideCase& c : cases)
        EXPECT_EQ(ToUtf8(c.units), c.expected) << c.why;
}

// Input bounds: only the elements before the first 0 within len are read.
TEST(Utf8ToW, ReadsOnlyBeforeZeroWithinLen) {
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
    ASSERT_EQ(wide.Alloc(3), 1);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>()), 0);
    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);

    char text[] = "xy";
    ASSERT_EQ(wide.Alloc(7), 1);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>(text, 2)), 2);
    EXPECT_EQ(std::wstring(wide.m_data, 2), L"xy");

    IMSTR<char> narrow;
    ASSERT_EQ(narrow.Alloc(3), 1);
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

    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_Utf8ToW(wide, IMPTR<char>(text, 4)), 0);
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(IMOS_WToUtf8(narrow, IMPTR<wchar_t>(wtext, 4)), 0);
    IMOS_FailAllocAfter(-1);

    EXPECT_EQ(wide.m_data, nullptr);
    EXPECT_EQ(wide.m_len, 0);
    EXPECT_EQ(narrow.m_data, nullptr);
    EXPECT_EQ(narrow.m_len, 0);
}

// A non-ASCII character at every offset around the eight-byte ASCII blocks: the fast path must
// hand over to the full decoder at the right place, in both directions.
TEST(Utf8RoundTrip, NonAsciiAtEveryOffsetOfTheAsciiFastPath) {
    for (size_t at = 0; at <= 33; ++at) {
        for (char32_t cp : {char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
            std::u32string cps(40, U'a');
            cps.insert(at, 1, cp);
            const std::string utf8 = ReferenceUtf8(cps);
            EXPECT_EQ(ToWide(utf8), Wide(cps)) << "offset " << at << " code point " << cp;
            EXPECT_EQ(ToUtf8(Wide(cps)), utf8) << "offset " << at << " code point " << cp;
        }
    }
}

// Every scalar value, in one text, matches an independent encoder both ways.
TEST(Utf8RoundTrip, EveryScalarValue) {
    std::u32string cps;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            cps += cp;
    const std::string utf8 = ReferenceUtf8(cps);
    const std::wstring wide = Wide(cps);
    EXPECT_TRUE(ToUtf8(wide) == utf8);
    EXPECT_TRUE(ToWide(utf8) == wide);
}

}  // namespace
