// The engine's mapping of Lua floats and booleans to Doubles and Booleans, both ways, and of
// the null value and insertion-ordered maps on the way in.
#include "lua_support.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace imtest {
namespace {

using Kinds = LuaTest;

// Passes doubles, booleans and tables into Lua, lets a script judge them there, and checks what
// comes back. Doubles are compared by their bits, because == takes -0.0 and 0.0 as equal; booleans
// are compared by object id, because both directions must use the shared instances.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each value goes into Lua, is compared there with the literal Lua writes for it, and comes
// back with every bit.
TEST_F(Kinds, FloatsRoundTripAsDoublesWithEveryBit) {
    struct Case {
        double value;
        const char* literal;
        const char* why;
    } cases[] = {
        {0.1, "0.1", "not exact in a float"},
        {1e300, "1e300", "beyond the float's range"},
        {5e-324, "5e-324", "the smallest subnormal"},
        {-0.0, "-0.0", "negative zero keeps its sign"},
        {9007199254740993.0, "9007199254740993.0", "2^53 + 1 rounds as Lua rounds it"},
        {1.0 / 3.0, "1/3", "a repeating fraction"},
        {-2.5, "-2.5", "a negative value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The reciprocals tell the zeros apart: 1 / -0.0 is negative infinity and 1 / 0.0
        // positive. The parentheses keep 1/3 together as one divisor.
        std::string check = std::string("local x = ...; return math.type(x) == 'float' and x == ") +
                            c.literal + " and 1 / x == 1 / (" + c.literal + ")";
        EXPECT_EQ(Eval(check.c_str(), {CImObj(c.value)}).GetBool(), 1);
        CImObj back = Eval("return ...", {CImObj(c.value)});
        EXPECT_EQ(back.GetExtType(), IMOBJEXT_DOUBLE);
        EXPECT_TRUE(SameBits(back.GetDouble(), c.value)) << back.GetDouble();
        std::string made = std::string("return ") + c.literal;
        // Here Lua makes the number itself, so its reading of the literal must match the C++ one
        // bit for bit.
        EXPECT_TRUE(SameBits(Eval(made.c_str()).GetDouble(), c.value));
    }
    CImObj inf = Eval("return math.huge");
    EXPECT_EQ(inf.GetDouble(), std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so it cannot be compared with an expected value.
    EXPECT_TRUE(std::isnan(Eval("return 0/0").GetDouble()));
}

TEST_F(Kinds, BooleansRoundTripAsTheSharedBooleans) {
    for (bool b : {true, false}) {
        SCOPED_TRACE(b);
        CImObj in = ImObj_Bool(b);
        EXPECT_EQ(Eval("return type(...) == 'boolean'", {in}).GetObjId(), ImObj_True().GetObjId());
        EXPECT_EQ(Eval("return (...) == true", {in}).GetBool(), b ? 1 : 0);
        EXPECT_EQ(Eval("return ...", {in}).GetObjId(), in.GetObjId());  // the same instance
        // A boolean that Lua computes must also come back as the shared instance, not just one
        // that was passed in.
        EXPECT_EQ(Eval(b ? "return 1 < 2" : "return 1 > 2").GetObjId(), in.GetObjId());
    }
}

TEST_F(Kinds, TablesCarryDoublesBooleansAndTheNullValue) {
    CImObj dict = ImObj_NewDict();
    dict["ratio"] = CImObj(0.1);
    dict["flag"] = ImObj_True();
    dict["nothing"] = ImObj_Null();  // stored, and nil in Lua
    // The stored null value counts as an entry here, although the script reads it as nil like a
    // missing key.
    EXPECT_EQ(CImObT<IImMap>(dict)->GetCount(), 3);
    EXPECT_EQ(Eval("local t = ...; return t.ratio == 0.1 and t.flag == true and t.nothing == nil",
                   {dict})
                  .GetBool(),
              1);
    CImObj back = Eval("return {ratio = 0.1, flag = false, list = {true, 2.5}}");
    EXPECT_TRUE(SameBits(back["ratio"].GetValue().GetDouble(), 0.1));
    EXPECT_EQ(back["flag"].GetValue().GetObjId(), ImObj_False().GetObjId());
    // Lua's sequence starts at 1 and the host list at 0, so true is at index 0 and 2.5 at index 1.
    CImObj list = back["list"];
    EXPECT_EQ(list[0].GetValue().GetObjId(), ImObj_True().GetObjId());
    EXPECT_EQ(list[1].GetValue().GetDouble(), 2.5);
}

}  // namespace
}  // namespace imtest
