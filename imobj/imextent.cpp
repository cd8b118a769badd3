// The extension base: identity, the handle on itself, the reference link, user attributes,
// the generic text and print; and the member descriptor CImMember.
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imenum_i.h"
#include "imobj/immap_i.h"
#include "imobj/immember_i.h"
#include "imobj/imprint_i.h"
#include "imobj/imref.h"
#include "imobj/imref_i.h"
#include <new>
#include <utility>

// ---------------------------------------------------------------------------------------------
// CImExtent

namespace {

// A new user map holding map's entries, sharing their keys and values; null for a null map, or
// when the copy cannot be made (the allocator counts the refused request, so a Copy walk sees it).
IImObj* CopyUserMap(IImObj* map) {
    if (!map)
        return nullptr;
    CImObj source;
    source.SetPtr(map, 1);
    CImObT<IImMap> from(source);
    CImObT<IImMap> copy(ImObj_CoreLib().NewSMap());
    if (copy.IsNull())
        return nullptr;
    try {
        for (CImObT<IImIter> it = from->NewIter(); !it->IsEnd(); it->Next())
            copy->Set(it->GetKey(), it->GetValue());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    IImObj* own = copy;
    copy.Detach();  // the caller takes the reference over
    return own;
}

}  // namespace

// A copy is an object of its own: no reference object stands for it yet, and it has its own
// user map with the original's entries, so an attribute set on one never shows on the other.
CImExtent::CImExtent(const CImExtent& other) : IImObj(other) {
    if (IImObj* map = CopyUserMap(other.UserAttrMap())) {
        if (SideRecord* side = MakeSide())
            side->userMap = map;
        else
            map->Release();
    }
}

// The destination stays the object its reference object stands for; it takes a copy of the
// source's attributes (new map stored before the old one goes). A null destination keeps none.
CImExtent& CImExtent::operator=(const CImExtent& other) {
    if (&other == this)
        return *this;
    IImObj* map = _IsNull() ? nullptr : CopyUserMap(other.UserAttrMap());
    SideRecord* side = map ? MakeSide() : Side();
    if (!side) {
        if (map)
            map->Release();
        return *this;
    }
    IImObj* old = side->userMap;
    side->userMap = map;
    if (old)
        old->Release();
    return *this;
}

void CImExtent::FreeSide() {
    UninitSide();
    if (SideRecord* side = Side())
        ImObj_ClassFree(side, 0);
}

// The record is installed with a compare-and-swap, so two threads making it at once agree on
// one; the loser frees its own.
CImExtent::SideRecord* CImExtent::MakeSide() {
    if (SideRecord* side = Side())
        return side;
    void* block = ImObj_ClassNew(sizeof(SideRecord), 0);
    if (!block)
        return nullptr;
    auto* made = new (block) SideRecord{nullptr, nullptr, nullptr, 0};
    uintptr_t expected = 0;
    if (__atomic_compare_exchange_n(&m_side, &expected, reinterpret_cast<uintptr_t>(made), false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    ImObj_ClassFree(made, 0);
    return Side();
}

// Both directions of the link are set and broken under the global object lock, so a reference
// object never reaches a target whose memory is being freed, nor the other way round.
void CImExtent::BreakRefLink() {
    SideRecord* side = Side();
    if (!side || !__atomic_load_n(&side->refObj, __ATOMIC_ACQUIRE))
        return;
    ImObj_Lock();
    IImObj* ref = side->refObj;
    __atomic_store_n(&side->refObj, nullptr, __ATOMIC_RELEASE);
    if (ref)
        ref->_ClearRefObj(this);  // the reference object forgets its target
    ImObj_Unlock();
}

IImObj* CImExtent::_MakeRefObj() {
    ImObj_Lock();
    SideRecord* side = Side();
    IImObj* ref = side ? side->refObj : nullptr;
    if (ref && !ImObj_TryAddRef(ref)) {
        // The current reference object is going away: it forgets this target now (its own
        // release would otherwise reach it later), and a new one takes its place.
        ref->_ClearRefObj(this);
        ref = nullptr;
    }
    if (!ref) {
        CImObj made = ImNew_RefObj(_ThisObj());
        side = made.GetType() == IMOBJ_OBJ ? MakeSide() : nullptr;
        if (side) {
            ref = made;
            __atomic_store_n(&side->refObj, ref, __ATOMIC_RELEASE);
            ref->AddRef();  // the caller's reference; made's own goes with it
        }  // else no record to link a new reference from: it goes with made
    }
    ImObj_Unlock();
    return ref;
}

void CImExtent::_ClearRefObj(IImObj* ref) {
    if (!ref)
        return;
    ImObj_Lock();
    SideRecord* side = Side();
    if (side && side->refObj == ref)
        __atomic_store_n(&side->refObj, nullptr, __ATOMIC_RELEASE);
    ImObj_Unlock();
}

void CImExtent::ClearUserMap() {
    SideRecord* side = Side();
    IImObj* map = side ? side->userMap : nullptr;
    if (!map)
        return;
    side->userMap = nullptr;
    map->Release();
}

// An uninitialised object reads no attributes any more, so its user map goes now: an attribute
// that leads back to the object cannot keep it alive.
void CImExtent::UninitSide() {
    BreakRefLink();
    ClearUserMap();
}

void* CImExtent::_Query(unsigned id) {
    if (void* secondary = _QueryInterface(id))
        return secondary;
    // A reference answers for everything its target implements.
    if (id == IImRef::ClassId())
        return nullptr;
    void* ref = _Query(IImRef::ClassId());
    if (!ref)
        return nullptr;
    CImObj target = static_cast<IImRef*>(ref)->GetTarget();
    IImObj* p = target;
    return target.GetType() == IMOBJ_OBJ ? p->_Query(id) : nullptr;
}

CImObj CImExtent::_ThisObj() {
    CImObj self;
    if (!_IsNull())
        self.SetPtr(this, 1);
    return self;
}

CImObj CImExtent::_GetUserObj(CImObj key) {
    IImObj* attrs = UserAttrMap();
    if (_IsNull() || !attrs)
        return CImObj();
    CImObj map;
    map.SetPtr(attrs, 1);
    return CImObT<IImMap>(map)->Get(std::move(key));
}

void CImExtent::_SetUserObj(CImObj key, CImObj value) {
    if (_IsNull())
        return;
    if (value.IsNull()) {
        IImObj* existing = UserAttrMap();
        if (!existing)
            return;
        CImObj map;
        map.SetPtr(existing, 1);
        CImObT<IImMap> attrs(map);
        attrs->Remove(std::move(key));
        if (attrs->GetCount() <= 0)
            ClearUserMap();
        return;
    }
    SideRecord* side = MakeSide();
    if (!side)
        return;  // no record can be made: nothing is stored
    if (!side->userMap) {
        CImObj created = ImObj_CoreLib().NewSMap();
        if (created.GetType() != IMOBJ_OBJ)
            return;  // no map can be made: nothing is stored
        side->userMap = static_cast<IImObj*>(created);
        created.Detach();  // the field takes the reference over
    }
    CImObj map;
    map.SetPtr(side->userMap, 1);
    CImObT<IImMap> attrs(map);
    try {
        attrs->Set(std::move(key), std::move(value));
    } catch (...) {
        if (attrs->GetCount() <= 0)
            ClearUserMap();  // a map made for this attribute goes with it
        throw;
    }
}

CImObj CImExtent::_ToStr() {
    return ImObj_FormatText("%s(0x%p)",
                            {CImObj(_GetExtentClassName()), CImObj(static_cast<void*>(this))});
}

namespace {

// The format text of a member type code that prints as one line; null for the others.
const char* MemberFormat(int code) {
    switch (code) {
    case IMMEMBER_INT: return "int %s = %d\n";
    case IMMEMBER_UINT: return "uint %s = %d\n";
    case IMMEMBER_BYTE: return "byte %s = %u\n";
    case IMMEMBER_CHAR: return "char %s = %c\n";
    case IMMEMBER_SHORT: return "short %s = %d\n";
    case IMMEMBER_USHORT: return "ushort %s = %u\n";
    case IMMEMBER_INT64: return "int64 %s = %I64d\n";
    case IMMEMBER_UINT64: return "uint64 %s = %I64u\n";
    case IMMEMBER_FLOAT: return "float %s = %f\n";
    case IMMEMBER_DOUBLE: return "double %s = %f\n";
    case IMMEMBER_PTR: return "ptr %s = 0x%x\n";
    default: return nullptr;
    }
}

// The value of the field at address as the member's type code reads it.
CImObj MemberValue(int code, const void* field) {
    switch (code) {
    case IMMEMBER_INT: return CImObj(*static_cast<const int32_t*>(field));
    case IMMEMBER_UINT: return CImObj(*static_cast<const uint32_t*>(field));
    case IMMEMBER_BYTE:
        return CImObj(static_cast<unsigned>(*static_cast<const unsigned char*>(field)));
    case IMMEMBER_CHAR: return CImObj(static_cast<int>(*static_cast<const signed char*>(field)));
    case IMMEMBER_SHORT: return CImObj(static_cast<int>(*static_cast<const int16_t*>(field)));
    case IMMEMBER_USHORT:
        return CImObj(static_cast<unsigned>(*static_cast<const uint16_t*>(field)));
    case IMMEMBER_INT64: return CImObj(static_cast<long long>(*static_cast<const int64_t*>(field)));
    case IMMEMBER_UINT64:
        return CImObj(static_cast<unsigned long long>(*static_cast<const uint64_t*>(field)));
    case IMMEMBER_FLOAT: return CImObj(*static_cast<const float*>(field));
    case IMMEMBER_DOUBLE: return CImObj(static_cast<float>(*static_cast<const double*>(field)));
    case IMMEMBER_PTR: return CImObj(*static_cast<void* const*>(field));
    default: return CImObj();
    }
}

// One member at depth: a line for a scalar field, the sink's PrintObj for a printed handle.
void PrintMember(CImObj& out, CImObT<IImMember> member, int depth) {
    CImObj name = member->GetName();
    int code = member->GetMemberType();
    void* field = member->GetValuePtr();
    if (!field)
        return;
    if (code == IMMEMBER_OBJ) {
        CImObjPrintArg child;
        child.depth = depth;
        child.name = name.GetStr().m_data;
        child.member = 1;
        CImObT<IImObjPrintInput>(out)->PrintObj(*static_cast<CImObj*>(field), child);
        return;
    }
    if (const char* format = MemberFormat(code))
        ImObj_PrintIndentText(out, ImObj_FormatText(format, {name, MemberValue(code, field)}),
                              depth);
}

}  // namespace

// The members are walked through the enumerable facet of the list GetMembersMap gives, head to
// tail; a value that is not enumerable, or is empty, has no members.
int CImExtent::_Print(CImObj out, CImObjPrintArg& arg) {
    IImFetch& none = ImObj_GetNulFetch();
    CImObT<IImEnum> members(CImObT<IImEnumAble>(GetMembersMap())->NewEnum());
    bool hasMembers = !members->IsEnd(none);
    CImObT<IImObjPrintInput> sink(out);
    sink->PrintText(_ToStr().GetStr());
    sink->PrintText(IMPTR<char>(const_cast<char*>(hasMembers ? ":\n" : "\n"), hasMembers ? 2 : 1));
    for (; !members->IsEnd(none); members->Next(none))
        PrintMember(out, CImObT<IImMember>(members->GetCurrent(none)), arg.depth + 1);
    return 1;
}

CImObj CImExtent::GetMembersMap() { return CImObj(); }
int CImExtent::_IsMatchKey(CImObj, unsigned) { return 0; }

CImObj IImInterface::_ThisObj() { return CImObj(); }

// ---------------------------------------------------------------------------------------------
// Member descriptors

namespace {

class CImMember : public IImMember {
public:
    IMOBJ_DECLARE_CLASS(CImMember, IImMember, IMOBJ_NS_OBJLIB)

    void BindPtr(void* field, const char* name) override { Bind(field, name, IMMEMBER_PTR); }
    void BindObj(CImObj* field, const char* name, int print) override {
        Bind(field, name, print == 1 ? IMMEMBER_OBJ : IMMEMBER_OBJ_HIDDEN);
    }
    void BindDouble(void* field, const char* name) override { Bind(field, name, IMMEMBER_DOUBLE); }
    void BindFloat(void* field, const char* name) override { Bind(field, name, IMMEMBER_FLOAT); }
    void BindUint64(void* field, const char* name) override { Bind(field, name, IMMEMBER_UINT64); }
    void BindInt64(void* field, const char* name) override { Bind(field, name, IMMEMBER_INT64); }
    void BindULong(void* field, const char* name) override { BindUint(field, name); }
    void BindUint(void* field, const char* name) override { Bind(field, name, IMMEMBER_UINT); }
    void BindInt(void* field, const char* name) override { Bind(field, name, IMMEMBER_INT); }
    void BindUShort(void* field, const char* name) override { Bind(field, name, IMMEMBER_USHORT); }
    void BindShort(void* field, const char* name) override { Bind(field, name, IMMEMBER_SHORT); }
    void BindChar(void* field, const char* name) override { Bind(field, name, IMMEMBER_CHAR); }
    void BindCode4(void* field, const char* name) override { Bind(field, name, IMMEMBER_CODE4); }
    void BindByte(void* field, const char* name) override { Bind(field, name, IMMEMBER_BYTE); }
    CImObj GetName() override { return m_name; }
    int GetMemberType() override { return m_type; }
    void* GetValuePtr() override { return m_value; }

private:
    void Bind(void* field, const char* name, int type) {
        m_name = CImObj(name);
        m_value = field;
        m_type = type;
    }

    int m_type = IMMEMBER_NONE;
    CImObj m_name;
    void* m_value = nullptr;  // the host's field; not owned
};

}  // namespace

CImObj ImNew_Member() { return ImObj_NewObject<CImMember>(ImObj_GetNulFetch()); }
