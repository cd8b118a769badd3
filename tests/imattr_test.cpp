// Attribute access: scalars as one-element sequences, the subscript overloads and the proxy's
// reads, comparisons and assignments.
#include "support/host_modules.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A host object with integer-keyed attributes.
class Bag : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Bag, CImExtent, "IMTEST")
    CImObj _AttrGet(CImObj key) override {
        // Keys are reduced with GetInt, so 5 and 5u name one entry. Using find keeps a read of a
        // missing key from adding an entry, which would change the attribute count.
        auto it = m_items.find(key.GetInt());
        return it == m_items.end() ? CImObj() : it->second;
    }
    void _AttrSet(CImObj key, CImObj value) override { m_items[key.GetInt()] = value; }
    int _AttrCount() override { return static_cast<int>(m_items.size()); }

private:
    std::map<int, CImObj> m_items;
};

CImObj NewBag() {
    CImObj v;
    v.SetPtr(new CImObTReleaser<Bag>(), 0);
    return v;
}

TEST(Attr, ScalarIsAOneElementSequence) {
    CImObj seven(7);
    EXPECT_EQ(seven.AttrGet(CImObj(0)).GetInt(), 7);
    EXPECT_EQ(seven.AttrGet(CImObj(1)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(seven.AttrGet(CImObj("x")).GetInt(), 7);  // a non-integer key counts as 0
    EXPECT_EQ(seven.AttrGet(CImObj(0.9f)).GetInt(), 7);
    EXPECT_EQ(seven.AttrGet(CImObj(1LL << 32)).GetInt(), 7);  // low 32 bits of a 64-bit key
    // The count stays 0 although key 0 answers the value itself, so a loop bounded by AttrCount
    // does not visit a scalar.
    EXPECT_EQ(seven.AttrCount(), 0);
    // A scalar can be read by key but not changed by key: the 8 is dropped and 7 remains.
    seven.AttrSet(CImObj(0), CImObj(8));
    EXPECT_EQ(seven.GetInt(), 7);
    CImObj null;
    EXPECT_EQ(null.AttrGet(CImObj(0)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(null[0].GetInt(), 0);
}

TEST(Attr, ObjectWithoutAttributesAnswersNull) {
    CImObj empty = ImObj_CoreLib().NewEmptyObj();
    EXPECT_EQ(empty.AttrGet(CImObj(0)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(empty.AttrCount(), 0);
}

TEST(Attr, AssignmentThroughACopyIsSeenByTheFirstHandle) {
    CImObj bag = NewBag();
    CImObj copy = bag;
    copy[2] = CImObj(42);
    EXPECT_EQ(bag[2].GetInt(), 42);
    EXPECT_EQ(bag.AttrCount(), 1);
    // The right-hand proxy has to be read and its value stored under key 3; copying the proxy
    // itself would leave the bag unchanged.
    bag[3] = bag[2];  // proxy to proxy
    EXPECT_EQ(copy[3].GetInt(), 42);
}

TEST(Attr, ReadsThroughTheProxy) {
    CImObj bag = NewBag();
    bag[0] = CImObj(-1);
    bag[1] = CImObj("text");
    bag[2] = CImObj(2.5f);
    EXPECT_EQ(static_cast<int>(bag[0]), -1);
    EXPECT_EQ(static_cast<unsigned>(bag[0]), 4294967295u);
    EXPECT_EQ(bag[0].GetInt64(), -1);
    EXPECT_TRUE(static_cast<bool>(bag[0]));
    EXPECT_STREQ(static_cast<const char*>(bag[1]), "text");
    EXPECT_EQ(bag[1].IsEmptyStr(), 0);
    EXPECT_EQ(static_cast<float>(bag[2]), 2.5f);
    EXPECT_EQ(bag[7].IsNull(), 1);
    EXPECT_EQ(bag[0].ToInt(CImObj(), 0).GetType(), IMOBJ_UINT);
}

TEST(Attr, ComparisonsIncludeTheTypeTag) {
    CImObj bag = NewBag();
    bag[0] = CImObj(5);
    bag[1] = CImObj(5u);
    bag[2] = CImObj(true);
    EXPECT_TRUE(bag[0] == 5);
    EXPECT_FALSE(bag[0] == 5u);
    EXPECT_TRUE(bag[1] == 5u);
    EXPECT_FALSE(bag[1] == 5);
    EXPECT_TRUE(bag[0] != 6);
    EXPECT_TRUE(bag[2] == true);
    EXPECT_TRUE(bag[0] == 5L);
    EXPECT_TRUE(bag[0] == CImObj(5));
    bag[3] = CImObj(5);
    CImObjAttr other = bag[3];
    EXPECT_TRUE(bag[0] == other);
    // Two proxies compare directly, temporaries included.
    CImObj map = ImObj_CoreLib().NewSMap();
    map["a"] = CImObj(5);
    map["b"] = CImObj(6);
    EXPECT_TRUE(bag[0] == map["a"]);
    EXPECT_TRUE(bag[0] != map["b"]);
    const CImObjAttr fixed = map["a"];
    EXPECT_TRUE(bag[3] == fixed);
}

TEST(Attr, CStringComparesTextNotTruth) {
    CImObj bag = NewBag();
    bag[0] = CImObj("abc");
    EXPECT_TRUE(bag[0] == "abc");
    EXPECT_FALSE(bag[0] == "ABC");
    EXPECT_TRUE(bag[0] != "ABC");
    EXPECT_TRUE(bag[0] == IMPTR<char>(const_cast<char*>("abc"), 3));
    bag[1] = CImObj(1);
    EXPECT_FALSE(bag[1] == "1");  // an int is not the text 1 (and not compared with true)
}

TEST(Attr, UnsignedSubscriptIsAnUnsignedKey) {
    CImObj bag = NewBag();
    bag[5u] = CImObj(9);
    EXPECT_EQ(bag[5].GetInt(), 9);
}

TEST(Attr, SixtyFourBitComparisonUsesTheNumericValue) {
    CImObj bag = NewBag();
    bag[0] = CImObj(1ULL << 40);
    bag[1] = CImObj(7);
    bag[2] = CImObj("7");
    EXPECT_TRUE(bag[0] == (1ULL << 40));
    EXPECT_FALSE(bag[0] != (1ULL << 40));
    // Against a 64-bit operand a signed 7 is equal by value, where a 32-bit unsigned operand fails
    // on the type tag.
    EXPECT_TRUE(bag[1] == 7ULL);
    EXPECT_FALSE(bag[2] == 7ULL);  // not an integer kind
}

TEST(Attr, StringCharactersAreAttributes) {
    CImObj s("ab");
    EXPECT_EQ(s.AttrCount(), 2);
    EXPECT_EQ(s[1].GetInt(), 'b');
    // Index 5 lies past the two characters and reads as 0 rather than failing.
    EXPECT_EQ(s[5].GetInt(), 0);
}

// ---------------------------------------------------------------------------------------------
// Chained subscripts

std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStr().m_len); }

CImObj NewNestedDoc() {
    return ImObj_SMap({{"owner", ImObj_SMap({{"first", "Ada"}})},
                       {"list", ImObj_Array({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                             10, 11, 12, 13, 14, 15, 16, 17, 18, 19})},
                       {"bag", NewBag()}});
}

TEST(AttrChain, ReadsReachNestedValues) {
    CImObj doc = NewNestedDoc();
    EXPECT_EQ(Text(doc["owner"]["first"]), "Ada");
    EXPECT_TRUE(doc["owner"]["first"] == "Ada");
    EXPECT_EQ(doc["list"][17].GetInt(), 17);
    EXPECT_EQ(doc["list"][19u].GetInt(), 19);
    EXPECT_EQ(doc[CImObj("list")][CImObj(3)].GetInt(), 3);
    // Missing keys and intermediates read null, three levels deep included.
    EXPECT_TRUE(doc["owner"]["last"].IsNull());
    EXPECT_TRUE(doc["none"]["b"].IsNull());
    EXPECT_TRUE(doc["none"]["b"]["c"].IsNull());
    EXPECT_TRUE(doc["list"][20].IsNull());
}

TEST(AttrChain, WritesReachTheNestedObjectSharedWithTheDocument) {
    imtest::ScopedLog log;
    CImObj doc = NewNestedDoc();
    CImObj owner = doc["owner"];
    doc["owner"]["first"] = CImObj("Grace");  // replaces
    doc["owner"]["last"] = CImObj("Hopper");  // a missing map key stores
    doc["list"][18] = CImObj(-18);
    doc["bag"][4] = doc["owner"]["last"];  // a proxy's value
    EXPECT_EQ(Text(owner["first"]), "Grace");
    EXPECT_EQ(Text(doc["owner"]["last"]), "Hopper");
    EXPECT_EQ(doc["list"][18].GetInt(), -18);
    EXPECT_EQ(Text(doc["bag"][4]), "Hopper");
    EXPECT_EQ(doc["owner"].GetValue().AttrCount(), 2);
    EXPECT_TRUE(log->Reports().empty());
}

TEST(AttrChain, AWriteThroughAMissingValueCreatesNothingAndIsReported) {
    struct Case {
        const char* what;
        void (*write)(CImObj& doc);
        const char* report;
    };
    const Case cases[] = {
        {"missing intermediate", [](CImObj& doc) { doc["none"]["b"] = CImObj(1); },
         "subscript assignment: no object to store into"},
        {"missing two levels up", [](CImObj& doc) { doc["none"]["b"]["c"] = CImObj(1); },
         "subscript assignment: no object to store into"},
        {"scalar intermediate", [](CImObj& doc) { doc["list"][2]["x"] = CImObj(1); },
         "subscript assignment: a scalar has no attributes to set"},
    };
    for (const Case& c : cases) {
        imtest::ScopedLog log;
        CImObj doc = NewNestedDoc();
        c.write(doc);
        EXPECT_EQ(doc.AttrCount(), 3) << c.what;  // nothing created
        EXPECT_TRUE(doc["none"].IsNull()) << c.what;
        EXPECT_EQ(doc["list"][2].GetInt(), 2) << c.what;
        auto reports = log->Reports();
        ASSERT_EQ(reports.size(), 1u) << c.what;
        EXPECT_EQ(reports[0].text, c.report) << c.what;
        EXPECT_EQ(reports[0].category, "misuse") << c.what;
    }
}

}  // namespace
