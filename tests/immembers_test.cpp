// Member tables: attributes by name and position for every field type, writes with the field's
// conversion, misuse reports, the printed member lines, and a class that overrides one answer.
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Eight fields of different types, each starting at its own recognisable value, so a read that
// lands on the wrong field fails. The read, position, refused-write and printing tests all repeat
// these start values, so a changed default has to be changed there too.
class Record : public CImMemberHost<Record> {
public:
    IMOBJ_DECLARE_CLASS(Record, CImMemberHost<Record>, "IMTEST")
    int i = -3;
    unsigned u = 4;
    float f = 1.5f;
    double d = 2.25;
    bool b = true;
    // 1 << 40 has its low 32 bits all zero, so a reader that narrowed it to an int would give 0.
    long long big = 1LL << 40;
    std::string name = "rec";
    CImObj any;
    // The order here is the order of positions and of the printed lines: i is 0, name is 6, any is
    // 7. Moving an entry breaks the integer-key and printing tests.
    IMOBJ_MEMBERS(Record, i, u, f, d, b, big, name, any)

    void _Uninit() override {
        // any can hold a reference to another object, so it is dropped before the base class
        // finishes its own teardown.
        any.Clear();
        CImExtent::_Uninit();
    }
};

CImObj NewRecord(Record** out = nullptr) {
    // The returned handle takes over the reference the object is created with. The pointer given
    // through out holds none, so it is usable just as long as some handle keeps the record alive.
    auto* p = new CImObTReleaser<Record>();
    if (out)
        *out = p;
    return CImObj::Adopt(p);
}

// Copies by length into a std::string, so the result outlives the handle and needs no terminator.
// A value that is not text has length 0 and gives "".
std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStr().m_len); }

TEST(Members, ReadsByNameGiveEachFieldTypesValue) {
    CImObj r = NewRecord();
    EXPECT_EQ(r.AttrCount(), 8);
    EXPECT_EQ(r["i"].GetValue().GetType(), IMOBJ_INT);
    EXPECT_EQ(r["i"].GetInt(), -3);
    EXPECT_EQ(r["u"].GetValue().GetType(), IMOBJ_UINT);
    EXPECT_EQ(r["u"].GetUint(), 4u);
    EXPECT_FLOAT_EQ(r["f"].GetFloat(), 1.5f);
    EXPECT_EQ(r["d"].GetValue().GetExtType(), IMOBJEXT_DOUBLE);
    EXPECT_EQ(r["d"].GetValue().GetDouble(), 2.25);
    EXPECT_TRUE(r["b"] == ImObj_True());
    EXPECT_EQ(r["big"].GetInt64(), 1LL << 40);
    EXPECT_TRUE(r["name"].GetValue().IsStrType());
    EXPECT_EQ(Text(r["name"]), "rec");
    EXPECT_TRUE(r["any"].IsNull());
    EXPECT_TRUE(r["missing"].IsNull());
}

TEST(Members, IntegerKeysArePositionsInTheList) {
    CImObj r = NewRecord();
    EXPECT_EQ(r[0].GetInt(), -3);
    EXPECT_EQ(r[1u].GetUint(), 4u);
    EXPECT_EQ(Text(r[6]), "rec");
    // Valid positions are 0 to 7, so 8 is the first one past the end and -1 lies before the start.
    // Both read as null.
    EXPECT_TRUE(r[8].IsNull());
    EXPECT_TRUE(r[-1].IsNull());
}

TEST(Members, WritesConvertToTheFieldType) {
    imtest::ScopedLog log;
    Record* rec = nullptr;
    CImObj r = NewRecord(&rec);
    CImObj list = ImObj_List({1, 2});
    r["i"] = CImObj(2.9f);  // truncated as GetInt does
    r["u"] = CImObj(7);
    r["f"] = CImObj(8u);
    r["d"] = CImObj(0.1);  // every bit of a Double kept
    r["b"] = CImObj(0);
    // The low 32 bits of this value are zero, so a write that passed through an int would store 0.
    r["big"] = CImObj(-(1LL << 35));
    r["name"] = CImObj("a name longer than any small-string buffer of the library");
    r["any"] = list;
    EXPECT_EQ(rec->i, 2);
    EXPECT_EQ(rec->u, 7u);
    EXPECT_FLOAT_EQ(rec->f, 8.0f);
    EXPECT_EQ(rec->d, 0.1);
    EXPECT_FALSE(rec->b);
    EXPECT_EQ(rec->big, -(1LL << 35));
    EXPECT_EQ(rec->name, "a name longer than any small-string buffer of the library");
    // Comparing ids shows that the member refers to the same list object, not to an equal copy.
    EXPECT_EQ(rec->any.GetObjId(), list.GetObjId());
    r["name"] = CImObj("");
    EXPECT_EQ(rec->name, "");
    EXPECT_TRUE(log->Reports().empty());
}

TEST(Members, WrongWritesChangeNothingAndAreReported) {
    struct Case {
        const char* why;
        const char* key;
        CImObj value;
        const char* report;
    };
    // Nothing is parsed or formatted on a write: "12" does not become 12, and 5 does not become
    // "5".
    const Case cases[] = {
        {"unknown name", "z", CImObj(1), "member assignment: the key names no member"},
        {"text into a number", "i", CImObj("12"),
         "member assignment: a value of the wrong kind for the member"},
        {"null into a number", "u", CImObj(),
         "member assignment: a value of the wrong kind for the member"},
        {"a number into text", "name", CImObj(5),
         "member assignment: a value of the wrong kind for the member"},
    };
    for (const Case& c : cases) {
        // A new log and a new record for each case keep the count of one report and the start
        // values independent of the cases before.
        imtest::ScopedLog log;
        Record* rec = nullptr;
        CImObj r = NewRecord(&rec);
        r[c.key] = c.value;
        EXPECT_EQ(rec->i, -3) << c.why;
        EXPECT_EQ(rec->u, 4u) << c.why;
        EXPECT_EQ(rec->name, "rec") << c.why;
        auto reports = log->Reports();
        // Stops the test here when nothing was reported, because the lines below index reports[0].
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].text, c.report) << c.why;
        EXPECT_EQ(reports[0].category, "misuse") << c.why;
    }
}

std::string Hex(const void* p) {
    char text[32];
    // Gives lower-case digits without a prefix, and the caller adds the 0x. A 64-bit address needs
    // at most 16 digits, so 32 characters are enough.
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(Members, PrintingListsEveryFieldFromTheOneTable) {
    ImKitScope kit;
    Record* rec = nullptr;
    CImObj r = NewRecord(&rec);
    rec->any = CImObj(9);
    // The object's address differs from run to run, so the header line is built from rec. Scalars
    // print as type, name and value; the text and the CImObj member print as name and value
    // without a type, and the bool appears as a byte.
    const std::string expected = "Record(0x" + Hex(rec) + "):\n" +
                                 "  int i = -3\n"
                                 "  uint u = 4\n"
                                 "  float f = 1.500000\n"
                                 "  double d = 2.250000\n"
                                 "  byte b = 1\n"
                                 "  int64 big = 1099511627776\n"
                                 "  name: \"rec\"\n"
                                 "  any: 9\n";
    EXPECT_EQ(ImKit_TreeText(r), expected);
}

// A class keeps the table for most answers and overrides one.
class Counter : public CImMemberHost<Counter> {
public:
    IMOBJ_DECLARE_CLASS(Counter, CImMemberHost<Counter>, "IMTEST")
    int count = 1;
    IMOBJ_MEMBERS(Counter, count)

    CImObj _AttrGet(CImObj key) override {
        // "twice" is computed and stands in no table, so the attribute count stays 1. Other keys,
        // integer positions included, go on to the table's answer.
        if (key.IsStrType() && Text(key) == "twice")
            return CImObj(count * 2);
        return CImMemberHost<Counter>::_AttrGet(key);
    }
};

TEST(Members, AClassMayOverrideOneAnswer) {
    CImObj c = CImObj::Adopt(new CImObTReleaser<Counter>());
    // Writing is not overridden, so this goes through the table: count becomes 21 and "twice" then
    // reads 42.
    c["count"] = CImObj(21);
    EXPECT_EQ(c["count"].GetInt(), 21);
    EXPECT_EQ(c["twice"].GetInt(), 42);
    EXPECT_EQ(c.AttrCount(), 1);
}

// The most fields one table names.
class Wide : public CImMemberHost<Wide> {
public:
    IMOBJ_DECLARE_CLASS(Wide, CImMemberHost<Wide>, "IMTEST")
    int a0 = 0, a1 = 1, a2 = 2, a3 = 3, a4 = 4, a5 = 5, a6 = 6, a7 = 7, a8 = 8, a9 = 9, a10 = 10,
        a11 = 11, a12 = 12, a13 = 13, a14 = 14, a15 = 15;
    // Each field's value equals its position in this list, so the loop below can compare w[i] with
    // i and would notice two entries swapped.
    IMOBJ_MEMBERS(Wide, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15)
};

TEST(Members, SixteenFieldsInOrder) {
    CImObj w = CImObj::Adopt(new CImObTReleaser<Wide>());
    ASSERT_EQ(w.AttrCount(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(w[i].GetInt(), i);
    EXPECT_EQ(w["a15"].GetInt(), 15);
}

}  // namespace
