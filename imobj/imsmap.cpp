// The string-keyed map and its iterator: entries in ascending key order by IMOS_Strcmp of the
// key texts.
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imenum_i.h"
#include "imobj/imhandle.h"
#include "imobj/immapbase.h"
#include "imobj/imreport.h"
#include "imos/imos_str.h"

#include <cstdint>
#include <cstring>

namespace {

// The key traits of the string map. An entry keeps the key's string object (shared with whoever
// supplied it: the first one stored stays) and its own copy of the text, which the order reads,
// so the order never depends on the key object's later state.
struct SMapKeys {
    // The first eight bytes of a text (up to its first 0 byte, the rest read as 0) as a number
    // that orders as IMOS_Strcmp orders the texts: each byte with its sign bit flipped, so that
    // the signed byte order becomes the unsigned one, the first byte most significant. Two
    // texts whose prefixes differ compare as their prefixes; equal prefixes leave the decision
    // to IMOS_Strcmp itself.
    static uint64_t Prefix(IMPTR<char> text) {
        uint64_t prefix = 0;
        int i = 0;
        for (; i < 8 && i < text.m_len && text.m_data[i] != 0; ++i)
            prefix = (prefix << 8) | (static_cast<unsigned char>(text.m_data[i]) ^ 0x80u);
        for (; i < 8; ++i)
            prefix = (prefix << 8) | 0x80u;
        return prefix;
    }

    // A key handle's text, and the object standing for it; both borrowed from the handle (or
    // from holder, when the key is not a built-in string).
    struct Lookup {
        IMPTR<char> text;
        uint64_t prefix = 0;
        IImObj* object = nullptr;
        CImObj holder;
    };

    // Invariant: m_text is zero-terminated and holds m_len bytes; m_object carries one reference.
    class Stored {
    public:
        explicit Stored(const Lookup& k) : m_prefix(k.prefix), m_len(k.text.m_len) {
            char* text = m_small;
            if (m_len >= static_cast<int>(sizeof m_small)) {
                text = static_cast<char*>(
                    IM_AllocMemory(static_cast<unsigned>(m_len) + 1, nullptr, 0, 0));
                if (!text)
                    throw std::bad_alloc();
            }
            std::memcpy(text, k.text.m_data, static_cast<size_t>(m_len));
            text[m_len] = 0;
            m_text = text;
            m_object = k.object;
            m_object->AddRef();
        }
        ~Stored() {
            if (m_text != m_small)
                IM_FreeMemory(m_text);
            m_object->Release();
        }
        Stored(const Stored&) = delete;
        Stored& operator=(const Stored&) = delete;

        IMPTR<char> View() const { return IMPTR<char>(m_text, m_len); }
        uint64_t Prefix() const { return m_prefix; }
        const char* Text() const { return m_text; }
        IImObj* Object() const { return m_object; }

    private:
        uint64_t m_prefix;
        IImObj* m_object;
        char* m_text;
        int m_len;
        char m_small[16];
    };

    struct Less {
        using is_transparent = void;
        bool operator()(const Stored& a, const Stored& b) const {
            return Cmp(a.Prefix(), a.View(), b.Prefix(), b.View());
        }
        bool operator()(const Stored& a, const Lookup& b) const {
            return Cmp(a.Prefix(), a.View(), b.prefix, b.text);
        }
        bool operator()(const Lookup& a, const Stored& b) const {
            return Cmp(a.prefix, a.text, b.Prefix(), b.View());
        }
        static bool Cmp(uint64_t pa, IMPTR<char> a, uint64_t pb, IMPTR<char> b) {
            if (pa != pb)
                return pa < pb;
            return IMOS_Strcmp(a, b) < 0;
        }
    };

    static constexpr IMOBJEXT kExtType = IMOBJEXT_SMAP;
    static constexpr int kNullCount = 0;
    static constexpr bool kRemoveNeedsLive = false;
    static constexpr const char* kHeader = "<smap(0x%p) count = %d>\n";
    static constexpr const char* kSource = "imobj/imsmap";
    static constexpr int kPrintLine = 259;

    // Keys are read as text; a key without text, or whose text starts with a 0 byte, names
    // nothing. A key that is neither null nor text is reported as misuse.
    static bool ToLookup(CImObj& key, Lookup& out) {
        IImObj* p = key;
        if (IImStr* s = ImObj_LiveString(p)) {
            out.text = s->GetPtr();
            out.object = p;
        } else {
            CImObT<IImStr> typed(key);
            if (typed.IsNull()) {
                if (key.GetType() != IMOBJ_NULL)
                    ImObj_ReportMisuse("string map key", "a key that is not text names nothing",
                                       kSource, __LINE__);
                return false;
            }
            out.text = typed->GetPtr();
            out.object = typed;
            out.holder = typed;
        }
        if (!out.text.m_data || out.text.m_len <= 0 || out.text.m_data[0] == 0)
            return false;
        out.prefix = Prefix(out.text);
        return true;
    }
    static CImObj KeyHandle(const Stored& k) {
        CImObj h;
        h.SetPtr(k.Object(), 1);
        return h;
    }
    static CImObj EndKey() { return CImObj(""); }
    static CImObj NewMap() { return ImObj_CoreLib().NewSMap(); }
    static CImObj CopyKey(const Stored& k, int deep) {
        return deep ? KeyHandle(k).Copy(deep) : KeyHandle(k);
    }
    static CImObj MoveKey(const Stored& k, CImObj& memo) { return KeyHandle(k).Move(memo); }
    static const char* ChildName(const Stored& k, char (&)[64]) { return k.Text(); }
    // The texts compare as zero-terminated byte strings.
    static bool KeysEqual(const Stored& k, CImObj other) {
        IMPTR<char> text = other.GetStr();
        int n = 0;
        while (n < text.GetLength() && text.m_data[n] != 0)
            ++n;
        return static_cast<size_t>(n) == std::strlen(k.Text()) &&
               std::memcmp(k.Text(), text.m_data, static_cast<size_t>(n)) == 0;
    }
};

class _CImSMap;
class _CImSMapIter;
using SMapBase = ImMapBase<SMapKeys, _CImSMap, _CImSMapIter>;
using SMapIterBase = ImMapIterBase<SMapKeys, _CImSMap, _CImSMapIter>;

class _CImSMap : public SMapBase {
public:
    IMOBJ_DECLARE_CLASS(_CImSMap, SMapBase, IMOBJ_NS_OBJLIB)

    void* _QueryInterface(unsigned id) override {
        return id == IImEnumAble::ClassId() ? &m_facet : nullptr;
    }

private:
    // The enumerable facet: its tests and handle forward to the map; it offers no enumerator.
    class Facet : public IImEnumAble {
    public:
        explicit Facet(_CImSMap* owner) : m_owner(owner) {}
        int _IsNull() override { return m_owner->_IsNull(); }
        CImObj _ThisObj() override { return m_owner->_ThisObj(); }

    private:
        _CImSMap* m_owner;
    };
    Facet m_facet{this};
};

class _CImSMapIter : public SMapIterBase {
public:
    IMOBJ_DECLARE_CLASS(_CImSMapIter, SMapIterBase, IMOBJ_NS_OBJLIB)
};

}  // namespace

CImObj ImNew_SMap() { return ImObj_NewObject<_CImSMap>(ImObj_GetNulFetch()); }
