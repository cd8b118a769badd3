// The value handle: construction, the conversion table, setters, ownership operations and the
// 64-bit rules.
#include "support/child_process.h"
#include "support/counting_object.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cstring>
#include <string>
#include <utility>

using imtest::CountingObject;
using imtest::Counts;
using imtest::NewCounting;

namespace {

// ---------------------------------------------------------------------------------------------
// Scalar reads

struct ScalarCase {
    const char* why;
    CImObj value;
    IMOBJTYPE type;
    // Also what GetLong must answer.
    int asInt;
    unsigned asUint;
    float asFloat;
    long long asInt64;
};

TEST(HandleScalars, ConversionTable) {
    // Floats are cut toward zero first and then wrapped for the unsigned reading: -2.9 becomes -2,
    // which is 4294967296 - 2 = 4294967294. 3e9 lies above INT_MAX (2147483647), so the signed
    // reading is INT_MIN, but below 4294967296, so the unsigned and 64-bit readings are exact.
    const ScalarCase cases[] = {
        {"null reads 0", CImObj(), IMOBJ_NULL, 0, 0, 0.0f, 0},
        {"int -1 reinterpreted as unsigned", CImObj(-1), IMOBJ_INT, -1, 4294967295u, -1.0f, -1},
        {"uint max reinterpreted as signed", CImObj(4294967295u), IMOBJ_UINT, -1, 4294967295u,
         4294967295.0f, 4294967295LL},
        {"float truncates toward zero", CImObj(2.9f), IMOBJ_FLOAT, 2, 2, 2.9f, 2},
        {"negative float: unsigned keeps the low 32 bits", CImObj(-2.9f), IMOBJ_FLOAT, -2,
         4294967294u, -2.9f, -2},
        {"-1.0 reads 4294967295 unsigned", CImObj(-1.0f), IMOBJ_FLOAT, -1, 4294967295u, -1.0f, -1},
        {"3e9 is out of int range but fits unsigned", CImObj(3e9f), IMOBJ_FLOAT, INT_MIN,
         3000000000u, 3e9f, 3000000000LL},
        {"bool true is int 1", CImObj(true), IMOBJ_INT, 1, 1, 1.0f, 1},
        {"short sign-extends", CImObj(static_cast<short>(-3)), IMOBJ_INT, -3, 4294967293u, -3.0f,
         -3},
        {"unsigned char zero-extends", CImObj(static_cast<unsigned char>(200)), IMOBJ_UINT, 200,
         200, 200.0f, 200},
        {"long that fits stays inline", CImObj(-5L), IMOBJ_INT, -5, 4294967291u, -5.0f, -5},
        {"unsigned long that fits stays inline", CImObj(7UL), IMOBJ_UINT, 7, 7, 7.0f, 7},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases are const and the Get readers are not, so each case is read through a copy.
        CImObj v = c.value;
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_EQ(v.GetInt(), c.asInt);
        EXPECT_EQ(v.GetLong(), c.asInt);
        EXPECT_EQ(v.GetUint(), c.asUint);
        EXPECT_EQ(v.GetFloat(), c.asFloat);
        EXPECT_EQ(v.GetInt64(), c.asInt64);
        EXPECT_EQ(v.IsNull(), c.type == IMOBJ_NULL ? 1 : 0);
    }
}

TEST(HandleScalars, ParameterKeepsItsFullValue) {
    int anchor = 0;
    void* address = &anchor;
    CImObj p(address);
    EXPECT_EQ(p.GetType(), IMOBJ_PARAM);
    EXPECT_EQ(p.GetParam(), reinterpret_cast<uintptr_t>(address));
    EXPECT_EQ(p.GetULong(), reinterpret_cast<uintptr_t>(address));
    // Where pointers have 64 bits this reading keeps the low half, so an address must be fetched
    // with GetParam, GetULong or GetUint64.
    EXPECT_EQ(p.GetUint(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    EXPECT_EQ(p.GetUint64(), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));

    // GetULong of every other kind is the 32-bit unsigned reading, zero-extended.
    EXPECT_EQ(CImObj(-1).GetULong(), uintptr_t{4294967295u});
}

TEST(HandleScalars, InvalidFloatsDoNotTrap) {
    // A plain C++ cast of NaN or of an out-of-range float to an integer is undefined, so these
    // results are a rule the library has to keep itself. NaN gives INT_MIN as an int but 0 as a
    // 64-bit integer.
    CImObj nan(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan.GetInt(), INT_MIN);
    EXPECT_EQ(nan.GetInt64(), 0);
    CImObj huge(1e30f);
    // 1e30 is far above the 64-bit limit of about 9.2e18, so the reading stops at the limit
    // instead of wrapping.
    EXPECT_EQ(huge.GetInt64(), LLONG_MAX);
    CImObj tiny(-1e30f);
    EXPECT_EQ(tiny.GetInt64(), LLONG_MIN);
}

TEST(HandleScalars, BoolIsTrueForEveryNonZeroInteger) {
    CImObj two(2);
    // The answer is normalised to 1, not the stored 2.
    EXPECT_EQ(two.GetBool(), 1);
    EXPECT_TRUE(static_cast<bool>(two));
    CImObj zero(0);
    EXPECT_FALSE(static_cast<bool>(zero));
    CImObj half(0.5f);  // truncates to 0
    EXPECT_FALSE(static_cast<bool>(half));
}

TEST(HandleScalars, ConversionOperatorsTruncateToTheTarget) {
    CImObj v(0x12345678u);
    // The narrow conversions keep the low bits: 0x12345678 leaves 0x78 in one byte and 0x5678 in
    // two.
    EXPECT_EQ(static_cast<unsigned char>(v), 0x78);
    EXPECT_EQ(static_cast<unsigned short>(v), 0x5678);
    EXPECT_EQ(static_cast<unsigned int>(v), 0x12345678u);
    EXPECT_EQ(static_cast<int>(v), 0x12345678);
    CImObj f(1.5f);
    EXPECT_EQ(static_cast<float>(f), 1.5f);
}

// A handle class of a host that reads every value as 42: the readers answered inline for a
// plain handle must still reach its override wherever a call goes through the table.
class FortyTwoHandle : public CImObj {
public:
    explicit FortyTwoHandle(CImObj v) : CImObj(v) {}
    int GetInt() override { return 42; }
    unsigned GetUint() override { return 42u; }
    float GetFloat() override { return 42.0f; }
};

TEST(HandleScalars, AHandleClassOverridingTheReadersIsAskedThroughTheTable) {
    // One value of each of five kinds: int, unsigned, float, null and text. A shortcut that
    // answered one kind inline without asking the override would show up here.
    const CImObj values[] = {CImObj(7), CImObj(7u), CImObj(7.5f), CImObj(), CImObj("7")};
    for (const CImObj& value : values) {
        SCOPED_TRACE(value.ReadType());
        FortyTwoHandle typed(value);
        CImObj& h = typed;  // the static type a library caller sees
        EXPECT_EQ(h.GetInt(), 42);
        EXPECT_EQ(h.GetUint(), 42u);
        EXPECT_EQ(h.GetFloat(), 42.0f);
        EXPECT_EQ(h.GetLong(), 42);  // GetLong reads GetInt through the table
        EXPECT_EQ(h.GetBool(), 1);   // so does GetBool
        EXPECT_EQ(static_cast<int>(h), 42);
        EXPECT_EQ(static_cast<unsigned>(h), 42u);
        EXPECT_EQ(static_cast<float>(h), 42.0f);
        // The const readers read the cell itself, as the plain handle's readers do.
        EXPECT_EQ(h.ReadInt(), CImObj(value).GetInt());
    }
}

// ---------------------------------------------------------------------------------------------
// Setters

TEST(HandleSetters, SetterChangesTheType) {
    CImObj v(3.5f);
    v.SetInt(5);
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    EXPECT_EQ(v.GetInt(), 5);
    v.SetUint(6);
    EXPECT_EQ(v.GetType(), IMOBJ_UINT);
    v.SetFloat(1.25f);
    EXPECT_EQ(v.GetType(), IMOBJ_FLOAT);
    EXPECT_EQ(v.GetFloat(), 1.25f);
    v.SetParam(9);
    EXPECT_EQ(v.GetType(), IMOBJ_PARAM);
    // A bool has no type of its own: any non-zero argument, here 7, is stored as the int 1.
    v.SetBool(7);
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    EXPECT_EQ(v.GetInt(), 1);
}

TEST(HandleSetters, SettingAScalarReleasesAHeldObject) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    v.SetInt(1);
    // The handle held the sole reference, so the object is gone as soon as the setter returns, not
    // when the handle goes out of scope.
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(v.GetInt(), 1);
}

TEST(HandleSetters, NewDataGivesZeroOfTheTypeOrNull) {
    const IMOBJTYPE scalar[] = {IMOBJ_INT, IMOBJ_UINT, IMOBJ_FLOAT, IMOBJ_PARAM};
    for (IMOBJTYPE t : scalar) {
        // Starts from 42, so the zero read below proves that NewData replaced the value and not
        // just the type.
        CImObj v(42);
        v.NewData(t);
        EXPECT_EQ(v.GetType(), t);
        EXPECT_EQ(v.GetUint64(), 0u);
    }
    // IMOBJ_OBJ is among these because a type alone names no object to hold; the handle becomes
    // null and the old 42 is gone.
    const IMOBJTYPE other[] = {IMOBJ_NULL, IMOBJ_OBJ, static_cast<IMOBJTYPE>(17)};
    for (IMOBJTYPE t : other) {
        CImObj v(42);
        v.NewData(t);
        EXPECT_EQ(v.GetType(), IMOBJ_NULL);
    }
}

TEST(HandleSetters, NewSettersEqualTheSetters) {
    CImObj v;
    v.NewInt(-4);
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    EXPECT_EQ(v.GetInt(), -4);
    v.NewUint(4);
    EXPECT_EQ(v.GetType(), IMOBJ_UINT);
    v.NewFloat(0.5f);
    EXPECT_EQ(v.GetFloat(), 0.5f);
    v.NewParam(77);
    EXPECT_EQ(v.GetParam(), 77u);
    // -8 fits in 32 bits, so the value stays inline as an int and no 64-bit object is made.
    v.NewLong(-8);
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    v.NewULong(8);
    EXPECT_EQ(v.GetType(), IMOBJ_UINT);
}

// ---------------------------------------------------------------------------------------------
// 64-bit integers

TEST(Handle64, SetInt64MakesAnObjectAndLaterSetsChangeItInPlace) {
    CImObj v;
    // Unlike SetLong, SetInt64 makes an object even for a value that would fit an int. -1 has all
    // bits set, so the unsigned 64-bit reading is ULLONG_MAX.
    v.SetInt64(-1);
    ASSERT_EQ(v.GetType(), IMOBJ_OBJ);
    EXPECT_EQ(v.GetExtType(), IMOBJEXT_INT64);
    EXPECT_EQ(v.IsIntType(), 1);
    EXPECT_EQ(v.GetUint64(), ULLONG_MAX);
    EXPECT_EQ(v.GetInt(), -1);
    EXPECT_EQ(v.GetUint(), 4294967295u);

    // Copying the handle shares the 64-bit object instead of duplicating its number, so the later
    // SetInt64 through v also changes what copy reads.
    CImObj copy = v;
    uintptr_t id = v.GetObjId();
    v.SetInt64(1LL << 40);
    EXPECT_EQ(v.GetObjId(), id);
    EXPECT_EQ(copy.GetInt64(), 1LL << 40);  // every holder sees the new value
    EXPECT_EQ(copy.GetInt(), 0);            // low 32 bits
    EXPECT_EQ(copy.GetFloat(), static_cast<float>(1LL << 40));
}

TEST(Handle64, SignedAndUnsignedViewsShareTheBits) {
    CImObj v;
    // This is the sign bit alone, which the signed view reads as LLONG_MIN. No bits change between
    // the two views.
    v.SetUint64(1ULL << 63);
    EXPECT_EQ(v.GetInt64(), LLONG_MIN);
    CImObj w(static_cast<long long>(LLONG_MIN));
    EXPECT_EQ(w.GetUint64(), 1ULL << 63);
    EXPECT_EQ(static_cast<unsigned long long>(w), 1ULL << 63);
    EXPECT_EQ(static_cast<long long>(w), LLONG_MIN);
}

TEST(Handle64, LongValuesNeverTruncateSilently) {
    // The widest long and unsigned long of the platform: an object where they pass 32 bits,
    // IMOBJ_INT / IMOBJ_UINT where long itself has 32 bits.
    constexpr bool kWideLong = sizeof(long) > 4;
    CImObj big(LONG_MAX);
    EXPECT_EQ(big.GetType(), kWideLong ? IMOBJ_OBJ : IMOBJ_INT);
    EXPECT_EQ(big.GetInt64(), LONG_MAX);
    CImObj ubig(ULONG_MAX);
    EXPECT_EQ(ubig.GetType(), kWideLong ? IMOBJ_OBJ : IMOBJ_UINT);
    EXPECT_EQ(ubig.GetUint64(), ULONG_MAX);
    CImObj v;
    v.SetLong(LONG_MIN);
    EXPECT_EQ(v.GetInt64(), LONG_MIN);
    // The extended type is checked just where long is wider than 32 bits; elsewhere the values are
    // inline integers, which have no extended type.
    if (kWideLong) {
        EXPECT_EQ(big.GetExtType(), IMOBJEXT_INT64);
        EXPECT_EQ(v.GetExtType(), IMOBJEXT_INT64);
    }
}

TEST(Handle64, SettingAnIntegerDropsTheObject) {
    CImObj v(5LL);
    CImObj keep = v;
    EXPECT_EQ(keep.GetRefCount(), 2u);
    // Replacing the value with an int drops v's own reference and leaves the shared number alone,
    // in contrast to SetInt64, which would have changed it for keep as well.
    v.SetInt(3);
    EXPECT_EQ(v.GetType(), IMOBJ_INT);
    EXPECT_EQ(keep.GetRefCount(), 1u);
}

TEST(Handle64, TypedInt64HandleWithoutAnObjectReadsZero) {
    // A typed handle does not accept the inline 5, so it stays empty and the arrow reaches the
    // shared prototype. That one reads 0 and must not remember a write, or other empty handles
    // would see it.
    CImObT<IImInt64> t(CImObj(5));
    EXPECT_EQ(t->GetInt64(), 0);
    t->SetInt64(9);  // ignored by the prototype
    EXPECT_EQ(t->GetUint64(), 0u);
    EXPECT_EQ(CImObj(5).GetExtType(), IMOBJEXT_NONE);
}

TEST(Handle64, ObjectsOfOtherKindsReadZero) {
    // An object that is no number answers 0 to the numeric readers instead of failing, so a 0
    // alone does not prove that a number was stored.
    CImObj v = ImObj_CoreLib().NewEmptyObj();
    EXPECT_EQ(v.GetInt(), 0);
    EXPECT_EQ(v.GetUint64(), 0u);
    EXPECT_EQ(v.GetFloat(), 0.0f);
    EXPECT_EQ(v.IsIntType(), 0);
    EXPECT_EQ(CImObj(1.0f).IsIntType(), 0);
    EXPECT_EQ(CImObj(static_cast<void*>(nullptr)).IsIntType(), 0);
}

// ---------------------------------------------------------------------------------------------
// Ownership operations

TEST(HandleOwnership, SetPtrAdoptsOrShares) {
    Counts counts;
    // The object is created with a count of 1, which belongs to the caller until SetPtr takes it.
    // With 0 as second argument the count stays 1; with 1 the handle adds a reference of its own.
    auto* p = new CImObTReleaser<CountingObject>(&counts);
    CImObj a;
    a.SetPtr(p, 0);  // adopts the caller's reference
    EXPECT_EQ(p->GetRefCount(), 1u);
    CImObj b;
    b.SetPtr(p, 1);  // shares it
    EXPECT_EQ(p->GetRefCount(), 2u);
    b.SetPtr(p, 1);  // storing the same object again keeps the count
    EXPECT_EQ(p->GetRefCount(), 2u);
    b.SetPtr(nullptr, 1);
    EXPECT_EQ(b.GetType(), IMOBJ_NULL);
    EXPECT_EQ(p->GetRefCount(), 1u);
}

TEST(HandleOwnership, SelfAssignmentKeepsTheObject) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    CImObj& alias = v;
    // Releasing the old value before taking the new one would bring the count from 1 to 0 here and
    // destroy the object being assigned.
    v = alias;
    EXPECT_EQ(v.GetRefCount(), 1u);
    EXPECT_EQ(counts.destroyed, 0);
}

// The old value is released only after the new one is stored: a release that looks at the
// handle finds the new value already there.
TEST(HandleOwnership, OldValueIsReleasedAfterTheNewOneIsStored) {
    Counts counts;
    CImObj target = NewCounting(&counts);
    IMOBJTYPE seen = IMOBJ_NULL;
    // The temporary typed handle shares the object just long enough to set the hook, so target is
    // the sole holder again when it is overwritten. A release before the store would let the hook
    // see IMOBJ_OBJ, and a hook that did not run would leave IMOBJ_NULL.
    CImObT<CountingObject>(target)->onUninit = [&](CountingObject*) { seen = target.GetType(); };
    target = CImObj(12);
    EXPECT_EQ(seen, IMOBJ_INT);
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(HandleOwnership, DetachToMovesContent) {
    CImObj src(5u);
    CImObj dst(1.0f);
    // The float that dst held is replaced, and src ends up null, so the content has one holder
    // throughout.
    src.DetachTo(dst);
    EXPECT_EQ(src.GetType(), IMOBJ_NULL);
    EXPECT_EQ(dst.GetType(), IMOBJ_UINT);
    EXPECT_EQ(dst.GetUint(), 5u);

    Counts counts;
    CImObj obj = NewCounting(&counts);
    CImObj moved;
    obj.DetachTo(moved);
    EXPECT_EQ(obj.GetType(), IMOBJ_NULL);
    EXPECT_EQ(moved.GetRefCount(), 1u);
}

// Moving hands the reference over: the count does not change, the source is left null.
TEST(HandleMove, ConstructionAndAssignmentTakeTheReferenceOver) {
    Counts counts;
    CImObj src = NewCounting(&counts);
    // The conversion to a raw pointer adds no reference, as the count of 1 below shows; p serves
    // just to check identity.
    IImObj* p = src;
    CImObj moved(std::move(src));
    // Reading a moved-from handle is intended here: being null afterwards is part of what a move
    // promises.
    EXPECT_EQ(src.GetType(), IMOBJ_NULL);
    EXPECT_EQ(static_cast<IImObj*>(moved), p);
    EXPECT_EQ(moved.GetRefCount(), 1u);

    CImObj target(7);
    target = std::move(moved);
    EXPECT_EQ(moved.GetType(), IMOBJ_NULL);
    EXPECT_EQ(static_cast<IImObj*>(target), p);
    EXPECT_EQ(target.GetRefCount(), 1u);

    CImObj scalar(2.5f);
    target = std::move(scalar);  // the object goes, the scalar comes
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(target.GetType(), IMOBJ_FLOAT);
    EXPECT_EQ(scalar.GetType(), IMOBJ_NULL);
}

TEST(HandleMove, SelfMoveKeepsTheObject) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    CImObj& alias = v;
    // A move that stored the value and then cleared its source without noticing that both are one
    // handle would lose the object.
    v = std::move(alias);
    EXPECT_EQ(v.GetType(), IMOBJ_OBJ);
    EXPECT_EQ(v.GetRefCount(), 1u);
    EXPECT_EQ(counts.destroyed, 0);
}

TEST(HandleMove, OldValueIsReleasedAfterTheNewOneIsStored) {
    Counts counts;
    CImObj target = NewCounting(&counts);
    IMOBJTYPE seen = IMOBJ_NULL;
    CImObT<CountingObject>(target)->onUninit = [&](CountingObject*) { seen = target.GetType(); };
    CImObj next(12);
    // The move has to keep the same order as the copying assignment: the hook runs during the
    // release and must already see the int 12.
    target = std::move(next);
    EXPECT_EQ(seen, IMOBJ_INT);
    EXPECT_EQ(counts.destroyed, 1);
}

// A typed handle keeps its checks when moved into: what it refuses is released, not kept.
TEST(HandleMove, TypedHandlesMoveAndStillRefuse) {
    Counts counts;
    CImObT<CountingObject> typed(NewCounting(&counts));
    ASSERT_EQ(typed.GetType(), IMOBJ_OBJ);
    typed->onUninit = nullptr;  // fills the interface cache
    CImObT<CountingObject> other(std::move(typed));
    EXPECT_EQ(typed.GetType(), IMOBJ_NULL);
    EXPECT_EQ(other.GetRefCount(), 1u);
    // A cache left behind would still point at the object that other now owns. The empty handle
    // must answer with the prototype again.
    EXPECT_EQ(typed.GetInterface(), &ImObj_Prototype<CountingObject>())
        << "the moved-from handle dropped its cached interface";
    EXPECT_NE(other.GetInterface(), &ImObj_Prototype<CountingObject>());

    CImObT<CountingObject> target;
    target = std::move(other);
    EXPECT_EQ(target.GetRefCount(), 1u);
    EXPECT_EQ(other.GetType(), IMOBJ_NULL);

    CImObj scalar(3);
    target = std::move(scalar);  // a typed handle never holds a scalar
    EXPECT_EQ(target.GetType(), IMOBJ_NULL);
    EXPECT_EQ(counts.destroyed, 1);

    Counts refused;
    CImObT<IImStr> str;
    CImObj notAString = NewCounting(&refused);
    // Assigning through the base type must not get round the type check: str still refuses an
    // object that is no string.
    static_cast<CImObj&>(str) = std::move(notAString);
    EXPECT_EQ(str.GetType(), IMOBJ_NULL);
    // The source is emptied even though the target refused the value, so the refused object has no
    // holder left and is destroyed.
    EXPECT_EQ(notAString.GetType(), IMOBJ_NULL);
    EXPECT_EQ(refused.destroyed, 1) << "the refused object was released, not leaked";
}

TEST(HandleOwnership, DetachForgetsTheReferenceWithoutReleasingIt) {
    Counts counts;
    CImObj v = NewCounting(&counts);
    IImObj* p = v;
    p->AddRef();  // the caller's own reference, taken over by Detach
    v.Detach();
    EXPECT_EQ(v.GetType(), IMOBJ_NULL);
    EXPECT_EQ(p->GetRefCount(), 2u);
    // Two references are outstanding: the one added through p and the one the handle forgot. Both
    // must be released by hand, and the object lives until the second call.
    p->Release();
    p->Release();
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(HandleOwnership, QueriesOnObjectsAndOnNull) {
    CImObj null;
    EXPECT_EQ(null.GetExtentClassId(), 0u);
    EXPECT_STREQ(null.GetExtentClassName(), "");
    // A null handle reports a count of 1, not 0, so the count cannot be used to tell whether an
    // object is held.
    EXPECT_EQ(null.GetRefCount(), 1u);
    EXPECT_EQ(null.GetObjId(), 0u);
    EXPECT_EQ(null.Process(), -1);
    EXPECT_EQ(null.GetExtType(), IMOBJEXT_NONE);
    EXPECT_EQ(CImObj(3).Process(), -1);

    CImObj obj = ImObj_CoreLib().NewEmptyObj();
    // Process answers 0 when there is an object to ask, and -1 for null and for scalars.
    EXPECT_EQ(obj.Process(), 0);
    EXPECT_EQ(obj.IsNotNull(), 1);
    // SetNull acts on the object, not on the handle. Afterwards IsNull is 1 while the type is
    // still IMOBJ_OBJ, so the two checks are not interchangeable.
    obj.SetNull();
    EXPECT_EQ(obj.IsNull(), 1);
    EXPECT_EQ(obj.GetType(), IMOBJ_OBJ);  // the handle keeps its reference
}

// ---------------------------------------------------------------------------------------------
// Strings through a handle that holds none

TEST(HandleStrings, NonStringsReadAsEmptyText) {
    CImObj values[] = {CImObj(12), CImObj(), CImObj(1.5f), ImObj_CoreLib().NewEmptyObj()};
    for (CImObj& v : values) {
        EXPECT_EQ(v.GetStr().m_len, 0);
        // The conversion yields an empty string and not a null pointer, so the result can go
        // straight to functions that expect text.
        EXPECT_STREQ(static_cast<const char*>(v), "");
        EXPECT_EQ(v.GetStrLen(), 0);
        EXPECT_EQ(v.IsEmptyStr(), 1);
        EXPECT_EQ(v.IsStrType(), 0);
    }
}

// Runs in a process of its own, because the other tests here need the core library already
// started. The value returned becomes the exit code, with 0 for success.
IMTEST_CHILD(StringsAndObjectsAreNullBeforeStartUp) {
    CImObj text("abc");
    CImObj empty("");
    CImObj big(-1LL);
    CImObj obj = ImObj_CoreLib().NewEmptyObj();
    // An int is stored in the handle itself and needs no library, so it works even before
    // start-up.
    CImObj small(5);
    return text.GetType() == IMOBJ_NULL && empty.GetType() == IMOBJ_NULL &&
                   big.GetType() == IMOBJ_NULL && obj.GetType() == IMOBJ_NULL && small.GetInt() == 5
               ? 0
               : 1;
}

TEST(HandleStrings, EverythingThatNeedsTheCoreLibraryIsNullBeforeStartUp) {
    // The child is looked up by this text, so it must match the name given to IMTEST_CHILD above.
    EXPECT_EQ(imtest::RunChild("StringsAndObjectsAreNullBeforeStartUp").exitCode, 0);
}

TEST(HandleStrings, NullTextGivesANullHandle) {
    // The cast selects the constructor for text; a null text pointer gives a null handle, not an
    // empty string.
    CImObj fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetType(), IMOBJ_NULL);
    // The length says 4, but the first character is zero, and that alone makes the handle null;
    // the "abc" behind it is not looked at.
    CImObj fromLeadingZero(IMPTR<char>(const_cast<char*>("\0abc"), 4));
    EXPECT_EQ(fromLeadingZero.GetType(), IMOBJ_NULL);
}

}  // namespace
