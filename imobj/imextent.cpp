// The extension base: identity, the handle on itself, the reference link, user attributes,
// the generic text and print; and the member descriptor CImMember.
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/immap_i.h"
#include "imobj/immember_i.h"
#include "imobj/imprint_i.h"
#include "imobj/imref_i.h"

// ---------------------------------------------------------------------------------------------
// CImExtent

// Copies share the reference link as it is and take their own reference on the user map, since
// each extension object releases its map when it is destroyed.
CImExtent::CImExtent(const CImExtent& other)
    : IImObj(other), m_refObj(other.m_refObj), m_userMap(other.m_userMap) {
    if (m_userMap)
        m_userMap->AddRef();
}

CImExtent& CImExtent::operator=(const CImExtent& other) {
    if (other.m_userMap)
        other.m_userMap->AddRef();
    IImObj* old = m_userMap;
    m_refObj = other.m_refObj;
    m_userMap = other.m_userMap;
    if (old)
        old->Release();
    return *this;
}

CImExtent::~CImExtent() {
    BreakRefLink();
    ClearUserMap();
}

void CImExtent::BreakRefLink() {
    // The reference object keeps a back pointer to its target; tell it the target is gone.
    IImObj* ref = m_refObj;
    m_refObj = nullptr;
    if (ref)
        ref->_ClearRefObj(this);
}

void CImExtent::ClearUserMap() {
    IImObj* map = m_userMap;
    m_userMap = nullptr;
    if (map)
        map->Release();
}

void CImExtent::_Uninit() { BreakRefLink(); }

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
    if (_IsNull() || !m_userMap)
        return CImObj();
    CImObj map;
    map.SetPtr(m_userMap, 1);
    return CImObT<IImMap>(map)->Get(key);
}

void CImExtent::_SetUserObj(CImObj key, CImObj value) {
    if (_IsNull())
        return;
    if (value.IsNull()) {
        if (!m_userMap)
            return;
        CImObj map;
        map.SetPtr(m_userMap, 1);
        CImObT<IImMap> attrs(map);
        attrs->Remove(key);
        if (attrs->GetCount() <= 0)
            ClearUserMap();
        return;
    }
    if (!m_userMap) {
        CImObj created = ImObj_CoreLib().NewSMap();
        if (created.GetType() != IMOBJ_OBJ)
            return;  // no map can be made: nothing is stored
        m_userMap = static_cast<IImObj*>(created);
        created.Detach();  // the field takes the reference over
    }
    CImObj map;
    map.SetPtr(m_userMap, 1);
    CImObT<IImMap>(map)->Set(key, value);
}

CImObj CImExtent::_ToStr() {
    return ImObj_FormatText("%s(0x%p)", {CImObj(_GetExtentClassName()), CImObj(static_cast<void*>(this))});
}

int CImExtent::_Print(CImObj out, CImObjPrintArg& arg) {
    (void)arg;
    CImObj members = GetMembersMap();
    CImObT<IImObjPrintInput> sink(out);
    sink->PrintText(_ToStr().GetStr());
    // Member lines follow once member lists can be walked; an object without members ends here.
    sink->PrintText(IMPTR<char>(const_cast<char*>("\n"), 1));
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
