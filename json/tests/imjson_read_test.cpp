// The reader: the kind each JSON value becomes, the options, and every error's place and
// message, including bad input (deep nesting, huge numbers, long strings, truncated text).
#include "json_support.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using imjsontest::DataPath;
using imjsontest::Read;
using imjsontest::ReadBytes;
using imjsontest::Write;

// The error of reading text (which must fail).
ImJsonError ReadError(const std::string& text, const ImJsonReadOptions* options = nullptr) {
    ImJsonError error;
    CImObj v = ImJson_Read(text.data(), text.size(), options, &error);
    // A non-fatal check: when the text is accepted, the caller still gets error and goes on
    // comparing its fields. The text is cut to 80 bytes because some callers pass a million.
    EXPECT_TRUE(v.IsNull()) << "accepted: " << text.substr(0, 80);
    return error;
}

// One row of the number table. The type is compared for each row, but ext only where type is
// IMOBJ_OBJ, so the IMOBJEXT_NONE of the plain integer rows is not checked.
struct NumberCase {
    const char* text;
    IMOBJTYPE type;
    IMOBJEXT ext;
    double value;  // the value read through GetDouble
    const char* why;
};

// The rows sit on both sides of each limit where the kind changes: 2147483647 is an INT,
// 2147483648 a UINT, 4294967296 an INT64 object, and 9223372036854775808 a Double.
const NumberCase kNumbers[] = {
    {"0", IMOBJ_INT, IMOBJEXT_NONE, 0, "zero"},
    {"-0", IMOBJ_INT, IMOBJEXT_NONE, 0, "an integer minus zero is the integer 0"},
    {"2147483647", IMOBJ_INT, IMOBJEXT_NONE, 2147483647.0, "largest 32-bit signed"},
    {"-2147483648", IMOBJ_INT, IMOBJEXT_NONE, -2147483648.0, "smallest 32-bit signed"},
    {"2147483648", IMOBJ_UINT, IMOBJEXT_NONE, 2147483648.0, "just past 32-bit signed"},
    {"4294967295", IMOBJ_UINT, IMOBJEXT_NONE, 4294967295.0, "largest 32-bit unsigned"},
    {"4294967296", IMOBJ_OBJ, IMOBJEXT_INT64, 4294967296.0, "just past 32-bit unsigned"},
    {"-2147483649", IMOBJ_OBJ, IMOBJEXT_INT64, -2147483649.0, "just below 32-bit signed"},
    {"9223372036854775807", IMOBJ_OBJ, IMOBJEXT_INT64, 9223372036854775807.0, "largest int64"},
    {"-9223372036854775808", IMOBJ_OBJ, IMOBJEXT_INT64, -9223372036854775808.0, "smallest int64"},
    {"9223372036854775808", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 9223372036854775808.0, "2^63: a Double"},
    {"18446744073709551615", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 18446744073709551615.0, "2^64 - 1"},
    {"-9223372036854775809", IMOBJ_OBJ, IMOBJEXT_DOUBLE, -9223372036854775809.0, "below int64"},
    {"123456789012345678901234567890", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 1.2345678901234568e29, "wide"},
    {"0.1", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 0.1, "a fraction"},
    {"-0.0", IMOBJ_OBJ, IMOBJEXT_DOUBLE, -0.0, "minus zero as a Double"},
    {"1E2", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 100.0, "an exponent makes a Double"},
    {"1.0", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 1.0, "an integral fraction is still a Double"},
    {"2.2250738585072011e-308", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 2.2250738585072011e-308, "subnormal edge"},
    {"9007199254740993", IMOBJ_OBJ, IMOBJEXT_INT64, 9007199254740992.0, "2^53 + 1 stays exact"},
    {"1e-400", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 0.0, "underflow reads as 0"},
    {"1.7976931348623157e308", IMOBJ_OBJ, IMOBJEXT_DOUBLE, 1.7976931348623157e308, "max double"},
};

TEST(JsonRead, NumbersBecomeTheKindTheirRangeNeeds) {
    for (const NumberCase& c : kNumbers) {
        CImObj v = Read(c.text);
        EXPECT_EQ(v.GetType(), c.type) << c.text << ": " << c.why;
        if (c.type == IMOBJ_OBJ) {
            EXPECT_EQ(v.GetExtType(), c.ext) << c.text << ": " << c.why;
        }
        double d = v.GetDouble();
        // Compared bit for bit because == takes 0.0 and -0.0 as equal. The row "-0" must give plus
        // zero, as it is read as an integer, while "-0.0" must keep its sign bit.
        EXPECT_EQ(std::memcmp(&d, &c.value, sizeof d), 0) << c.text << ": " << d << ", " << c.why;
    }
    // The table cannot show that 2^53 + 1 is exact, since GetDouble rounds it to 9007199254740992.
    // Only the integer getter tells the two apart.
    EXPECT_EQ(Read("9007199254740993").GetInt64(), 9007199254740993LL);
    EXPECT_EQ(Read("-9223372036854775808").GetInt64(), INT64_MIN);
    EXPECT_EQ(Read("4294967295").GetUint(), 4294967295u);
    // The value underflows to zero, and signbit shows that the minus sign survives it.
    EXPECT_TRUE(std::signbit(Read("-1e-400").GetDouble()));
}

TEST(JsonRead, LiteralsAreTheSharedInstances) {
    CImObj v = Read("[true, false, null]");
    CImObT<IImSet> items(v);
    // Fatal, so that the GetAt calls below stay within the array.
    ASSERT_EQ(items->GetCount(), 3);
    EXPECT_EQ(items->GetAt(0).GetExtType(), IMOBJEXT_BOOL);
    EXPECT_TRUE(items->GetAt(0).IsEqual(ImObj_True()));
    EXPECT_TRUE(items->GetAt(1).IsEqual(ImObj_False()));
    EXPECT_TRUE(items->GetAt(2).IsEqual(ImObj_Null()));
    // IsNull is true for an empty handle, which is what a failed read returns. A JSON null is a
    // real object, so the two can be told apart.
    EXPECT_EQ(items->GetAt(2).IsNull(), 0) << "the null value is stored, not a hole";
    EXPECT_TRUE(bool(Read("{\"flag\": true}")["flag"]));
    EXPECT_FALSE(bool(Read("{\"flag\": false}")["flag"]));
}

TEST(JsonRead, ObjectsKeepTheirOrderAndTheLastDuplicateWins) {
    // More keys than a first slab, written in an order no sort gives.
    std::string text = "{";
    // 17 and 40 share no factor, so i * 17 % 40 takes each value from 0 to 39 once: k0, k17, k34,
    // k11 and so on. That makes 40 distinct keys.
    for (int i = 0; i < 40; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string((i * 17) % 40) + "\":" + std::to_string(i);
    // k17 was already written at i = 1. The repeat must replace its value yet leave the count at
    // 40 and the key in second place.
    text += ",\"k17\":\"again\"}";
    CImObj v = Read(text);
    ASSERT_EQ(v.GetExtType(), IMOBJEXT_DICT);
    CImObT<IImMap> map(v);
    EXPECT_EQ(map->GetCount(), 40);
    // i counts along with the iterator and recomputes the key written at that position. The count
    // check above is what ensures that no key is left out at the end.
    int i = 0;
    for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next(), ++i)
        EXPECT_EQ(std::string(it->GetKey().GetStr().m_data), "k" + std::to_string((i * 17) % 40));
    EXPECT_STREQ(map->Get(CImObj("k17")).GetStr().m_data, "again") << "the last value wins";
    EXPECT_EQ(Write(Read("{\"b\":1,\"a\":2,\"b\":3}")), "{\"b\":3,\"a\":2}") << "in its first place";

    EXPECT_EQ(Write(Read("{\"\":0,\"a\":1}")), "{\"a\":1}") << "maps keep no empty key";
    EXPECT_EQ(Write(Read("{\"a\\u0000b\":1}")), "{\"a\":1}") << "a key ends at its 0";

    // With stringKeyedMaps the object becomes an SMAP, which is written in key order and not in
    // the order of the text.
    ImJsonReadOptions sorted;
    sorted.stringKeyedMaps = 1;
    CImObj s = Read("{\"b\":1,\"a\":2}", &sorted);
    EXPECT_EQ(s.GetExtType(), IMOBJEXT_SMAP);
    EXPECT_EQ(Write(s), "{\"a\":2,\"b\":1}");
}

TEST(JsonRead, ArraysPastTheirGrowthAndStrings) {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i)
        text += (i ? "," : "") + std::to_string(i);
    CImObT<IImSet> items(Read(text + "]"));
    ASSERT_EQ(items->GetCount(), 1000);
    EXPECT_EQ(items->GetAt(999).GetInt(), 999);
    EXPECT_EQ(Read("[]").GetExtType(), IMOBJEXT_SET);
    EXPECT_STREQ(Read("\"a\\u00e9\\ud83d\\ude00\\n\\\"\"").GetStr().m_data, "a\xC3\xA9\xF0\x9F\x98\x80\n\"");
    EXPECT_EQ(Read("\"\"").IsEmptyStr(), 1);
}

TEST(JsonRead, AZeroCharacterMakesAByteBufferOrAStrictError) {
    CImObj v = Read("\"a\\u0000b\"");
    ASSERT_EQ(v.GetExtType(), IMOBJEXT_BUF);
    CImObT<IImBuf> buf(v);
    ASSERT_EQ(buf->GetSize(), 3);
    // The size is given because a C string comparison would stop at the 0 and miss the b.
    EXPECT_EQ(std::memcmp(buf->GetData(), "a\0b", 3), 0);
    ImJsonReadOptions strict;
    strict.strict = 1;
    EXPECT_STREQ(ReadError("[\"a\\u0000b\"]", &strict).message, "a string holds \\u0000");
}

// A text that the default options accept and strict refuses, with the byte offset and message of
// the refusal.
struct StrictCase {
    const char* text;
    size_t offset;
    const char* message;
};

TEST(JsonRead, StrictOptionRefusesWhatTheDefaultsAccept) {
    const StrictCase cases[] = {
        {"{\"a\":1,\"a\":2}", 7, "duplicate key \"a\""},
        {"[9223372036854775808]", 1, "integer outside the 64-bit signed range"},
        {"[-9223372036854775809]", 1, "integer outside the 64-bit signed range"},
        {"{\"a\\u0000\":1}", 1, "a key holds \\u0000"},
    };
    ImJsonReadOptions strict;
    strict.strict = 1;
    for (const StrictCase& c : cases) {
        EXPECT_TRUE(Read(c.text).IsNotNull()) << c.text;
        ImJsonError error = ReadError(c.text, &strict);
        EXPECT_STREQ(error.message, c.message) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
    }
    EXPECT_EQ(Read("9223372036854775807", &strict).GetInt64(), INT64_MAX) << "still in range";
}

// The offset counts bytes from 0, while line and column count from 1.
struct ErrorCase {
    const char* text;
    size_t offset;
    int line, column;
    const char* message;
};

TEST(JsonRead, ErrorsGiveOffsetLineColumnAndMessage) {
    const ErrorCase cases[] = {
        {"", 0, 1, 1, "no value"},
        {"   ", 3, 1, 4, "no value"},
        {"[1,\n 2,\n x]", 9, 3, 2, "unexpected character"},
        {"{\"a\": 01}", 6, 1, 7, "invalid number"},
        {"[1.]", 1, 1, 2, "invalid number"},
        {"[tru]", 1, 1, 2, "invalid literal (expected true)"},
        {"1 2", 2, 1, 3, "content after the document"},
        {"[1]]", 3, 1, 4, "content after the document"},
        {"{\"a\":1}\n\n  x", 11, 3, 3, "content after the document"},
        {"[1e400]", 1, 1, 2, "number too large for a double"},
        {"[\"a\xff\"]", 3, 1, 4, "invalid UTF-8"},
        {"\n\n[\"\xc0\xaf\"]", 4, 3, 3, "invalid UTF-8"},
    };
    for (const ErrorCase& c : cases) {
        ImJsonError error = ReadError(c.text);
        EXPECT_STREQ(error.message, c.message) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.column, c.column) << c.text;
    }
}

TEST(JsonRead, InvalidUtf8IsReplacedOnRequest) {
    ImJsonReadOptions repair;
    repair.replaceInvalidUtf8 = 1;
    // The literals are split before the b because a hex escape takes in every hex digit that
    // follows, and b is one.
    EXPECT_STREQ(Read("[\"a\xff" "b\"]", &repair)[0].GetStr().m_data, "a\xEF\xBF\xBD" "b");
    EXPECT_STREQ(Read("\"\xed\xa0\x80\"", &repair).GetStr().m_data,
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "an encoded surrogate, byte by byte";
}

TEST(JsonRead, DepthLimitIsAnErrorAtTheFirstLevelTooDeep) {
    // Brackets nested depth levels deep, with nothing inside the innermost pair.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(Read(nested(512)).IsNotNull());
    ImJsonError error = ReadError(nested(513));
    EXPECT_STREQ(error.message, "nesting deeper than 512 levels");
    // The first 512 brackets are bytes 0 to 511, so the one that goes too deep is byte 512.
    EXPECT_EQ(error.offset, 512u);
    ImJsonReadOptions shallow;
    shallow.maxDepth = 3;
    // Maps and arrays count alike: map, array, map makes 3 levels. The next text puts an array
    // inside the inner map, which makes 4.
    EXPECT_TRUE(Read("{\"a\":[{}]}", &shallow).IsNotNull());
    EXPECT_STREQ(ReadError("{\"a\":[{\"b\":[]}]}", &shallow).message, "nesting deeper than 3 levels");
    ImJsonReadOptions deep;
    deep.maxDepth = 1 << 30;  // lowered to IMJSON_DEPTH_LIMIT
    EXPECT_TRUE(Read(nested(IMJSON_DEPTH_LIMIT), &deep).IsNotNull());
    EXPECT_STREQ(ReadError(nested(IMJSON_DEPTH_LIMIT + 1), &deep).message,
                 "nesting deeper than 1024 levels");
}

TEST(JsonReadBadInput, AMillionBracketsFailCleanly) {
    const size_t n = 1000000;
    EXPECT_STREQ(ReadError(std::string(n, '[') + std::string(n, ']')).message,
                 "nesting deeper than 512 levels");
    // Nothing is closed here, yet the depth is what gets reported: the limit is met at the 513th
    // bracket, long before the text runs out.
    EXPECT_STREQ(ReadError(std::string(n, '[')).message, "nesting deeper than 512 levels");
    EXPECT_NE(ReadError(std::string(n, ']')).message[0], 0);
    std::string objects;
    for (size_t i = 0; i < n / 8; ++i)
        objects += "{\"a\":";
    EXPECT_STREQ(ReadError(objects).message, "nesting deeper than 512 levels");
}

TEST(JsonReadBadInput, HugeNumbersAndLongStrings) {
    std::string digits(100000, '7');
    // 100000 sevens are far above the largest double, about 1.8e308, while 300 of them, about
    // 7.8e299, still fit.
    EXPECT_STREQ(ReadError(digits).message, "number too large for a double");
    EXPECT_EQ(Read(digits.substr(0, 300)).GetExtType(), IMOBJEXT_DOUBLE) << "300 digits";
    EXPECT_EQ(Read(digits.substr(0, 300)).GetDouble(), 7.777777777777778e299);
    EXPECT_EQ(Read("0." + digits + "e-99999").GetDouble(), 0.0);
    EXPECT_EQ(Read("0." + digits).GetDouble(), 0.7777777777777778);
    // This == holds for either zero, so it checks the underflow of about 1e-5001 but not the sign.
    EXPECT_EQ(Read("-0." + std::string(5000, '0') + "1").GetDouble(), -0.0);
    ImJsonReadOptions strict;
    strict.strict = 1;
    // The same digits give a different message under strict: the integer range is reported, not
    // the double's.
    EXPECT_STREQ(ReadError(digits, &strict).message, "integer outside the 64-bit signed range");

    std::string text(8 << 20, 'x');
    for (size_t i = 0; i < text.size(); i += 4096)
        text[i] = '\n' == text[i] ? 'y' : '\t' == text[i] ? 'z' : 'w';
    CImObj v = Read("\"" + text + "\"");
    // Fatal, since the comparison below reads text.size() bytes from the string.
    ASSERT_EQ(v.GetStrLen(), static_cast<int>(text.size()));
    EXPECT_EQ(std::memcmp(v.GetStr().m_data, text.data(), text.size()), 0);
    EXPECT_STREQ(ReadError("\"" + text).message, "a string is not closed");
    std::string escaped;
    for (int i = 0; i < 100000; ++i)
        escaped += "\\u00e9";
    // The length is in bytes: each six-character escape becomes two bytes of UTF-8, so 100000 of
    // them give 200000.
    EXPECT_EQ(Read("\"" + escaped + "\"").GetStrLen(), 200000);
}

// A document of a few KB cut at every byte: each prefix is an error, except where the prefix
// is a JSON text itself (here: only the whole document, which ends in a closing bracket, and
// the prefixes that drop trailing white space).
TEST(JsonReadBadInput, EveryTruncationFailsCleanly) {
    CImObT<IImArray> events(Read(ReadBytes(DataPath("corpus/github_events.json"))));
    // Keeps the first four events. The loop below reads every prefix from its start, so its work
    // grows with the square of the size; the bounds asserted below keep the text long enough to be
    // varied and short enough to be quick.
    events->RemoveRange(4, -1, 0);
    ImJsonWriteOptions indented;
    indented.indent = 1;
    std::string doc = Write(events, &indented) + "\n";
    ASSERT_GT(doc.size(), 2000u);
    ASSERT_LT(doc.size(), 16000u);
    CImObj whole = Read(doc);
    // The document is an array, so the last ] closes it.
    size_t lastBrace = doc.rfind(']');
    for (size_t len = 0; len < doc.size(); ++len) {
        ImJsonError error;
        // The rest of the document still lies in memory after the cut, so a reader that ran past
        // len could find valid text there. The length alone must stop it.
        CImObj v = ImJson_Read(doc.data(), len, nullptr, &error);
        // A prefix of len bytes ends at byte len - 1. At len == lastBrace the closing bracket is
        // still missing, and from lastBrace + 1 on only white space is.
        if (len > lastBrace) {
            EXPECT_TRUE(v.IsNotNull()) << len;
            continue;
        }
        ASSERT_TRUE(v.IsNull()) << "prefix of " << len << " bytes accepted";
        ASSERT_NE(error.message[0], 0) << len;
        // Equality is allowed, because an error found at the end of the text has the offset len.
        ASSERT_LE(error.offset, len) << len;
    }
    EXPECT_EQ(Write(ImJson_Read(doc.data(), doc.size() - 1, nullptr, nullptr)), Write(whole));
}

TEST(JsonRead, NullTextAndFiles) {
    ImJsonError error;
    // A null pointer is refused even though the length says 5, and with another message than
    // ImJson_ReadStr gives for null.
    EXPECT_TRUE(ImJson_Read(nullptr, 5, nullptr, &error).IsNull());
    EXPECT_STREQ(error.message, "no text");
    EXPECT_TRUE(ImJson_ReadStr(nullptr, nullptr, &error).IsNull());
    EXPECT_STREQ(error.message, "no value");
    EXPECT_TRUE(ImJson_ReadFile("/nonexistent/x.json", nullptr, &error).IsNull());
    // rfind from position 0 tests for a prefix, which leaves the wording after the path open.
    EXPECT_EQ(std::string(error.message).rfind("cannot open /nonexistent/x.json", 0), 0u);
    CImObj v = ImJson_ReadFile(DataPath("corpus/canada.json").c_str(), nullptr, &error);
    ASSERT_TRUE(v.IsNotNull()) << error.message;
    EXPECT_STREQ(v["type"].GetStr().m_data, "FeatureCollection");
    // error still held the message of the failed open before this read, so an empty message shows
    // that it was reset.
    EXPECT_EQ(error.message[0], 0) << "a success clears the error";
}

}  // namespace
