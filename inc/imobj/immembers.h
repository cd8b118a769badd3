// Member tables: one declaration that gives a host class its attributes (_AttrGet, _AttrSet,
// _AttrCount) and the member descriptors that printing lists (GetMembersMap):
//
//     class Point : public CImMemberHost<Point> {
//     public:
//         IMOBJ_DECLARE_CLASS(Point, CImMemberHost<Point>, "MYAPP")
//         int x = 0, y = 0;
//         std::string name;
//         CImObj label;
//         IMOBJ_MEMBERS(Point, x, y, name, label)
//     };
//
// Field types: int, unsigned, float, double, bool, long long, std::string and CImObj; any other
// type stops the build with a static_assert. IMOBJ_MEMBERS goes in a public section and names up
// to 16 fields in the order they are listed, printed and counted.
//
// Attributes: a text key names a field, an integer key its position in the list. Reads give a
// new value (numbers as IMOBJ_INT, IMOBJ_UINT, IMOBJ_FLOAT, 64-bit integers or Doubles, a bool
// as the shared Boolean, a std::string as a string object, a CImObj field a copy of the handle);
// a key that names no field reads null. Writes convert the value to the field's type with the
// handle's readers (GetInt, GetUint, GetFloat, GetDouble, GetBool, GetInt64, the text of a
// string); a CImObj field takes any value. A write that names no field, or gives a number field
// text or a text field a non-string, changes nothing and is reported (category "misuse").
//
// CImMemberHost<T, Base> supplies these answers from T's table; a class may still override any
// of them and call CImMemberHost's for the rest. The table lives in static storage and is built
// on first use; it holds no object.
#pragma once

#include "imobj/_imobj.h"

#include <string>
#include <type_traits>

// How a member table reads and writes a field.
enum IMMEMBERKIND : int32_t {
    IMMEMBERKIND_INT = 1,
    IMMEMBERKIND_UINT,
    IMMEMBERKIND_FLOAT,
    IMMEMBERKIND_DOUBLE,
    IMMEMBERKIND_BOOL,
    IMMEMBERKIND_INT64,
    IMMEMBERKIND_STRING,
    IMMEMBERKIND_OBJ,
};

// Whether F is a field type that member tables support.
template <typename F>
constexpr bool kImMemberSupported =
    std::is_same<F, int>::value || std::is_same<F, unsigned>::value ||
    std::is_same<F, float>::value || std::is_same<F, double>::value ||
    std::is_same<F, bool>::value || std::is_same<F, long long>::value ||
    std::is_same<F, std::string>::value || std::is_same<F, CImObj>::value;

// The kind of a field of type F.
template <typename F>
constexpr IMMEMBERKIND ImMember_KindOf() {
    static_assert(kImMemberSupported<F>,
                  "member tables take fields of type int, unsigned, float, double, bool, "
                  "long long, std::string or CImObj");
    if constexpr (std::is_same<F, int>::value)
        return IMMEMBERKIND_INT;
    else if constexpr (std::is_same<F, unsigned>::value)
        return IMMEMBERKIND_UINT;
    else if constexpr (std::is_same<F, float>::value)
        return IMMEMBERKIND_FLOAT;
    else if constexpr (std::is_same<F, double>::value)
        return IMMEMBERKIND_DOUBLE;
    else if constexpr (std::is_same<F, bool>::value)
        return IMMEMBERKIND_BOOL;
    else if constexpr (std::is_same<F, long long>::value)
        return IMMEMBERKIND_INT64;
    else if constexpr (std::is_same<F, std::string>::value)
        return IMMEMBERKIND_STRING;
    else
        return IMMEMBERKIND_OBJ;
}

// Stores text in a std::string field. It is instantiated where the table is declared, so the
// host's own allocator serves the host's string.
template <typename F>
struct CImMemberText {
    // Null: a field of type F holds no text.
    static constexpr void (*assign)(void* field, const char* text, size_t len) = nullptr;
};
// The text store of a std::string field.
template <>
struct CImMemberText<std::string> {
    // Replaces the std::string at field by the len bytes at text.
    static void Assign(void* field, const char* text, size_t len) {
        static_cast<std::string*>(field)->assign(text, len);
    }
    // Assign, as the field table keeps it.
    static constexpr void (*assign)(void* field, const char* text, size_t len) = &Assign;
};

// One field: its name, kind, where it lives in an object (given as the class's own pointer),
// and for a std::string field the host's text store.
struct CImMemberField {
    const char* name;                                               // the field's name
    IMMEMBERKIND kind;                                              // how it is read and written
    void* (*address)(void* self);                                   // the field inside self
    void (*assignText)(void* field, const char* text, size_t len);  // std::string fields only
};

// The class and field type of a pointer to data member.
template <typename>
struct CImMemberPointer;
// The class and field type of a pointer to data member F C::*.
template <typename C, typename F>
struct CImMemberPointer<F C::*> {
    using Class = C;  // the class the member belongs to
    using Field = F;  // the member's type
};

// The table entry of the pointer to member M, named name.
template <auto M>
constexpr CImMemberField ImMember_Field(const char* name) {
    using P = CImMemberPointer<decltype(M)>;
    using F = std::remove_cv_t<typename P::Field>;
    return {name, ImMember_KindOf<F>(),
            [](void* self) -> void* { return &(static_cast<typename P::Class*>(self)->*M); },
            CImMemberText<F>::assign};
}

// The fields of one class, and the attribute and descriptor answers over them. self is the
// object as a pointer to the class that declared the table.
class IMOBJ_API CImMemberTable {
public:
    // A table over count fields at fields (static storage; borrowed for the table's life).
    constexpr CImMemberTable(const CImMemberField* fields, int count)
        : m_fields(fields), m_count(count) {}

    // The number of fields.
    int Count() const { return m_count; }
    // Field i, for 0 <= i < Count().
    const CImMemberField& Field(int i) const { return m_fields[i]; }
    // The position of the field that key names (its text, or an integer position); -1 for none.
    int Find(CImObj key) const;

    // The value of the field key names in self, as the header says; null when none.
    CImObj Get(void* self, CImObj key) const;
    // Stores value in the field key names in self, or reports the misuse and changes nothing.
    void Set(void* self, CImObj key, CImObj value) const;
    // A list of member descriptors, one per field (a std::string field's descriptor holds a
    // string copied from the field when the list is made).
    CImObj Describe(void* self) const;

private:
    const CImMemberField* m_fields;
    int m_count;
};

// The attribute and descriptor answers of T's member table, over Base.
template <typename T, typename Base = CImExtent>
class CImMemberHost : public Base {
public:
    using Base::Base;

    // The number of fields in the table.
    int _AttrCount() override { return T::_MemberTable().Count(); }
    // The field key names (text: its name, integer: its position); null when none.
    CImObj _AttrGet(CImObj key) override { return T::_MemberTable().Get(Self(), key); }
    // Stores value in the field key names, converted to its type; misuse is reported.
    void _AttrSet(CImObj key, CImObj value) override { T::_MemberTable().Set(Self(), key, value); }
    // A list of one member descriptor per field, for printing.
    CImObj GetMembersMap() override { return T::_MemberTable().Describe(Self()); }

private:
    void* Self() { return static_cast<T*>(this); }
};

// The expansion steps of IMOBJ_MEMBERS: one table entry per field, the step chosen by the
// number of fields.
#define IMOBJ_MEMBERS_FIELD(C, f) ImMember_Field<&C::f>(#f)
#define IMOBJ_MEMBERS_1(C, a) IMOBJ_MEMBERS_FIELD(C, a)
#define IMOBJ_MEMBERS_2(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_1(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_3(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_2(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_4(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_3(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_5(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_4(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_6(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_5(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_7(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_6(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_8(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_7(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_9(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_8(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_10(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_9(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_11(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_10(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_12(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_11(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_13(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_12(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_14(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_13(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_15(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_14(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_16(C, a, ...) IMOBJ_MEMBERS_FIELD(C, a), IMOBJ_MEMBERS_15(C, __VA_ARGS__)
#define IMOBJ_MEMBERS_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, \
                             a16, n, ...)                                                      \
    n
#define IMOBJ_MEMBERS_COUNT(...) \
    IMOBJ_MEMBERS_COUNT_(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define IMOBJ_MEMBERS_CAT_(a, b) a##b
#define IMOBJ_MEMBERS_CAT(a, b) IMOBJ_MEMBERS_CAT_(a, b)

// The member table of class C: the fields named after it, in order.
#define IMOBJ_MEMBERS(C, ...)                                                                     \
    static const CImMemberTable& _MemberTable() {                                                 \
        static const CImMemberField fields[] = {                                                  \
            IMOBJ_MEMBERS_CAT(IMOBJ_MEMBERS_, IMOBJ_MEMBERS_COUNT(__VA_ARGS__))(C, __VA_ARGS__)}; \
        static const CImMemberTable table(fields,                                                 \
                                          static_cast<int>(sizeof fields / sizeof fields[0]));    \
        return table;                                                                             \
    }
