// The string-keyed map and its iterator: entries in ascending key order by IMOS_Strcmp of the
// key texts.
#include "imobj/imcensus.h"
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imenum_i.h"
#include "imobj/imhandle.h"
#include "imobj/immapbase.h"
#include "imobj/imreport.h"
#include "imobj/imstr.h"
#include "imos/imos_str.h"

#include <cstdint>
#include <cstring>

namespace {

// The key traits of the string map. An entry keeps its key's prefix and its text in the node,
// the text borrowed from the key's string object where that object keeps it (see Stored).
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

    // What a node keeps per entry: the prefix the order reads first, the key's text (len bytes,
    // zero-terminated), the key's string object (shared with whoever supplied it: the first one
    // stored stays; one reference), and whether the prefix alone names the key (a text of fewer
    // than 8 bytes, none of them 0). The order reads text, so it must never change while the
    // entry lives: a built-in string whose text lives in its own block keeps those bytes until
    // it is freed, even through Uninit (ImStr_KeptText), so the entry borrows them and holds the
    // object; any other key's text is copied into a slot of the map's key slab, or into a block
    // of its own when it does not fit one (where says which).
    enum class Where : unsigned char { Borrowed, Slot, Block };
    struct Stored {
        uint64_t prefix;
        const char* text;
        IImObj* object;
        int len;
        bool prefixNamesKey;
        Where where;
        IMPTR<char> View() const { return IMPTR<char>(const_cast<char*>(text), len); }
    };
    static constexpr size_t kKeyBytes = 48;  // a slot of owned text: up to 47 bytes and the 0

    // A new stored key for k, one request of the allocator (which takes a block only when the
    // text is copied); throws std::bad_alloc when refused.
    static Stored Make(const Lookup& k, ImSlab& keys) {
        const int len = k.text.m_len;
        return NewStored(
            k.prefix, k.text.m_data, len, k.object,
            len < 8 && std::memchr(k.text.m_data, 0, static_cast<size_t>(len)) == nullptr, keys);
    }
    // The stored key of a copied entry whose key handle key names the same text as from: from's
    // prefix is taken as it is, and key's object is the one kept.
    static bool Adopt(const Stored& from, CImObj& key, ImSlab& keys, Stored& out) {
        IImObj* p = key;
        IImStr* s = ImObj_LiveString(p);
        if (!s)
            return false;
        const IMPTR<char> text = s->GetPtr();
        if (text.m_len != from.len ||
            std::memcmp(text.m_data, from.text, static_cast<size_t>(from.len)) != 0)
            return false;
        out = NewStored(from.prefix, text.m_data, from.len, p, from.prefixNamesKey, keys);
        return true;
    }
    static Stored NewStored(uint64_t prefix, const char* from, int len, IImObj* object,
                            bool prefixNamesKey, ImSlab& keys) {
        Stored k{prefix, nullptr, object, len, prefixNamesKey, Where::Borrowed};
        int keptLen = 0;
        const char* kept = ImStr_KeptText(object, keptLen);
        if (kept == from && keptLen == len) {
            if (!ImSlab::AdmitRequest())  // one request per entry, as for a copied text
                throw std::bad_alloc();
            k.text = kept;
        } else {
            k.text = CopyText(from, len, keys, k.where);
        }
        object->AddRef();
        return k;
    }
    static const char* CopyText(const char* from, int len, ImSlab& keys, Where& where) {
        char* text;
        if (len < static_cast<int>(kKeyBytes)) {
            text = static_cast<char*>(keys.Take(kKeyBytes));
            where = Where::Slot;
        } else {
            text =
                static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(len) + 1, nullptr, 0, 0));
            where = Where::Block;
        }
        if (!text)
            throw std::bad_alloc();
        std::memcpy(text, from, static_cast<size_t>(len));
        text[len] = 0;
        return text;
    }
    // Gives a copied text back and releases the key object.
    static void Free(const Stored& k, ImSlab& keys) {
        if (k.where == Where::Slot)
            keys.Give(const_cast<char*>(k.text));
        else if (k.where == Where::Block)
            IM_FreeMemory(const_cast<char*>(k.text));
        k.object->Release();
    }
    // An erase asks for the key object early: its release comes after the tree's work.
    static void Prefetch(const Stored& k) { __builtin_prefetch(k.object); }

    // What an iterator keeps to find its entry again after the map changed: the prefix, when it
    // names the key; else a copy of the text, or, when the text does not fit, the key object
    // and the text borrowed from it (kept: its bytes stay while holder holds the object) or
    // read from it again (a text the entry copied).
    struct Seek {
        uint64_t prefix = 0;
        int len = 0;  // of a copied text; 0 when the prefix alone names the key
        char text[48];
        CImObj holder;
        IMPTR<char> kept;
    };
    static void Save(const Stored& k, Seek& seek) {
        seek.prefix = k.prefix;
        seek.len = 0;
        if (k.prefixNamesKey) {
            seek.holder = CImObj();
            return;
        }
        const int len = k.len;
        if (len < static_cast<int>(sizeof seek.text)) {
            std::memcpy(seek.text, k.text, static_cast<size_t>(len));
            seek.len = len;
            seek.holder = CImObj();
        } else {
            seek.holder.SetPtr(k.object, 1);
            seek.kept = k.where == Where::Borrowed ? k.View() : IMPTR<char>();
        }
    }
    static void SeekLookup(Seek& seek, Lookup& out) {
        out.prefix = seek.prefix;
        if (seek.len > 0) {
            out.text = IMPTR<char>(seek.text, seek.len);
        } else if (seek.holder.IsNotNull()) {
            out.text = seek.kept.m_data ? seek.kept : seek.holder.GetStr();
        } else {
            int n = 0;
            for (int shift = 56; shift >= 0; shift -= 8) {
                const char c = static_cast<char>(((seek.prefix >> shift) & 0xFFu) ^ 0x80u);
                if (c == 0)
                    break;
                seek.text[n++] = c;
            }
            out.text = IMPTR<char>(seek.text, n);
        }
    }

    struct Less {
        using is_transparent = void;
        // Equal prefixes with a stored key its prefix names: the texts agree up to the key's
        // end, and the other text stops there too (its next byte is 0 or past its end), which
        // IMOS_Strcmp finds equal; so the key's record is read only when the prefix is not all.
        bool operator()(const Stored& a, const Lookup& b) const {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            return !a.prefixNamesKey && IMOS_Strcmp(a.View(), b.text) < 0;
        }
        bool operator()(const Lookup& a, const Stored& b) const {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            return !b.prefixNamesKey && IMOS_Strcmp(a.text, b.View()) < 0;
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
        int len = 0;
        if (const char* kept = ImStr_KeptText(p, len)) {  // the common key, with fewest calls
            out.text = IMPTR<char>(const_cast<char*>(kept), len);
            out.object = p;
            out.prefix = Prefix(out.text);
            return true;
        }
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
        h.SetPtr(k.object, 1);
        return h;
    }
    static CImObj EndKey() { return CImObj(""); }
    static CImObj NewMap() { return ImObj_CoreLib().NewSMap(); }
    // A shallow copy shares the key object; a deep one copies it, a kept text straight into a new
    // string.
    static CImObj CopyKey(const Stored& k, const ImMap_Copier& copier) {
        return copier.Deep() ? copier.Object(k.object) : KeyHandle(k);
    }
    static CImObj MoveKey(const Stored& k, const ImMap_Copier& mover) {
        return mover.Object(k.object);
    }
    static const char* ChildName(const Stored& k, char (&)[64]) { return k.text; }
    // The texts compare as zero-terminated byte strings.
    static bool KeysEqual(const Stored& k, CImObj other) {
        IMPTR<char> text = other.GetStr();
        int n = 0;
        while (n < text.GetLength() && text.m_data[n] != 0)
            ++n;
        return static_cast<size_t>(n) == std::strlen(k.text) &&
               std::memcmp(k.text, text.m_data, static_cast<size_t>(n)) == 0;
    }
    static const uintptr_t* IntKeys(const Stored*) { return nullptr; }
    static void Texts(const Stored* keys, int n, IMPTR<char>* out) {
        for (int i = 0; i < n; ++i)
            out[i] = keys[i].View();
    }
};

// A node keeps 32 bytes per key (24 on a 32-bit platform).
static_assert(sizeof(SMapKeys::Stored) == (sizeof(void*) == 8 ? 32 : 24), "stored key layout");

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

bool ImSMap_BindWalk(CImMapWalk& walk) {
    CImObT<_CImSMap> map(ImMapWalkAccess::Map(walk));
    if (map.IsNull())
        return false;
    map->BindWalk(walk);
    return true;
}

CImObj ImNew_SMap() { return ImObj_NewObject<_CImSMap>(ImObj_GetNulFetch()); }

ImCensusCounter ImSMap_CensusCounter() {
    return {_CImSMap::ClassId(), [](const IImObj* obj) {
                const size_t n =
                    const_cast<_CImSMap*>(static_cast<const _CImSMap*>(obj))->Entries().Size();
                return n > LONG_MAX ? LONG_MAX : static_cast<long>(n);
            }};
}
