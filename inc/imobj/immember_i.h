// Member descriptors: each describes one field of a host object (name, type code, address) so
// that the extension object's generic _Print can list the fields. A descriptor does not own the
// field it points at. The interface defaults (its prototype) store nothing and read 0 or null.
#pragma once

#include "imobj/_imobj.h"

// Type codes of member descriptors.
enum IMMEMBERTYPE {
    IMMEMBER_NONE = 0,
    IMMEMBER_INT = 1,
    IMMEMBER_UINT = 2,
    IMMEMBER_BYTE = 3,
    IMMEMBER_CODE4 = 4,  // stored by BindCode4, never printed
    IMMEMBER_CHAR = 5,
    IMMEMBER_SHORT = 6,
    IMMEMBER_USHORT = 7,
    IMMEMBER_INT64 = 8,
    IMMEMBER_UINT64 = 9,
    IMMEMBER_FLOAT = 10,
    IMMEMBER_DOUBLE = 11,
    IMMEMBER_OBJ = 12,         // a CImObj handed to the sink's PrintObj
    IMMEMBER_OBJ_HIDDEN = 13,  // a CImObj that is not printed
    IMMEMBER_PTR = 14,
};

// A member descriptor: one field of a host object, by name, type code and address (borrowed).
class IMOBJ_API IImMember : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImMember, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImMember, CImExtent)

    // Describes field, a pointer, under name (IMMEMBER_PTR).
    virtual void BindPtr(void* field, const char* name) { (void)field, (void)name; }
    // Describes the handle field under name: printed through the sink when print is 1
    // (IMMEMBER_OBJ), not printed otherwise (IMMEMBER_OBJ_HIDDEN).
    virtual void BindObj(CImObj* field, const char* name, int print) {
        (void)field, (void)name, (void)print;
    }
    // Describes field, a double, under name (IMMEMBER_DOUBLE).
    virtual void BindDouble(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a float, under name (IMMEMBER_FLOAT).
    virtual void BindFloat(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, an unsigned 64-bit integer, under name (IMMEMBER_UINT64).
    virtual void BindUint64(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a signed 64-bit integer, under name (IMMEMBER_INT64).
    virtual void BindInt64(void* field, const char* name) { (void)field, (void)name; }
    // As BindUint: the field is read as a 32-bit unsigned value.
    virtual void BindULong(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a 32-bit unsigned integer, under name (IMMEMBER_UINT).
    virtual void BindUint(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a 32-bit signed integer, under name (IMMEMBER_INT).
    virtual void BindInt(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, an unsigned short, under name (IMMEMBER_USHORT).
    virtual void BindUShort(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a short, under name (IMMEMBER_SHORT).
    virtual void BindShort(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a char, under name (IMMEMBER_CHAR).
    virtual void BindChar(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, a four-character code, under name (IMMEMBER_CODE4; never printed).
    virtual void BindCode4(void* field, const char* name) { (void)field, (void)name; }
    // Describes field, an unsigned byte, under name (IMMEMBER_BYTE).
    virtual void BindByte(void* field, const char* name) { (void)field, (void)name; }
    // The field's name as a string; null by default.
    virtual CImObj GetName() { return CImObj(); }
    // The field's type code; IMMEMBER_NONE by default.
    virtual int GetMemberType() { return IMMEMBER_NONE; }
    // The field's address (borrowed); null by default.
    virtual void* GetValuePtr() { return nullptr; }
};
