// Member tables: attribute reads and writes by field kind, and the descriptors that printing
// lists, made through the core library's member factory.
#include "imobj/immembers.h"

#include "imobj/imbool_i.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imlist_i.h"
#include "imobj/immember_i.h"
#include "imobj/imreport.h"

#include <cstring>
#include <new>
#include <utility>

// Serves attribute reads, writes and descriptor lists for objects whose fields are laid out in a
// table. Get and Set turn the key into an index through Find, then switch on the field's kind and
// reach its storage through the field's address function. Set also asks Accepts about the value
// before anything is written. Describe walks the table in order and makes a descriptor for each
// field. The object comes in as self with each call, so it must be of the type the table's address
// functions expect.
static_assert(sizeof(bool) == 1, "a bool field prints as a byte");

namespace {

constexpr const char* kSource = "imobj/immembers";

// The descriptor of a std::string field: it holds the field's text as a string value copied when
// the descriptor list is made, and shows it as a printed CImObj field.
class CImStrMember : public IImMember {
public:
    IMOBJ_DECLARE_CLASS(CImStrMember, IImMember, IMOBJ_NS_OBJLIB)
    CImStrMember() = default;
    CImStrMember(const char* name, const std::string& text) : m_name(name), m_text(text) {}

    CImObj GetName() override { return m_name; }
    // Must agree with GetValuePtr, which hands out the address of a CImObj and not of the
    // std::string.
    int GetMemberType() override { return IMMEMBER_OBJ; }
    void* GetValuePtr() override { return &m_text; }

private:
    CImObj m_name;
    CImObj m_text;
};

// The cast is unchecked: F has to be the field's real type, so a field's kind and its declared
// type must change together.
template <typename F>
F& At(void* self, const CImMemberField& field) {
    return *static_cast<F*>(field.address(self));
}

CImObj Read(void* self, const CImMemberField& field) {
    switch (field.kind) {
    case IMMEMBERKIND_INT: return CImObj(At<int>(self, field));
    case IMMEMBERKIND_UINT: return CImObj(At<unsigned>(self, field));
    case IMMEMBERKIND_FLOAT: return CImObj(At<float>(self, field));
    case IMMEMBERKIND_DOUBLE: return CImObj(At<double>(self, field));
    case IMMEMBERKIND_BOOL: return ImObj_Bool(At<bool>(self, field));
    case IMMEMBERKIND_INT64: return CImObj(At<long long>(self, field));
    case IMMEMBERKIND_STRING: return CImObj(At<std::string>(self, field));
    case IMMEMBERKIND_OBJ: return At<CImObj>(self, field);
    }
    // Reached only when kind holds none of the listed values.
    return CImObj();
}

// Whether value can be stored in a field of this kind: numbers take anything but null and text,
// text fields take strings, CImObj fields anything.
bool Accepts(IMMEMBERKIND kind, CImObj& value) {
    if (kind == IMMEMBERKIND_OBJ)
        return true;
    if (kind == IMMEMBERKIND_STRING)
        return value.IsStrType() != 0;
    return value.GetType() != IMOBJ_NULL && !value.IsStrType();
}

void Write(void* self, const CImMemberField& field, CImObj& value) {
    switch (field.kind) {
    case IMMEMBERKIND_INT: At<int>(self, field) = value.GetInt(); break;
    case IMMEMBERKIND_UINT: At<unsigned>(self, field) = value.GetUint(); break;
    case IMMEMBERKIND_FLOAT: At<float>(self, field) = value.GetFloat(); break;
    case IMMEMBERKIND_DOUBLE: At<double>(self, field) = value.GetDouble(); break;
    case IMMEMBERKIND_BOOL: At<bool>(self, field) = value.GetBool() != 0; break;
    case IMMEMBERKIND_INT64: At<long long>(self, field) = value.GetInt64(); break;
    case IMMEMBERKIND_STRING: {
        // The length travels with the pointer, so assignText need not look for a terminator; a
        // null pointer is replaced by an empty literal.
        IMPTR<char> text = value.GetStr();
        field.assignText(field.address(self), text.m_data ? text.m_data : "",
                         static_cast<size_t>(text.m_len));
        break;
    }
    // Empties the caller's handle, which is fine for Set because it owns its by-value parameter
    // and does not use it afterwards.
    case IMMEMBERKIND_OBJ: At<CImObj>(self, field) = std::move(value); break;
    }
}

// A descriptor bound to the field, or a null handle when none can be made.
CImObj NewDescriptor(void* self, const CImMemberField& field) {
    // Text is handled before a library member is requested, because it gets its own descriptor
    // class.
    if (field.kind == IMMEMBERKIND_STRING) {
        auto* p = new (std::nothrow)
            CImObTReleaser<CImStrMember>(field.name, At<std::string>(self, field));
        return p ? CImObj::Adopt(p) : CImObj();
    }
    CImObT<IImMember> member(ImObj_CoreLib().NewMemberObj());
    // The binders get the field's address and not a copy of its value, unlike the text case above.
    void* at = field.address(self);
    switch (field.kind) {
    case IMMEMBERKIND_INT: member->BindInt(at, field.name); break;
    case IMMEMBERKIND_UINT: member->BindUint(at, field.name); break;
    case IMMEMBERKIND_FLOAT: member->BindFloat(at, field.name); break;
    case IMMEMBERKIND_DOUBLE: member->BindDouble(at, field.name); break;
    case IMMEMBERKIND_BOOL: member->BindByte(at, field.name); break;
    case IMMEMBERKIND_INT64: member->BindInt64(at, field.name); break;
    case IMMEMBERKIND_OBJ: member->BindObj(static_cast<CImObj*>(at), field.name, 1); break;
    case IMMEMBERKIND_STRING: break;
    }
    return member;
}

}  // namespace

// Text is matched by length and then bytes, so case counts, and the text "0" is a name, not an
// index. With equal names the first field wins. Integer keys are table positions: with three
// fields, 2 gives 2, while 3 and -1 give -1.
int CImMemberTable::Find(CImObj key) const {
    if (key.IsStrType()) {
        IMPTR<char> text = key.GetStr();
        for (int i = 0; i < m_count; ++i) {
            const char* name = m_fields[i].name;
            if (std::strlen(name) == static_cast<size_t>(text.m_len) &&
                std::memcmp(name, text.m_data, static_cast<size_t>(text.m_len)) == 0)
                return i;
        }
        return -1;
    }
    if (!key.IsIntType())
        return -1;
    // Checked at 64 bits before narrowing, so 4294967296 is refused instead of wrapping to index
    // 0.
    const long long i = key.GetInt64();
    return i >= 0 && i < m_count ? static_cast<int>(i) : -1;
}

// An unknown key answers null without a report, so callers cannot tell it from a CImObj field that
// holds null.
CImObj CImMemberTable::Get(void* self, CImObj key) const {
    const int i = Find(std::move(key));
    return i < 0 ? CImObj() : Read(self, m_fields[i]);
}

void CImMemberTable::Set(void* self, CImObj key, CImObj value) const {
    const int i = Find(std::move(key));
    if (i < 0) {
        ImObj_ReportMisuse("member assignment", "the key names no member", kSource, __LINE__);
        return;
    }
    // Checked before Write, so a refused value leaves the field as it was.
    if (!Accepts(m_fields[i].kind, value)) {
        ImObj_ReportMisuse("member assignment", "a value of the wrong kind for the member", kSource,
                           __LINE__);
        return;
    }
    Write(self, m_fields[i], value);
}

CImObj CImMemberTable::Describe(void* self) const {
    CImObT<IImList> members(ImObj_CoreLib().NewList());
    // If the list could not be made, the loop is skipped and the null handle is returned.
    for (int i = 0; members.IsNotNull() && i < m_count; ++i)
        members->AddTail(NewDescriptor(self, m_fields[i]), 0);
    return members;
}
