// The Double, Boolean and null-value kinds: what a handle reads from them, their text, printing,
// copies and equality, and their form in the kit's tree sink.
#include "support/host_modules.h"
#include "support/quiet_alloc.h"

#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

std::string Text(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(s.GetLength()));
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Double, HandleReadersRoundTowardZeroAndSaturate) {
    // The two integer readings differ out of range. The int reading answers INT32_MIN for too
    // high, too low and NaN alike, while the 64-bit one goes to the nearer end and reads NaN as 0.
    // So 3e9 gives INT32_MIN as an int but exactly 3000000000 in 64 bits, and -2147483648.5 loses
    // its fraction and still fits.
    struct Row {
        double value;
        int asInt;
        long long asInt64;
        const char* why;
    } rows[] = {
        {2.9, 2, 2, "toward zero"},
        {-2.9, -2, -2, "toward zero below 0"},
        {0.0, 0, 0, "zero"},
        {3e9, INT32_MIN, 3000000000LL, "past 32 bits: the int reading saturates as a float's does"},
        {-2147483648.5, INT32_MIN, -2147483648LL, "just inside the lowest int"},
        {1e19, INT32_MIN, LLONG_MAX, "past 64 bits"},
        {-1e19, INT32_MIN, LLONG_MIN, "below 64 bits"},
        {kNaN, INT32_MIN, 0, "NaN"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        CImObj d(r.value);
        EXPECT_EQ(d.GetType(), IMOBJ_OBJ);
        EXPECT_EQ(d.GetExtType(), IMOBJEXT_DOUBLE);
        EXPECT_EQ(d.GetInt(), r.asInt);
        EXPECT_EQ(d.GetInt64(), r.asInt64);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct reading.
        if (!std::isnan(r.value)) {
            EXPECT_EQ(d.GetDouble(), r.value);
            EXPECT_EQ(d.GetFloat(), static_cast<float>(r.value));
        }
        EXPECT_EQ(d.IsIntType(), 0);
    }
    // The float keeps its readings: the shared conversion did not change them.
    EXPECT_EQ(CImObj(3e9f).GetInt(), INT32_MIN);
    EXPECT_EQ(CImObj(-2.5f).GetInt64(), -2);
}

TEST(Double, GetDoubleReadsEveryNumberKind) {
    // The rows include values that a wrong signedness would change: 4000000000u read as a signed
    // 32-bit integer would be -294967296, and the 64-bit row must stay negative. A string gives 0
    // even when its text is a number.
    struct Row {
        CImObj value;
        double expected;
        const char* why;
    } rows[] = {
        {CImObj(-7), -7.0, "int"},
        {CImObj(4000000000u), 4e9, "uint"},
        {CImObj(0.5f), 0.5, "float"},
        {CImObj(-(1LL << 40)), -1099511627776.0, "64-bit integer, read signed"},
        {CImObj(0.1), 0.1, "Double"},
        {ImObj_True(), 1.0, "true"},
        {ImObj_False(), 0.0, "false"},
        {ImObj_Null(), 0.0, "null value"},
        {CImObj("12"), 0.0, "a string is no number"},
        {CImObj(), 0.0, "null handle"},
    };
    for (Row& r : rows)
        EXPECT_EQ(r.value.GetDouble(), r.expected) << r.why;
}

// The text uses as few digits as still give the same double back: 0.1 stays "0.1", while a third
// needs sixteen digits. The sign of a negative zero is kept in the text.
TEST(Double, TextIsTheShortestThatReadsBack) {
    struct Row {
        double value;
        const char* text;
    } rows[] = {
        {0.1, "0.1"},   {1e100, "1e+100"}, {3.0, "3"},     {-0.0, "-0"},
        {kInf, "inf"},  {-kInf, "-inf"},   {kNaN, "nan"},  {5e-324, "5e-324"},
        {1.0 / 3.0, "0.3333333333333333"}, {123456789012345680.0, "123456789012345680"},
    };
    for (const Row& r : rows) {
        CImObj text = CImObj(r.value).ToStr();
        EXPECT_EQ(Text(text), r.text);
        // Infinities and NaN are checked by their text alone; NaN would not compare equal after
        // reading back.
        if (std::isfinite(r.value)) {
            EXPECT_EQ(std::strtod(r.text, nullptr), r.value) << r.text;
        }
    }
    char small[8];
    // "0.1" and its terminator would fit in 8 bytes, so the room asked for is more than this one
    // text needs. The array has no initial value, so the zero checked below is put there by the
    // call.
    EXPECT_EQ(ImObj_DoubleText(0.1, small, sizeof small), 0);  // too small: nothing written
    EXPECT_EQ(small[0], 0);
}

TEST(Double, CopiesAndDataEquality) {
    // Unlike the shared Booleans, a Double is an object of its own, and its copy is a new one with
    // the same value.
    CImObj d(2.5);
    CImObj copy = d.Copy(1);
    EXPECT_NE(copy.GetObjId(), d.GetObjId());
    EXPECT_EQ(copy.GetDouble(), 2.5);
    CImObj memo;
    EXPECT_EQ(d.Move(memo).GetDouble(), 2.5);
    // Data equality follows the kind first and then the value, so 2.0 differs from the int 2 and
    // 1.0 from true. NaN equals NaN here, unlike in the language's own comparison.
    struct Row {
        CImObj a, b;
        int equal;
        const char* why;
    } rows[] = {
        {CImObj(2.5), CImObj(2.5), 1, "same value"},
        {CImObj(2.5), CImObj(2.0), 0, "other value"},
        {CImObj(kNaN), CImObj(kNaN), 1, "NaN equals NaN in data"},
        {CImObj(0.0), CImObj(-0.0), 1, "zeros"},
        {CImObj(2.0), CImObj(2), 0, "an int is another type"},
        {CImObj(1.0), ImObj_True(), 0, "a Boolean is another kind"},
    };
    for (Row& r : rows)
        EXPECT_EQ(r.a.IsDataEqual(r.b), r.equal) << r.why;
    EXPECT_EQ(CImObj(2.5).IsEqual(CImObj(2.5)), 0);  // identity, as for 64-bit integers
    // Both handles refer to the same object, so a value set through one is read through the other.
    CImObT<IImDouble> typed(d);
    typed->SetDouble(-1.25);
    EXPECT_EQ(d.GetDouble(), -1.25);
    d.Uninit();
    typed->SetDouble(9.0);  // a null Double keeps its value frozen; the prototype reads 0
    EXPECT_EQ(d.GetDouble(), 0.0);
}

// There is one object for true and one for false, so copies, moves and ImObj_Bool all give back
// the same identity.
TEST(Boolean, SharedInstancesReadAsOneAndZero) {
    CImObj t = ImObj_True(), f = ImObj_False();
    EXPECT_EQ(t.GetExtType(), IMOBJEXT_BOOL);
    EXPECT_EQ(ImObj_Bool(true).GetObjId(), t.GetObjId());
    EXPECT_NE(t.GetObjId(), f.GetObjId());
    EXPECT_EQ(t.GetBool(), 1);
    EXPECT_EQ(f.GetBool(), 0);
    EXPECT_EQ(t.GetInt(), 1);
    EXPECT_EQ(t.GetInt64(), 1);
    EXPECT_EQ(f.GetInt(), 0);
    EXPECT_TRUE(static_cast<bool>(t));
    EXPECT_FALSE(static_cast<bool>(f));
    CImObj doc = ImObj_NewDict();
    doc["flag"] = t;
    doc["off"] = f;
    EXPECT_TRUE(static_cast<bool>(doc["flag"]));  // if (doc["flag"]) holds for true
    // The entry exists, yet the condition is false: it follows the stored value, not the presence
    // of the key.
    EXPECT_FALSE(static_cast<bool>(doc["off"]));
    EXPECT_EQ(Text(t.ToStr()), "true");
    EXPECT_EQ(Text(f.ToStr()), "false");
    CImObj memo;
    EXPECT_EQ(t.Copy(1).GetObjId(), t.GetObjId());
    EXPECT_EQ(f.Move(memo).GetObjId(), f.GetObjId());
    EXPECT_EQ(t.IsEqual(ImObj_True()), 1);
    EXPECT_EQ(t.IsDataEqual(f), 0);
    EXPECT_EQ(CImObT<IImBool>(t)->IsTrue(), 1);
    // Uninit and user attributes leave the shared instance as it is.
    t.Uninit();
    // Uninit was called on the object that everyone shares, so a fresh handle must still find it
    // true and not null.
    EXPECT_EQ(ImObj_True().GetBool(), 1);
    EXPECT_EQ(ImObj_True().IsNull(), 0);
    // Several handles and a dict entry refer to it by now, and the count still reads 1.
    EXPECT_EQ(t.GetRefCount(), 1u);  // never counted
}

TEST(NullValue, IsAStoredValueUnlikeANullHandle) {
    CImObj n = ImObj_Null();
    EXPECT_EQ(n.GetType(), IMOBJ_OBJ);
    EXPECT_EQ(n.GetExtType(), IMOBJEXT_NULLVALUE);
    EXPECT_EQ(n.IsNull(), 0);  // a value, not the absence of one
    EXPECT_EQ(CImObj().IsNull(), 1);
    EXPECT_EQ(n.GetInt(), 0);
    EXPECT_EQ(n.GetBool(), 0);
    EXPECT_EQ(Text(n.ToStr()), "null");
    // Both map kinds must tell the two apart. The null value stays under "a", while the null
    // handle takes "b" out again, which leaves one entry.
    for (CImObj map : {ImObj_NewDict(), ImObj_CoreLib().NewSMap()}) {
        map["a"] = n;  // kept
        map["b"] = CImObj(1);
        map["b"] = CImObj();  // a null handle removes the key
        EXPECT_EQ(map.AttrCount(), 1);
        EXPECT_EQ(map["a"].GetValue().GetObjId(), n.GetObjId());
    }
    EXPECT_EQ(n.Copy(1).GetObjId(), n.GetObjId());
    n.Uninit();
    EXPECT_EQ(ImObj_Null().IsNull(), 0);
}

TEST(Kinds, PrintThroughTheFormatter) {
    imtest::ScopedHostModules modules;
    imtest::RecordingSink* sink = nullptr;
    struct Row {
        CImObj value;
        const char* line;
    } rows[] = {
        {CImObj(0.1), "<Double '0.1'>\n"},
        {ImObj_True(), "<Boolean 'true'>\n"},
        {ImObj_False(), "<Boolean 'false'>\n"},
        {ImObj_Null(), "<Null 'null'>\n"},
    };
    for (Row& r : rows) {
        // Each row gets a new sink, so AllText holds the output of that value alone.
        CImObj out = imtest::NewSink(&sink);
        CImObjPrintArg arg;
        EXPECT_EQ(static_cast<IImObj*>(r.value)->_Print(out, arg), 1);
        EXPECT_EQ(sink->AllText(), r.line);
    }
}

TEST(Kinds, TreeSinkForms) {
    // The tree form differs from ToStr where kinds could be confused: 3.0 prints as "3.0" although
    // its plain text is "3", and the null value prints as "<null>" to keep it apart from a null
    // handle's "null".
    struct Row {
        CImObj value;
        const char* text;
        const char* why;
    } rows[] = {
        {CImObj(2.5), "2.5\n", "a fraction"},
        {CImObj(3.0), "3.0\n", "integral: marked as a Double"},
        {CImObj(-1e100), "-1e+100\n", "an exponent"},
        {ImObj_True(), "true\n", "true"},
        {ImObj_False(), "false\n", "false"},
        {ImObj_Null(), "<null>\n", "the null value"},
        {CImObj(), "null\n", "a null handle"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ImKit_TreeText(r.value), r.text) << r.why;
}

}  // namespace
