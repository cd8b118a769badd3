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

class IMOBJ_API IImMember : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImMember, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImMember, CImExtent)

    virtual void BindPtr(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindObj(CImObj* field, const char* name, int print) {
        (void)field, (void)name, (void)print;
    }
    virtual void BindDouble(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindFloat(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindUint64(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindInt64(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindULong(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindUint(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindInt(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindUShort(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindShort(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindChar(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindCode4(void* field, const char* name) { (void)field, (void)name; }
    virtual void BindByte(void* field, const char* name) { (void)field, (void)name; }
    virtual CImObj GetName() { return CImObj(); }
    virtual int GetMemberType() { return IMMEMBER_NONE; }
    virtual void* GetValuePtr() { return nullptr; }
};
