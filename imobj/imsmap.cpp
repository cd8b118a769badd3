// The string-keyed map and its iterator: entries in ascending key order by IMOS_Strcmp of the
// key texts.
#include "imobj/imcensus.h"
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

// The key traits of the string map. An entry keeps its key's prefix in the node and the rest of
// the key in a record of its own (Cell).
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

    // The record of one stored key's text, in a slot of the map's key slab: the entry's own
    // copy of its text, which the order reads, so the order never depends on the key object's
    // later state. Invariant: text is zero-terminated and holds len bytes; it is small unless
    // the text does not fit there.
    struct Cell {
        char* text;
        int len;
        char small[sizeof(void*) == 8 ? 36 : 32];
    };
    // What a node keeps per entry: the prefix the order reads first, the key's string object
    // (shared with whoever supplied it: the first one stored stays; one reference), the key's
    // record, whether the prefix alone names the key (a text of fewer than 8 bytes, none of them
    // 0), and whether the text lives outside the record. The object sits in the node, so that
    // an erase reaches it without reading the record.
    struct Stored {
        uint64_t prefix;
        Cell* cell;
        IImObj* object;
        bool prefixNamesKey;
        bool textOutside;
        IMPTR<char> View() const { return IMPTR<char>(cell->text, cell->len); }
    };
    static constexpr size_t kKeyBytes = sizeof(Cell);

    // A new key record for k, one request of the allocator; throws std::bad_alloc when refused.
    static Stored Make(const Lookup& k, ImSlab& keys) {
        const int len = k.text.m_len;
        return NewStored(k.prefix, k.text.m_data, len, k.object,
                         len < 8 && std::memchr(k.text.m_data, 0, static_cast<size_t>(len)) ==
                                        nullptr,
                         keys);
    }
    // The record of a copied entry whose key handle key names the same text as from: from's
    // prefix and text are taken as they are, and key's object is the one kept.
    static bool Adopt(const Stored& from, CImObj& key, ImSlab& keys, Stored& out) {
        IImObj* p = key;
        IImStr* s = ImObj_LiveString(p);
        if (!s)
            return false;
        const IMPTR<char> text = s->GetPtr();
        const Cell& source = *from.cell;
        if (text.m_len != source.len ||
            std::memcmp(text.m_data, source.text, static_cast<size_t>(source.len)) != 0)
            return false;
        out = NewStored(from.prefix, source.text, source.len, p, from.prefixNamesKey, keys);
        return true;
    }
    static Stored NewStored(uint64_t prefix, const char* from, int len, IImObj* object,
                            bool prefixNamesKey, ImSlab& keys) {
        auto* cell = static_cast<Cell*>(keys.Take(sizeof(Cell)));
        if (!cell)
            throw std::bad_alloc();
        char* text = cell->small;
        const bool outside = len >= static_cast<int>(sizeof cell->small);
        if (outside) {
            text =
                static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(len) + 1, nullptr, 0, 0));
            if (!text) {
                keys.Give(cell);
                throw std::bad_alloc();
            }
        }
        std::memcpy(text, from, static_cast<size_t>(len));
        text[len] = 0;
        cell->text = text;
        cell->len = len;
        object->AddRef();
        return Stored{prefix, cell, object, prefixNamesKey, outside};
    }
    // Releases the key object and gives the record back; the record is read only when the text
    // lives outside it.
    static void Free(const Stored& k, ImSlab& keys) {
        if (k.textOutside)
            IM_FreeMemory(k.cell->text);
        keys.Give(k.cell);
        k.object->Release();
    }
    // An erase asks for the key object early: its release comes after the tree's work.
    static void Prefetch(const Stored& k) { __builtin_prefetch(k.object); }

    // What an iterator keeps to find its entry again after the map changed: the prefix, when it
    // names the key; else a copy of the text, or the key object when the text does not fit.
    struct Seek {
        uint64_t prefix = 0;
        int len = 0;  // of a copied text; 0 when the prefix alone names the key
        char text[48];
        CImObj holder;
    };
    static void Save(const Stored& k, Seek& seek) {
        seek.prefix = k.prefix;
        seek.len = 0;
        if (k.prefixNamesKey) {
            seek.holder = CImObj();
            return;
        }
        const int len = k.cell->len;
        if (len < static_cast<int>(sizeof seek.text)) {
            std::memcpy(seek.text, k.cell->text, static_cast<size_t>(len));
            seek.len = len;
            seek.holder = CImObj();
        } else {
            seek.holder.SetPtr(k.object, 1);
        }
    }
    static void SeekLookup(Seek& seek, Lookup& out) {
        out.prefix = seek.prefix;
        if (seek.len > 0) {
            out.text = IMPTR<char>(seek.text, seek.len);
        } else if (seek.holder.IsNotNull()) {
            out.text = seek.holder.GetStr();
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
    static CImObj CopyKey(const Stored& k, int deep) {
        return deep ? KeyHandle(k).Copy(deep) : KeyHandle(k);
    }
    static CImObj MoveKey(const Stored& k, CImObj& memo) { return KeyHandle(k).Move(memo); }
    static const char* ChildName(const Stored& k, char (&)[64]) { return k.cell->text; }
    // The texts compare as zero-terminated byte strings.
    static bool KeysEqual(const Stored& k, CImObj other) {
        IMPTR<char> text = other.GetStr();
        int n = 0;
        while (n < text.GetLength() && text.m_data[n] != 0)
            ++n;
        return static_cast<size_t>(n) == std::strlen(k.cell->text) &&
               std::memcmp(k.cell->text, text.m_data, static_cast<size_t>(n)) == 0;
    }
    static const uintptr_t* IntKeys(const Stored*) { return nullptr; }
    static void Texts(const Stored* keys, int n, IMPTR<char>* out) {
        for (int i = 0; i < n; ++i)
            out[i] = keys[i].View();
    }
};

// A key record fills a slot of 48 bytes (40 on a 32-bit platform), its text inline up to 35
// bytes (31); a node keeps 32 bytes per key (24 on a 32-bit platform, 20 where a 64-bit
// integer needs only 4-byte alignment, as on 32-bit Linux).
static_assert(sizeof(SMapKeys::Cell) == (sizeof(void*) == 8 ? 48 : 40), "key record layout");
static_assert(sizeof(SMapKeys::Stored) ==
                  (sizeof(void*) == 8 ? 32 : alignof(SMapKeys::Stored) == 8 ? 24 : 20),
              "stored key layout");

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
