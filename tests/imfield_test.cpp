// Field accessors of extension objects and argument spreading.
#include "support/counting_object.h"
#include "support/host_modules.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

namespace {

using imtest::CountingObject;
using imtest::Counts;

// A live object and a dead one, with the secondary-interface forms reaching the same test.
class Fields : public ::testing::Test {
protected:
    CImObj live = imtest::NewCounting(&counts);
    CImObj dead = imtest::NewCounting(&counts);
    Counts counts;
    CountingObject* Live() { return CImObT<CountingObject>(live).GetInterface(); }
    // Takes the interface pointer before calling Uninit, so the accessors get a non-null pointer
    // to an object that has already been shut down, a different case from passing nullptr.
    CountingObject* Dead() {
        CountingObject* p = CImObT<CountingObject>(dead).GetInterface();
        dead.Uninit();
        return p;
    }
};

TEST_F(Fields, SetBitOnLiveAndDeadObjects) {
    // Bit 0 lies outside the mask 0x6, so it shows whether other bits survive: setting gives 0x1 |
    // 0x6 = 0x7, and clearing gives 0x7 & ~0x6 = 0x1.
    unsigned bits = 0x1;
    EXPECT_EQ(_SetBit(Live(), bits, 0x6, 1), 0);
    EXPECT_EQ(bits, 0x7u);
    EXPECT_EQ(_SetBit(Live(), bits, 0x6, 0), 0);
    EXPECT_EQ(bits, 0x1u);
    EXPECT_EQ(_SetBit(Dead(), bits, 0x6, 1), -1);
    EXPECT_EQ(bits, 0x1u);
    EXPECT_EQ(_SetBit(nullptr, bits, 0x6, 1), -1);
}

TEST_F(Fields, SetAndGetObjRefuseOnADeadObject) {
    CImObj field;
    CImObj value("v");
    EXPECT_EQ(_SetObj(Live(), field, value), 0);
    EXPECT_EQ(field.GetObjId(), value.GetObjId());
    EXPECT_EQ(_GetObj(Live(), field).GetObjId(), value.GetObjId());
    CImObj untouched(5);
    EXPECT_EQ(_SetObj(Dead(), untouched, value), -1);
    EXPECT_EQ(untouched.GetInt(), 5);
    EXPECT_EQ(_GetObj(Dead(), field).GetType(), IMOBJ_NULL);
    // The two references left are `value` itself and `field`, which took the object in the first
    // _SetObj.
    EXPECT_EQ(value.GetRefCount(), 2u);  // the refused argument was released
}

TEST_F(Fields, SetRefOfAScalarOrNullStoresNull) {
    CImObj field(3);
    EXPECT_EQ(_SetRef(Live(), field, CImObj(7)), 0);
    EXPECT_EQ(field.GetType(), IMOBJ_NULL);
    mkparamobj args{CImObj(), CImObj(), CImObj()};
    // Puts a scalar back first, so the null read afterwards must come from this call and not from
    // the one above.
    field = CImObj(3);
    EXPECT_EQ(_SetRef(Live(), field, args), 0);
    EXPECT_EQ(field.GetType(), IMOBJ_NULL);
    EXPECT_EQ(_SetRef(Dead(), field, CImObj(7)), -1);
}

TEST(Ref2Obj, NonReferencesComeBackUnchanged) {
    CImObj s("text");
    EXPECT_EQ(Ref2Obj(s).GetObjId(), s.GetObjId());
    EXPECT_EQ(Ref2Obj(CImObj(4)).GetInt(), 4);
    EXPECT_EQ(Ref2Obj(CImObj()).GetType(), IMOBJ_NULL);
}

TEST(GetObjs, OneArgumentEach) {
    mkparamobj args(CImObj(1), CImObj(2), CImObj(3));
    // One slot more than there are arguments, to see what the fourth fetch stores.
    CImObj out[4];
    _GetObjs(args, out, 4);
    EXPECT_EQ(out[0].GetInt(), 1);
    EXPECT_EQ(out[1].GetInt(), 2);
    EXPECT_EQ(out[2].GetInt(), 3);
    EXPECT_EQ(out[3].GetType(), IMOBJ_NULL);  // an exhausted source gives null handles
}

TEST(GetObjs, FromOneObjectWithIndexedAttributes) {
    imtest::ScopedHostModules modules;
    CImObj a(10), b(20);
    const CImObj* values[] = {&a, &b};
    // The set is passed as the one argument, so 10 and 20 have to be fetched from inside it by
    // index; the third slot finds nothing left.
    CImObj set = ImObj_GetModule<IImMkSet>().MakeSet(values, 2);
    mkparamobj args(set);
    CImObj out[3];
    _GetObjs(args, out, 3);
    EXPECT_EQ(out[0].GetInt(), 10);
    EXPECT_EQ(out[1].GetInt(), 20);
    EXPECT_EQ(out[2].GetType(), IMOBJ_NULL);
}

TEST(GetObjs, NullSourceOrOutputLeavesEverythingAlone) {
    CImObj out[2] = {CImObj(1), CImObj(2)};
    _GetObjs(ImObj_GetNulFetch(), out, 2);
    EXPECT_EQ(out[0].GetInt(), 1);
    mkparamobj args(CImObj(5));
    _GetObjs(args, nullptr, 2);
    // Zero here means the 5 is still waiting: with no output array the call must not consume
    // arguments from the source.
    EXPECT_EQ(args.IsEnd(), 0);
}

}  // namespace
