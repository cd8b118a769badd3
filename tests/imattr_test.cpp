// Attribute access: scalars as one-element sequences, the subscript overloads and the proxy's
// reads, comparisons and assignments.
#include "support/host_modules.h"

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
    EXPECT_EQ(seven.AttrCount(), 0);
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
    EXPECT_TRUE(bag[1] == 7ULL);
    EXPECT_FALSE(bag[2] == 7ULL);  // not an integer kind
}

TEST(Attr, StringCharactersAreAttributes) {
    CImObj s("ab");
    EXPECT_EQ(s.AttrCount(), 2);
    EXPECT_EQ(s[1].GetInt(), 'b');
    EXPECT_EQ(s[5].GetInt(), 0);
}

}  // namespace
