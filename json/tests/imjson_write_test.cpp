// The writer: the text of every kind, escapes, indentation, the kinds with no JSON form, cycles,
// the depth limit, and the three destinations (string, caller's buffer, data writer, file).
#include "json_support.h"

#include "support/host_modules.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using imjsontest::Read;
using imjsontest::Write;

// The error of writing v (which must fail).
std::string WriteError(const CImObj& v, const ImJsonWriteOptions* options = nullptr) {
    // The write fills this in when it fails; its message is copied into the returned string, so
    // the result outlives this local.
    ImJsonError error;
    CImObj text = ImJson_WriteStr(v, options, &error);
    EXPECT_TRUE(text.IsNull()) << "written: " << text.GetStr().m_data;
    return error.message;
}

// Keeps the items in order, so an item's position here is the index that an error path shows, as
// in $[1].
CImObj NewArrayOf(std::initializer_list<CImObj> items) {
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
    for (const CImObj& item : items)
        array->Add(item);
    return array;
}

// One value and the text it must give: the JSON form in EveryScalarKind, the error message in
// KindsWithNoJsonForm.
struct KindCase {
    const char* why;
    CImObj value;
    const char* text;
};

TEST(JsonWrite, EveryScalarKind) {
    // 18446744073709551615 has all 64 bits set, which reads as -1 when signed. The float 0.1f must
    // use the shortest digits that identify a float; widened to a double first, it would show as
    // 0.10000000149011612.
    const KindCase cases[] = {
        {"a null handle", CImObj(), "null"},
        {"the null value", ImObj_Null(), "null"},
        {"true", ImObj_True(), "true"},
        {"false", ImObj_False(), "false"},
        {"an int", CImObj(-7), "-7"},
        {"an int at its low end", CImObj(INT32_MIN), "-2147483648"},
        {"an unsigned above int", CImObj(4000000000u), "4000000000"},
        {"a 64-bit object, signed", CImObj(-5000000000LL), "-5000000000"},
        {"a 64-bit object at its low end", CImObj(static_cast<long long>(INT64_MIN)),
         "-9223372036854775808"},
        {"a 64-bit object above int64, written signed", CImObj(18446744073709551615ull), "-1"},
        {"a double", CImObj(0.1), "0.1"},
        {"an integral double keeps a fraction", CImObj(3.0), "3.0"},
        {"minus zero", CImObj(-0.0), "-0.0"},
        {"a large double", CImObj(1e100), "1e+100"},
        {"the smallest subnormal", CImObj(5e-324), "5e-324"},
        {"a float by its own shortest text", CImObj(0.1f), "0.1"},
        {"an integral float", CImObj(2.0f), "2.0"},
        {"a string", CImObj("hi"), "\"hi\""},
        {"the empty string", CImObj(""), "\"\""},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(Write(c.value), c.text) << c.why;
}

TEST(JsonWrite, DoublesReadBackExactly) {
    // Includes the smallest normal, smallest subnormal and largest finite doubles.
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself is already
    // 9007199254740992 before anything is written.
    const double values[] = {0.1, 1.0 / 3, 2.2250738585072014e-308, 4.9406564584124654e-324,
                             1.7976931348623157e308, 123456789012345680.0, -1e-7, 9007199254740993.0};
    for (double d : values) {
        CImObj back = Read(Write(CImObj(d)));
        // Checking the kind as well as the number catches an integral value that comes back as an
        // integer object.
        EXPECT_EQ(back.GetExtType(), IMOBJEXT_DOUBLE) << d;
        EXPECT_EQ(back.GetDouble(), d);
    }
}

TEST(JsonWrite, NonFiniteNumbersAreErrorsOrNull) {
    const double values[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan("")};
    ImJsonWriteOptions asNull;
    asNull.nullForUnsupported = 1;
    for (double d : values) {
        // The 1 at index 0 can be written, so the path has to name the second item, $[1].
        EXPECT_EQ(WriteError(NewArrayOf({CImObj(1), CImObj(d)})),
                  "a number that is not finite has no JSON form at $[1]");
        EXPECT_EQ(Write(NewArrayOf({CImObj(d)}), &asNull), "[null]");
        // Infinities and NaN stay non-finite when narrowed, so this takes the same values through
        // the float kind.
        EXPECT_EQ(Write(CImObj(static_cast<float>(d)), &asNull), "null");
    }
}

// utf8 is the expected text with default options, ascii the one with asciiOnly; both include the
// surrounding quotes.
struct StringCase {
    const char* why;
    std::string value;
    const char* utf8;
    const char* ascii;
};

TEST(JsonWrite, StringsAreEscaped) {
    // U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose upper ten bits 0x3D
    // give d83d and whose lower ten bits 0x200 give de00. In the truncated sequence each of the
    // two stray bytes gets its own U+FFFD, not one for the pair.
    const StringCase cases[] = {
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
        {"other control bytes", "\x01\x1f", "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
        {"DEL and slash stay", "\x7f/", "\"\x7f/\"", "\"\x7f/\""},
        {"two-byte", "\xC3\xA9", "\"\xC3\xA9\"", "\"\\u00e9\""},
        {"three-byte", "\xE2\x82\xAC", "\"\xE2\x82\xAC\"", "\"\\u20ac\""},
        {"four-byte: a surrogate pair", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"",
         "\"\\ud83d\\ude00\""},
        {"an invalid byte becomes U+FFFD", "a\xFF", "\"a\xEF\xBF\xBD\"", "\"a\\ufffd\""},
        {"a truncated sequence", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\"\\ufffd\\ufffd\""},
    };
    ImJsonWriteOptions ascii;
    ascii.asciiOnly = 1;
    for (const StringCase& c : cases) {
        CImObj s(c.value);
        EXPECT_EQ(Write(s), c.utf8) << c.why;
        EXPECT_EQ(Write(s, &ascii), c.ascii) << c.why;
    }
    // Every code point written as escapes reads back to the same text.
    std::string all;
    // Takes each code point below 0x800, then one in 37 to keep the text small. It starts at 1
    // because a 0 byte would end the C string compared at the end of the test.
    for (int cp = 1; cp < 0x110000; cp += cp < 0x800 ? 1 : 37) {
        // Surrogate code points have no valid UTF-8 form, so they cannot be part of a text that
        // must survive the round trip.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        char buf[4];
        // Encodes cp as UTF-8 by hand, independent of the writer; each comma expression fills buf
        // and yields the byte count. For 0xE9 the lead byte is 0xC0 | 3 = 0xC3, the next is 0x80 |
        // 0x29 = 0xA9, and n is 2.
        int n = cp < 0x80 ? (buf[0] = char(cp), 1)
                : cp < 0x800 ? (buf[0] = char(0xC0 | cp >> 6), buf[1] = char(0x80 | (cp & 63)), 2)
                : cp < 0x10000 ? (buf[0] = char(0xE0 | cp >> 12), buf[1] = char(0x80 | ((cp >> 6) & 63)),
                                  buf[2] = char(0x80 | (cp & 63)), 3)
                               : (buf[0] = char(0xF0 | cp >> 18), buf[1] = char(0x80 | ((cp >> 12) & 63)),
                                  buf[2] = char(0x80 | ((cp >> 6) & 63)), buf[3] = char(0x80 | (cp & 63)), 4);
        all.append(buf, static_cast<size_t>(n));
    }
    std::string escaped = Write(CImObj(all), &ascii);
    // Read as unsigned char, since with a signed plain char the bytes from 0x80 up would be
    // negative and pass the check.
    for (unsigned char c : escaped)
        ASSERT_LT(c, 0x80);
    EXPECT_EQ(std::string(Read(escaped).GetStr().m_data), all);
}

TEST(JsonWrite, BuffersAreBase64) {
    // Indexed by the number of bytes taken from "foobar"; entry 0 only keeps the index equal to n.
    // The lengths run through both paddings and the unpadded case twice.
    const char* expected[] = {"\"\"", "\"Zg==\"", "\"Zm8=\"", "\"Zm9v\"", "\"Zm9vYg==\"",
                              "\"Zm9vYmE=\"", "\"Zm9vYmFy\""};
    for (int n = 1; n <= 6; ++n)  // NewBuf makes no empty buffer
        EXPECT_EQ(Write(ImObj_CoreLib().NewBuf(n, "foobar")), expected[n]) << n;
    // U+00FF is C3 BF in UTF-8, so the bytes are 00 C3 BF, whose base64 is AMO/. A value holding a
    // 0 byte is thus written as base64, not as the escapes it was read from.
    EXPECT_EQ(Write(Read("\"\\u0000\\u00ff\"")), "\"AMO/\"") << "a string with a 0 byte";
}

TEST(JsonWrite, ContainersPastTheirFirstChunk) {
    CImObj list = ImObj_CoreLib().NewList();
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
    CImObj set = ImObj_CoreLib().NewSet(20);
    CImObT<IImMap> dict(ImObj_NewDict()), smap(ImObj_CoreLib().NewSMap()), imap(ImObj_CoreLib().NewIMap());
    std::string items, dictText, smapText, imapText;
    for (int i = 0; i < 20; ++i) {
        CImObT<IImList>(list)->AddTail(CImObj(i), 0);
        array->Add(CImObj(i));
        CImObT<IImSet>(set)->SetAt(i, CImObj(i));
        // Keys run from k19 down to k0, so insertion order differs from sorted order and a writer
        // that sorted the dictionary would fail.
        std::string key = "k" + std::to_string(19 - i);
        dict->Set(CImObj(key), CImObj(i));
        smap->Set(CImObj(key), CImObj(i));
        imap->Set(CImObj(static_cast<unsigned>(1000 - i)), CImObj(i));
        items += (i ? "," : "") + std::to_string(i);
        dictText += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
        // The integer keys go in from 1000 down to 981 but are expected in ascending order: the
        // first pair is 981 with value 19, as 1000 - 19 = 981.
        imapText += (i ? ",\"" : "\"") + std::to_string(981 + i) + "\":" + std::to_string(19 - i);
    }
    // The expected order comes from the map's iterator, so the test fixes no order of its own and
    // only requires the writer to follow the iterator.
    for (CImObT<IImIter> it = smap->NewIter(); !it->IsEnd(); it->Next())
        smapText += std::string(smapText.empty() ? "\"" : ",\"") + it->GetKey().GetStr().m_data +
                    "\":" + std::to_string(it->GetValue().GetInt());
    EXPECT_EQ(Write(list), "[" + items + "]");
    EXPECT_EQ(Write(array), "[" + items + "]");
    EXPECT_EQ(Write(set), "[" + items + "]");
    EXPECT_EQ(Write(dict), "{" + dictText + "}") << "insertion order";
    EXPECT_EQ(Write(smap), "{" + smapText + "}") << "the map's own order";
    EXPECT_EQ(Write(imap), "{" + imapText + "}") << "decimal keys";
    EXPECT_EQ(Write(ImObj_CoreLib().NewList()), "[]");
    EXPECT_EQ(Write(ImObj_NewDict()), "{}");
}

TEST(JsonWrite, IndentedText) {
    CImObj doc = Read("{\"a\":[1,{\"b\":null},[]],\"c\":{},\"d\":\"x\"}");
    ImJsonWriteOptions two;
    // Each level adds two spaces and a space follows the colon, but empty containers stay closed
    // on one line as [] and {}.
    two.indent = 2;
    EXPECT_EQ(Write(doc, &two),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    []\n  ],\n"
              "  \"c\": {},\n  \"d\": \"x\"\n}");
    EXPECT_EQ(Write(CImObj(5), &two), "5");
}

TEST(JsonWrite, ASharedValueIsWrittenTwiceAndACycleIsAnError) {
    CImObj shared = Read("[1]");
    // The same object appears twice side by side. Only a value met again inside itself is a cycle,
    // so having seen an object before is not enough to refuse it.
    CImObj doc = NewArrayOf({shared, shared});
    EXPECT_EQ(Write(doc), "[[1],[1]]");

    CImObT<IImMap> root(ImObj_NewDict());
    CImObT<IImArray> items(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
    root->Set(CImObj("items"), items);
    items->Add(CImObj(1));
    items->Add(root);
    EXPECT_EQ(WriteError(root), "a cycle: the value at $ contains itself at $.items[1]");
    CImObT<IImArray> self(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
    self->Add(self);
    // The cycle starts at the inner array, not at the root, so the message names $[1] as the value
    // and $[1][0] as the place where it recurs.
    EXPECT_EQ(WriteError(NewArrayOf({CImObj(0), self})),
              "a cycle: the value at $[1] contains itself at $[1][0]");
    // Objects that hold references to each other would otherwise stay alive after the local
    // handles are gone.
    items->RemoveRange(0, -1, 0);  // break the cycles
    self->RemoveRange(0, -1, 0);
}

TEST(JsonWrite, DepthLimit) {
    CImObj inner = NewArrayOf({});
    // The first array is one level and the loop adds 511, reaching exactly 512; each level writes
    // two brackets, hence 1024 characters.
    for (int i = 1; i < 512; ++i)
        inner = NewArrayOf({inner});
    EXPECT_EQ(Write(inner).size(), 1024u);
    CImObj deeper = NewArrayOf({inner});
    // The first 40 characters end just before the path, which is too long here to spell out.
    EXPECT_EQ(WriteError(deeper).substr(0, 40), "values nested deeper than 512 levels at ");
    ImJsonWriteOptions shallow;
    shallow.maxDepth = 2;
    // The object is level 1, the array under a is level 2, and the empty array inside it, at
    // $.a[0], is level 3.
    EXPECT_EQ(WriteError(Read("{\"a\":[[]]}"), &shallow),
              "values nested deeper than 2 levels at $.a[0]");
}

TEST(JsonWrite, KindsWithNoJsonForm) {
    CImObj target = Read("[1]");
    const KindCase cases[] = {
        {"a reference", target.MakeRef(), "a reference has no JSON form at $[0]"},
        {"a function object", ImObj_CoreLib().NewFuncObj(), "a function object has no JSON form at $[0]"},
        {"a parameter", CImObj(reinterpret_cast<void*>(uintptr_t(0x1234))),
         "a parameter has no JSON form at $[0]"},
    };
    ImJsonWriteOptions asNull;
    asNull.nullForUnsupported = 1;
    for (const KindCase& c : cases) {
        // A value that had turned out null would be written as null anyway, and the asNull check
        // below would pass without testing its kind.
        ASSERT_FALSE(const_cast<CImObj&>(c.value).GetType() == IMOBJ_NULL) << c.why;
        CImObj doc = NewArrayOf({c.value});
        EXPECT_EQ(WriteError(doc), c.text) << c.why;
        EXPECT_EQ(Write(doc, &asNull), "[null]") << c.why;
    }
}

// A host object with members of several types and user attributes.
class Gadget : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Gadget, CImExtent, "IMTEST")
    CImObj GetMembersMap() override {
        // The list order is the order of the written keys. In the expected texts hidden, bound
        // with 0, does not appear while child, bound with 1, does; the pointer member where is
        // left out too.
        return imtest::NewList({Bind([&](IImMember* m) { m->BindInt(&id, "id"); }),
                                Bind([&](IImMember* m) { m->BindDouble(&ratio, "ratio"); }),
                                Bind([&](IImMember* m) { m->BindUint64(&big, "big"); }),
                                Bind([&](IImMember* m) { m->BindPtr(&where, "where"); }),
                                Bind([&](IImMember* m) { m->BindObj(&hidden, "hidden", 0); }),
                                Bind([&](IImMember* m) { m->BindObj(&child, "child", 1); })});
    }
    // Releases the object handles before the base class finishes its own teardown.
    void _Uninit() override {
        child.Clear();
        hidden.Clear();
        CImExtent::_Uninit();
    }
    int id = 7;
    double ratio = 0.25;
    // As a member bound with BindUint64 this is written unsigned, whereas a 64-bit object with the
    // same bits is written as -1.
    unsigned long long big = 18446744073709551615ull;
    void* where = nullptr;
    CImObj hidden = CImObj("secret");
    CImObj child;

private:
    // Runs bind at once on a new member object, so lambdas that capture by reference are not kept,
    // and the interface pointer is used only while m holds the object.
    template <class F>
    static CImObj Bind(F bind) {
        CImObj m = ImObj_CoreLib().NewMemberObj();
        bind(CImObT<IImMember>(m).GetInterface());
        return m;
    }
};

TEST(JsonWrite, HostObjectsWriteMembersThenUserAttributes) {
    // Declared first so that it is destroyed last, after the handle on the gadget.
    imtest::ScopedHostModules modules;
    // g takes over the new object; gadget remains a plain pointer for reaching the fields and is
    // valid only while the object lives.
    auto* gadget = new CImObTReleaser<Gadget>();
    CImObj g = CImObj::Adopt(gadget);
    gadget->child = Read("[true]");
    EXPECT_EQ(Write(g), "{\"id\":7,\"ratio\":0.25,\"big\":18446744073709551615,\"child\":[true]}");
    g.SetUserObj(CImObj("note"), CImObj("x"));
    EXPECT_EQ(Write(g),
              "{\"id\":7,\"ratio\":0.25,\"big\":18446744073709551615,\"child\":[true],\"note\":\"x\"}");
    gadget->child = g;
    EXPECT_EQ(WriteError(g), "a cycle: the value at $ contains itself at $.child");
    // The gadget holds a handle on itself until this line; without it, releasing g would not
    // destroy the object.
    gadget->child.Clear();
}

TEST(JsonWrite, CallerBufferDataWriterAndFile) {
    CImObj doc = Read("{\"a\":[1,2,3]}");
    const std::string text = "{\"a\":[1,2,3]}";
    char small[5] = "....";
    // The result is the text's length without the closing 0, even when nothing was stored, so a
    // caller can learn the size needed.
    EXPECT_EQ(ImJson_Write(doc, small, sizeof small, nullptr, nullptr), 13);
    EXPECT_STREQ(small, "....") << "nothing written when it does not fit";
    char exact[14];
    EXPECT_EQ(ImJson_Write(doc, exact, sizeof exact, nullptr, nullptr), 13);
    EXPECT_EQ(std::string(exact), text);
    // The text was stored only if the result is less than the buffer size: 13 in a buffer of 14
    // fits, 13 in one of 13 does not.
    EXPECT_EQ(ImJson_Write(doc, exact, 13, nullptr, nullptr), 13) << "no room for the 0";
    ImJsonError error;
    // -1 marks a failed write, which no length can be mistaken for.
    EXPECT_EQ(ImJson_Write(CImObj(std::nan("")), exact, sizeof exact, nullptr, &error), -1);

    CImObj writer = ImKit_NewBufWrite(4);
    ASSERT_TRUE(writer.IsNotNull());
    EXPECT_EQ(ImJson_WriteTo(doc, writer, nullptr, &error), 1) << error.message;
    EXPECT_EQ(ImJson_WriteTo(doc, writer, nullptr, &error), 1) << "appends";
    EXPECT_EQ(std::string(CImObT<IImBufWrite>(writer)->MakeStr(0).GetStr().m_data), text + text);
    EXPECT_EQ(ImJson_WriteTo(doc, CImObj(), nullptr, &error), 0);
    EXPECT_STREQ(error.message, "no data writer");

    // An array, not a pointer to a literal, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/imjson_write_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file is reopened by its path below, so this descriptor is not needed.
    close(fd);
    ImJsonWriteOptions pretty;
    pretty.indent = 4;
    ASSERT_EQ(ImJson_WriteFile(doc, path, &pretty, &error), 1) << error.message;
    // Reading the file and writing it compactly drops the indentation, so this compares the values
    // and not the layout.
    EXPECT_EQ(Write(ImJson_ReadFile(path, nullptr, &error)), text);
    std::remove(path);
    EXPECT_EQ(ImJson_WriteFile(doc, "/nonexistent/dir/x.json", nullptr, &error), 0);
    // rfind from position 0 tests for a prefix; whatever follows the path in the message is not
    // compared.
    EXPECT_EQ(std::string(error.message).rfind("cannot open /nonexistent/dir/x.json", 0), 0u);
}

}  // namespace
