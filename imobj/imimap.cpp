// The integer-keyed map and its iterator: entries in ascending unsigned order of pointer-sized
// keys (GetULong of the key handle).
#include "imobj/imcensus.h"
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/immapbase.h"
#include "imobj/imreport.h"

#include <cstdio>
#include <functional>

namespace {

struct IMapKeys {
    using Lookup = uintptr_t;
    using Stored = uintptr_t;
    using Less = std::less<uintptr_t>;
    using Seek = uintptr_t;
    static constexpr size_t kKeyBytes = 0;  // keys live in the nodes

    // One request of the allocator per entry, as for a string key's record.
    static Stored Make(Lookup k, ImSlab&) {
        if (!ImSlab::AdmitRequest())
            throw std::bad_alloc();
        return k;
    }
    static bool Adopt(Stored from, CImObj&, ImSlab& keys, Stored& out) {
        out = Make(from, keys);
        return true;
    }
    static void Free(Stored, ImSlab&) {}
    static void Prefetch(Stored) {}
    static void Save(Stored k, Seek& seek) { seek = k; }
    static void SeekLookup(Seek seek, Lookup& out) { out = seek; }

    static constexpr IMOBJEXT kExtType = IMOBJEXT_IMAP;
    static constexpr int kNullCount = -1;
    static constexpr bool kRemoveNeedsLive = true;
    static constexpr const char* kHeader = "<imap(0x%p) count = %d>\n";
    static constexpr const char* kSource = "imobj/imimap";
    static constexpr int kPrintLine = 124;

    // Every value names a key; a text key (which names key 0) is reported as misuse.
    static bool ToLookup(CImObj& key, Lookup& out) {
        if (key.IsStrType())
            ImObj_ReportMisuse("integer map key", "a text key names key 0", kSource, __LINE__);
        out = key.GetULong();
        return true;
    }
    // Keys that fit 32 bits come back unsigned, wider ones as parameters.
    static CImObj KeyHandle(Stored k) {
        return k <= UINT32_MAX ? CImObj(static_cast<unsigned>(k))
                               : CImObj(reinterpret_cast<void*>(k));
    }
    static CImObj EndKey() { return CImObj(0); }
    static CImObj NewMap() { return ImObj_CoreLib().NewIMap(); }
    static CImObj CopyKey(Stored k, const ImMap_Copier&) { return KeyHandle(k); }
    static CImObj MoveKey(Stored k, const ImMap_Copier&) { return KeyHandle(k); }
    static const char* ChildName(Stored k, char (&buf)[64]) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(k));
        return buf;
    }
    static bool KeysEqual(Stored k, CImObj other) { return KeyHandle(k).IsEqual(other) != 0; }
    static const uintptr_t* IntKeys(const Stored* keys) { return keys; }
    static void Texts(const Stored*, int n, IMPTR<char>* out) {
        for (int i = 0; i < n; ++i)
            out[i] = IMPTR<char>();
    }
};

class _CImIMap;
class _CImIMapIter;
using IMapBase = ImMapBase<IMapKeys, _CImIMap, _CImIMapIter>;
using IMapIterBase = ImMapIterBase<IMapKeys, _CImIMap, _CImIMapIter>;

class _CImIMap : public IMapBase {
public:
    IMOBJ_DECLARE_CLASS(_CImIMap, IMapBase, IMOBJ_NS_OBJLIB)
};

class _CImIMapIter : public IMapIterBase {
public:
    IMOBJ_DECLARE_CLASS(_CImIMapIter, IMapIterBase, IMOBJ_NS_OBJLIB)
};

}  // namespace

bool ImIMap_BindWalk(CImMapWalk& walk) {
    CImObT<_CImIMap> map(ImMapWalkAccess::Map(walk));
    if (map.IsNull())
        return false;
    map->BindWalk(walk);
    return true;
}

CImObj ImNew_IMap() { return ImObj_NewObject<_CImIMap>(ImObj_GetNulFetch()); }

ImCensusCounter ImIMap_CensusCounter() {
    return {_CImIMap::ClassId(), [](const IImObj* obj) {
                const size_t n =
                    const_cast<_CImIMap*>(static_cast<const _CImIMap*>(obj))->Entries().Size();
                return n > LONG_MAX ? LONG_MAX : static_cast<long>(n);
            }};
}
