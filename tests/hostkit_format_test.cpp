// The host kit's string formatter: every directive, the library's own format texts, and format
// texts from the host that ask too much.
#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Format(const char* format, std::vector<CImObj> values) {
    std::vector<const CImObj*> pointers;
    for (const CImObj& v : values)
        pointers.push_back(&v);
    return ImKit_FormatValues(format, pointers.data(), static_cast<int>(pointers.size()));
}

std::string Text(CImObj v) {
    return v.IsStrType() ? std::string(v.GetStr().m_data, static_cast<size_t>(v.GetStrLen()))
                         : "<null>";
}

struct FormatCase {
    const char* why;
    const char* format;
    std::vector<CImObj> values;
    std::string expected;
};

TEST(KitFormatter, EveryDirective) {
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF12u));
    const std::vector<FormatCase> cases = {
        {"string", "[%s]", {CImObj("abc")}, "[abc]"},
        {"signed", "%d", {CImObj(-42)}, "-42"},
        {"unsigned reading of -1", "%u", {CImObj(-1)}, "4294967295"},
        {"char", "%c%c", {CImObj('o'), CImObj('k')}, "ok"},
        {"hex", "%x", {CImObj(255)}, "ff"},
        {"the library writes 0x itself", "0x%x", {CImObj(4096u)}, "0x1000"},
        {"address: lowercase, no prefix", "%p", {CImObj(address)}, "abcdef12"},
        {"float", "%f", {CImObj(1.5f)}, "1.500000"},
        {"64-bit signed", "%lld", {CImObj(-5000000000LL)}, "-5000000000"},
        {"64-bit unsigned", "%llu", {CImObj(18446744073709551615ULL)}, "18446744073709551615"},
        {"I64 signed", "%I64d", {CImObj(-5000000000LL)}, "-5000000000"},
        {"I64 unsigned", "%I64u", {CImObj(5000000000ULL)}, "5000000000"},
        {"long unsigned: full value", "%lu", {CImObj(7u)}, "7"},
        {"percent takes no value", "%d%%", {CImObj(50)}, "50%"},
        {"width and flags",
         "[%5d|%-4s|%04x]",
         {CImObj(7), CImObj("ab"), CImObj(10)},
         "[    7|ab  |000a]"},
        {"precision cuts a string", "%.2s", {CImObj("abcdef")}, "ab"},
        {"a number under %s shows its text", "%s", {CImObj(12)}, "12"},
        {"the value's 64 bits under %d read 32", "%d", {CImObj(4294967298LL)}, "2"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.format, c.values), c.expected) << c.why;
}

TEST(KitFormatter, FormatsFromTheHostThatAskTooMuch) {
    const std::vector<FormatCase> cases = {
        {"unknown conversion stands as written", "a%qb", {CImObj(1)}, "a%qb"},
        {"unknown with width", "%5q", {}, "%5q"},
        {"a lone percent at the end", "100%", {}, "100%"},
        {"star widths are not read", "%*d", {CImObj(3), CImObj(4)}, "%*d"},
        {"huge width", "%99999999999d", {CImObj(1)}, "%99999999999d"},
        {"huge precision", "%.5000f", {CImObj(1.0f)}, "%.5000f"},
        {"more directives than values read null", "%d-%s-%u-%p", {CImObj(1)}, "1--0-0"},
        {"more values than directives", "%d", {CImObj(1), CImObj(2), CImObj(3)}, "1"},
        {"unknown takes no value", "%q%d", {CImObj(9)}, "%q9"},
        {"a 0 char prints nothing", "[%c]", {CImObj(0)}, "[]"},
        {"long width is still bounded and honoured",
         "%4096d",
         {CImObj(1)},
         std::string(4095, ' ') + "1"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.format, c.values), c.expected) << c.why;
    EXPECT_EQ(ImKit_FormatValues(nullptr, nullptr, 0), "");
    EXPECT_EQ(ImKit_FormatValues("%d|%s", nullptr, 5), "0|") << "null values read null";
}

TEST(KitFormatter, AnyNumberOfValues) {
    std::vector<CImObj> values;
    std::string format, expected;
    for (int i = 0; i < 300; ++i) {
        values.push_back(CImObj(i));
        format += "%d,";
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(Format(format.c_str(), values), expected);
}

TEST(KitFormatter, LibraryFormatTextsWithOneValue) {
    ImKitScope kit;
    EXPECT_EQ(Text(ImObj_FormatText("<buf(0x%p) count = %d>\n", {CImObj(5)})),
              "<buf(0x5) count = 0>\n");
    EXPECT_EQ(Text(ImObj_FormatText("%s", {CImObj("")})), "");
    CImObj big(-(2LL << 40));
    EXPECT_EQ(Text(ImObj_FormatText("<Int64 '%lld'>", {big})), "<Int64 '-2199023255552'>");
}

TEST(KitFormatter, SeveralValuesComeAsASet) {
    ImKitScope kit;
    int x = 0;
    EXPECT_EQ(Text(ImObj_FormatText("<str(0x%p) '%s'>\n",
                                    {CImObj(static_cast<void*>(&x)), CImObj("hi")})),
              "<str(0x" + Format("%p", {CImObj(static_cast<void*>(&x))}) + ") 'hi'>\n");
    std::vector<CImObj> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(CImObj(i));
    std::string format;
    for (int i = 0; i < 20; ++i)
        format += "%d ";
    CImObj line = ImObj_FormatText(
        format.c_str(), {many[0],  many[1],  many[2],  many[3],  many[4],  many[5],  many[6],
                         many[7],  many[8],  many[9],  many[10], many[11], many[12], many[13],
                         many[14], many[15], many[16], many[17], many[18], many[19]});
    EXPECT_EQ(Text(line), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ")
        << "values past the sixteenth are kept";
}

TEST(KitFormatter, FormatOneAndFormatTo) {
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(Text(formatter->FormatOne("v=%d", CImObj(3))), "v=3");
    CImObj writer = ImKit_NewBufWrite(0);
    EXPECT_EQ(Text(formatter->FormatTo(writer, "%s!", CImObj("a"))), "a!");
    EXPECT_EQ(Text(CImObT<IImBufWrite>(writer)->MakeStr(0)), "a!");
    CImKitTreeSink* sink = nullptr;
    CImObj out = ImKit_NewTreeSink(&sink);
    formatter->FormatTo(out, "%d\n", CImObj(8));
    EXPECT_EQ(sink->Text(), "8\n");
    EXPECT_EQ(ImKit_Uninstall(), 1);
}

}  // namespace

namespace {

TEST(KitHex, BytesToTextAndBack) {
    EXPECT_EQ(ImKit_ToHex("\xde\xad\x00\x0f", 4), "de ad 00 0f");
    EXPECT_EQ(ImKit_ToHex("a", 0), "");
    EXPECT_EQ(ImKit_ToHex(nullptr, 4), "");
    struct Row {
        const char* why;
        const char* text;
        bool ok;
        std::string bytes;
    };
    const Row rows[] = {
        {"pairs with spaces", "de ad 00 0f", true, std::string("\xde\xad\x00\x0f", 4)},
        {"upper case, no spaces, a prefix", "0xDEAD", true, "\xde\xad"},
        {"whitespace anywhere", " d e\n\ta d ", true, "\xde\xad"},
        {"odd number of digits", "dea", false, ""},
        {"another character", "de:ad", false, ""},
        {"no digit at all", "  ", false, ""},
        {"the prefix alone", "0x", false, ""},
    };
    for (const Row& r : rows) {
        std::string bytes = "untouched";
        EXPECT_EQ(ImKit_FromHex(r.text, std::strlen(r.text), bytes), r.ok) << r.why;
        EXPECT_EQ(bytes, r.ok ? r.bytes : "untouched") << r.why;
    }
    std::string bytes;
    EXPECT_FALSE(ImKit_FromHex(nullptr, 4, bytes));
}

}  // namespace

namespace {

// An argument source over a list of values.
class OneArg : public IImFetch {
public:
    explicit OneArg(CImObj v) : m_value(v) {}
    CImObj Fetch(int) override {
        m_done = true;
        return m_value;
    }
    int IsEnd() override { return m_done ? 1 : 0; }

private:
    CImObj m_value;
    bool m_done = false;
};

TEST(KitHex, TheModuleDumpsBuffersAndReadsHexText) {
    ImKitScope kit;
    IImHex2Str& hex = ImObj_GetModule<IImHex2Str>();
    ASSERT_EQ(hex.IsNull(), 0);
    OneArg text(CImObj("0x01 ff"));
    CImObT<IImBuf> bytes(hex.Call(2, text));
    ASSERT_EQ(bytes->GetSize(), 2);
    EXPECT_EQ(bytes->GetAt(0), 0x01);
    EXPECT_EQ(bytes->GetAt(1), 0xff);
    OneArg buffer(bytes);
    EXPECT_EQ(Text(hex.Call(1, buffer)), "01 ff");
    OneArg bad(CImObj("0g"));
    EXPECT_TRUE(hex.Call(2, bad).IsNull());
    EXPECT_TRUE(hex.ToHex(nullptr, 3).IsNull());
}

TEST(KitHex, ABufferPrintsItsFirst64BytesThroughTheModule) {
    ImKitScope kit;
    unsigned char block[100];
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    CImObj big = ImObj_CoreLib().NewBuf(100, block);
    std::string tree = ImKit_TreeText(big);
    std::string dump = ImKit_ToHex(block, 64);
    EXPECT_EQ(tree, "<buf(0x" + Format("%p", {big}) + ") count = 100>\n  " + dump + "\n")
        << "a buffer prints its first 64 bytes";
}

}  // namespace
