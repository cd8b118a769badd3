// The insertion-ordered map and its iterator: a dense entry array in insertion order behind an
// open-addressed table of entry indexes (linear probing over a power-of-two table).
//
// Invariants: m_index has m_size slots (0 or a power of two >= kMinSize), each kEmpty, kDummy
// (an entry removed) or the index of a live entry; m_entries holds m_used constructed entries
// (live ones have a key, removed ones none) within room for Usable(m_size) entries, so at least
// a third of the slots stay empty and every probe ends. m_count counts the live entries. No
// stored value is null. Under AddressSanitizer the unused room and every removed entry but its
// key field are poisoned.
#include "imobj/imcensus.h"
#include "imobj/imclasses.h"

#include "imobj/imdepth.h"
#include "imobj/imdict_i.h"
#include "imobj/imhandle.h"
#include "imobj/immemo.h"
#include "imobj/imprint_i.h"
#include "imobj/imstr_i.h"
#include "imobj/imwalk.h"
#include "imos/imasan.h"
#include "imos/imleak.h"
#include "imos/imlog_i.h"
#include "imos/imos_mem.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace {

const char kSource[] = "imobj/imdict";
enum DictLine : int {
    kLinePrint = 300,  // "_IsNull()": printing a null map
    kLineWalk = 301,   // "!ChangedDuringWalk()"
};

constexpr int32_t kEmpty = -1, kDummy = -2;
constexpr uint32_t kMinSize = 8;
constexpr uint32_t kMaxSize = 1u << 26;  // the largest table: both blocks fit an unsigned size

constexpr uint32_t Usable(uint32_t size) { return size - size / 3; }

// A 32-bit hash of the key text: eight bytes at a time, multiplied and folded.
uint32_t HashText(const char* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

// A key handle's text (up to its first 0 byte) and the object standing for it, borrowed from
// the handle (or from holder, when the key is not a built-in string).
struct DictKey {
    const char* text = nullptr;
    uint32_t len = 0;
    uint32_t hash = 0;
    IImObj* object = nullptr;
    CImObj holder;
};

// Keys are read as text; a key without text, or whose text starts with a 0 byte, names nothing.
bool ToKey(CImObj& key, DictKey& out) {
    IImObj* p = key;
    IMPTR<char> text;
    if (IImStr* s = ImObj_LiveString(p)) {
        text = s->GetPtr();
        out.object = p;
    } else {
        CImObT<IImStr> typed(key);
        if (typed.IsNull())
            return false;
        text = typed->GetPtr();
        out.object = typed;
        out.holder = typed;
    }
    if (!text.m_data || text.m_len <= 0 || text.m_data[0] == 0)
        return false;
    const void* zero = std::memchr(text.m_data, 0, static_cast<size_t>(text.m_len));
    out.text = text.m_data;
    out.len = zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - text.m_data)
                   : static_cast<uint32_t>(text.m_len);
    out.hash = HashText(out.text, out.len);
    return true;
}

// One entry. Its text is inline when short, else an allocator block the entry owns.
struct Entry {
    IImObj* key = nullptr;  // one reference; null once the entry is removed
    uint32_t hash = 0;
    uint32_t len = 0;
    union {
        char small[16];
        char* heap;
    } text{};
    CImObj value;

    static bool Inline(uint32_t len) { return len < sizeof(text.small); }
    const char* Text() const { return Inline(len) ? text.small : text.heap; }
    bool Matches(const DictKey& k) const {
        return hash == k.hash && len == k.len && std::memcmp(Text(), k.text, len) == 0;
    }
    // The bytes after the key field (hash follows the pointer without padding), which nothing
    // reads in a removed entry.
    void* Tail() { return &hash; }
};

constexpr size_t kEntryTail = sizeof(Entry) - sizeof(IImObj*);

// The storage of one layout: both blocks, taken out of a map as one.
struct DictStore {
    int32_t* index = nullptr;
    Entry* entries = nullptr;
    uint32_t size = 0;  // index slots
    uint32_t used = 0;  // entries constructed

    // Releases every entry in order, then both blocks. The keys and values go after the store
    // left the map, so a release that re-enters the map finds it consistent.
    void Destroy() {
        if (!entries) {
            IM_FreeMemory(index);
            return;
        }
        IMOS_UNPOISON(entries, static_cast<size_t>(Usable(size)) * sizeof(Entry));
        for (uint32_t i = 0; i < used; ++i) {
            Entry& e = entries[i];
            if (e.key) {
                e.value.Clear();
                if (!Entry::Inline(e.len))
                    IM_FreeMemory(e.text.heap);
                e.key->Release();
            }
            e.~Entry();
        }
        IM_FreeMemory(entries);
        IM_FreeMemory(index);
        *this = DictStore();
    }
};

class _CImDict;
class _CImDictIter;

CImObj NewDictIter(CImObj owner);

class _CImDict : public IImMap {
public:
    IMOBJ_DECLARE_CLASS(_CImDict, IImMap, IMOBJ_NS_OBJLIB)

    _CImDict() = default;
    _CImDict(const _CImDict&) = delete;
    _CImDict& operator=(const _CImDict&) = delete;
    ~_CImDict() { TakeStore().Destroy(); }

    // --- IImMap ---
    int GetCount() override {
        return _IsNull() ? 0 : m_count > INT_MAX ? INT_MAX : static_cast<int>(m_count);
    }
    CImObj Get(CImObj key) override {
        DictKey k;
        if (_IsNull() || !ToKey(key, k))
            return CImObj();
        const int32_t at = Find(k);
        return at < 0 ? CImObj() : m_store.entries[at].value;
    }
    void Set(CImObj key, CImObj value) override {
        if (_IsNull())
            return;
        if (value.IsNull()) {
            Remove(key);
            return;
        }
        DictKey k;
        if (ToKey(key, k))
            Store(k, std::move(value));
    }
    CImObj Remove(CImObj key) override {
        DictKey k;
        if (!ToKey(key, k))
            return CImObj();
        uint32_t slot = 0;
        const int32_t at = Find(k, &slot);
        return at < 0 ? CImObj() : Erase(static_cast<uint32_t>(at), slot);
    }
    CImObj RemoveAt(CImObj iter) override;
    void RemoveAll() override { ReleaseEntries(); }
    CImObT<IImIter> NewIter() override {
        if (_IsNull())
            return CImObT<IImIter>();
        return CImObT<IImIter>(NewDictIter(_ThisObj()));
    }

    // --- IImObj ---
    IMOBJEXT _GetExtType() override { return IMOBJEXT_DICT; }
    void _Uninit() override {
        ReleaseEntries();
        IImMap::_Uninit();
    }
    void _UninitSubObj() override;
    CImObj _AttrGet(CImObj key) override { return Get(key); }
    void _AttrSet(CImObj key, CImObj value) override { Set(key, value); }
    int _AttrCount() override { return GetCount(); }
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    CImObj _CopyObj(int deep) override;
    CImObj _MoveObj(CImObj& memo) override;
    int _IsDataEqual(CImObj other) override;

    // --- for the iterator ---
    uint32_t Used() const { return m_store.used; }
    unsigned long Layout() const { return m_layout; }
    // The index of the first live entry at or after at; Used() when there is none.
    uint32_t LiveFrom(uint32_t at) const {
        while (at < m_store.used && !m_store.entries[at].key)
            ++at;
        return at;
    }
    Entry& At(uint32_t at) { return m_store.entries[at]; }
    // The index of the entry whose key is the object key, or Used() when none is.
    uint32_t IndexOfKeyObject(IImObj* key) {
        CImObj handle;
        handle.SetPtr(key, 1);
        DictKey k;
        if (!ToKey(handle, k))
            return Used();
        const int32_t at = Find(k);
        return at < 0 ? Used() : static_cast<uint32_t>(at);
    }
    // Removes the live entry at (its value is the caller's).
    CImObj EraseAt(uint32_t at) {
        const Entry& e = m_store.entries[at];
        uint32_t slot = e.hash & (m_store.size - 1);
        while (m_store.index[slot] != static_cast<int32_t>(at))
            slot = (slot + 1) & (m_store.size - 1);
        return Erase(at, slot);
    }

private:
    // One walk's watch over the map's changes: a change since the walk began stops it.
    class WalkWatch : public ImObj_ChangeWatch {
    public:
        explicit WalkWatch(const _CImDict& map)
            : ImObj_ChangeWatch(map.m_changes, kSource, kLineWalk) {}
    };

    // The entry index for k, or -1; *slotOut receives its index slot.
    int32_t Find(const DictKey& k, uint32_t* slotOut = nullptr) const {
        if (m_store.size == 0)
            return -1;
        const uint32_t mask = m_store.size - 1;
        for (uint32_t slot = k.hash & mask;; slot = (slot + 1) & mask) {
            const int32_t at = m_store.index[slot];
            if (at == kEmpty)
                return -1;
            if (at >= 0 && m_store.entries[at].Matches(k)) {
                if (slotOut)
                    *slotOut = slot;
                return at;
            }
        }
    }

    // The first slot for hash that holds no live entry (a key known to be absent).
    static uint32_t FreeSlot(const DictStore& s, uint32_t hash) {
        const uint32_t mask = s.size - 1;
        uint32_t slot = hash & mask;
        while (s.index[slot] >= 0)
            slot = (slot + 1) & mask;
        return slot;
    }

    void Store(const DictKey& k, CImObj&& value) {
        const int32_t at = Find(k);
        if (at >= 0) {  // a second Set keeps the entry's place; the old value goes last
            CImObj old(std::move(m_store.entries[at].value));
            m_store.entries[at].value = std::move(value);
            return;
        }
        Append(k, std::move(value));
    }

    // Adds a new entry for k (absent) at the end; throws std::bad_alloc with the map unchanged.
    void Append(const DictKey& k, CImObj&& value) {
        char* heap = nullptr;
        if (!Entry::Inline(k.len)) {
            heap = static_cast<char*>(IM_AllocMemory(k.len + 1, nullptr, 0, 0));
            if (!heap)
                throw std::bad_alloc();
        }
        if (m_store.used == Usable(m_store.size)) {
            try {
                Rebuild(m_count + 1);
            } catch (...) {
                IM_FreeMemory(heap);
                throw;
            }
        }
        Entry* e = &m_store.entries[m_store.used];
        IMOS_UNPOISON(e, sizeof(Entry));
        new (e) Entry();
        e->key = k.object;
        e->key->AddRef();
        e->hash = k.hash;
        e->len = k.len;
        char* text = heap ? heap : e->text.small;
        if (heap)
            e->text.heap = heap;
        std::memcpy(text, k.text, k.len);
        text[k.len] = 0;
        e->value = std::move(value);
        m_store.index[FreeSlot(m_store, k.hash)] = static_cast<int32_t>(m_store.used);
        ++m_store.used;
        ++m_count;
        ++m_changes;
    }

    // A new layout with room for at least twice live entries (never less than kMinSize slots),
    // the live entries moved over in order and the holes gone. Throws std::bad_alloc, changing
    // nothing, when either block cannot be had. A table of kMaxSize slots is the largest.
    void Rebuild(uint32_t live) {
        uint32_t size = kMinSize;
        while (size < kMaxSize && Usable(size) < 2 * static_cast<uint64_t>(live))
            size *= 2;
        if (Usable(size) < live)
            throw std::bad_alloc();
        const uint32_t room = Usable(size);
        DictStore fresh;
        fresh.size = size;
        fresh.index = static_cast<int32_t*>(IM_AllocMemory(size * 4u, nullptr, 0, 0));
        fresh.entries = fresh.index ? static_cast<Entry*>(IM_AllocMemory(
                                          room * static_cast<unsigned>(sizeof(Entry)), nullptr,
                                          0, 0))
                                    : nullptr;
        if (!fresh.entries) {
            IM_FreeMemory(fresh.index);
            throw std::bad_alloc();
        }
        std::memset(fresh.index, 0xFF, size * 4u);  // every slot kEmpty
        for (uint32_t i = 0; i < m_store.used; ++i) {
            Entry& from = m_store.entries[i];
            if (!from.key)
                continue;
            Entry* to = &fresh.entries[fresh.used];
            new (to) Entry();
            to->key = from.key;
            to->hash = from.hash;
            to->len = from.len;
            to->text = from.text;
            to->value = std::move(from.value);
            from.key = nullptr;  // moved: the old store releases nothing of it
            fresh.index[FreeSlot(fresh, to->hash)] = static_cast<int32_t>(fresh.used);
            ++fresh.used;
        }
        IMOS_POISON(fresh.entries + fresh.used,
                    static_cast<size_t>(room - fresh.used) * sizeof(Entry));
        DictStore old = m_store;
        m_store = fresh;
        ++m_layout;
        old.Destroy();  // holds only moved-from entries now
    }

    // Takes the entry at (index slot slot) out and answers its value; the key goes last.
    CImObj Erase(uint32_t at, uint32_t slot) {
        Entry& e = m_store.entries[at];
        IImObj* key = e.key;
        char* heap = Entry::Inline(e.len) ? nullptr : e.text.heap;
        CImObj value(std::move(e.value));
        e.key = nullptr;
        m_store.index[slot] = kDummy;
        IMOS_POISON(e.Tail(), kEntryTail);
        --m_count;
        ++m_changes;
        DictStore gone;
        if (m_count == 0)
            gone = TakeStore();  // an emptied map gives its storage back
        IM_FreeMemory(heap);
        key->Release();
        gone.Destroy();
        return value;
    }

    // The whole storage, taken out of the map (which ends empty, in a new layout).
    DictStore TakeStore() {
        DictStore s = m_store;
        m_store = DictStore();
        m_count = 0;
        ++m_layout;
        return s;
    }

    void ReleaseEntries() {
        ++m_changes;
        TakeStore().Destroy();
    }

    bool NewSameKind(CImObj& copy) {
        copy = ImNew_Dict();
        return CImObT<_CImDict>(copy).IsNotNull();
    }

    // The walk shared by Copy and Move: fills copy (a new, empty map of this kind) in this
    // map's order with each value made by makeValue under the key made by makeKey. A value made
    // null without a refused allocation is left out; a refusal fails the whole walk (null, the
    // copy emptied). A failed insert empties the copy and passes the exception on.
    template <class MakeValue, class MakeKey>
    CImObj Fill(CImObj& copy, MakeValue&& makeValue, MakeKey&& makeKey) {
        _CImDict& target = *CImObT<_CImDict>(copy).GetInterface();
        return ImObj_FillOrDrop(copy, [&] {
            WalkWatch watch(*this);
            for (uint32_t i = LiveFrom(0); i < m_store.used; i = LiveFrom(i + 1)) {
                CImObj source = m_store.entries[i].value;  // stays alive if its code drops it
                CImObj keyHandle;
                keyHandle.SetPtr(m_store.entries[i].key, 1);
                CImObj value, key;
                switch (ImObj_FillEntry(
                    watch, [&] { return makeValue(source); }, [&] { return makeKey(keyHandle); },
                    value, key)) {
                case ImObj_FillStep::Store: target.Set(key, std::move(value)); break;
                case ImObj_FillStep::Skip: break;
                case ImObj_FillStep::Stop: return true;
                case ImObj_FillStep::Fail: return false;
                }
            }
            return true;
        });
    }

    int EqualByLookup(IImMap& other, _CImDict* sameKind);

    DictStore m_store;
    uint32_t m_count = 0;         // live entries
    unsigned long m_changes = 0;  // inserts, removals and clears so far (walks watch it)
    unsigned long m_layout = 0;   // compactions and clears so far (iterators watch it)
};

// The iterator: owner is the map walked (one reference); at the index of its entry in the
// owner's layout m_layout, and key (one reference) that entry's key, by which it finds the entry
// again in a later layout. Invariant: key is null exactly when the iterator is at its end.
class _CImDictIter : public IImIter {
public:
    IMOBJ_DECLARE_CLASS(_CImDictIter, IImIter, IMOBJ_NS_OBJLIB)

    _CImDictIter() = default;
    _CImDictIter(const _CImDictIter&) = delete;
    _CImDictIter& operator=(const _CImDictIter&) = delete;

    int _Init(IImFetch& args) override {
        m_owner = args.Fetch(0);
        if (m_owner.IsNull())
            return 0;
        m_map = m_owner.GetInterface();
        m_layout = m_map->Layout();
        MoveTo(m_map->LiveFrom(0));
        return 1;
    }

    CImObj GetOwner() override { return m_owner; }
    CImObj GetKey() override { return Sync() ? m_key : CImObj(""); }
    CImObj GetValue() override { return Sync() ? m_map->At(m_at).value : CImObj(); }
    void Next() override {
        if (Sync())
            MoveTo(m_map->LiveFrom(m_at + 1));
    }
    int IsEnd() override { return Sync() ? 0 : 1; }

    CImObj _CopyObj(int) override {
        if (_IsNull())
            return CImObj();
        CImObj copy = NewDictIter(m_owner);
        CImObT<_CImDictIter> typed(copy);
        if (typed.IsNotNull() && Sync()) {
            typed->m_layout = m_layout;
            typed->MoveTo(m_at);
        }
        return copy;
    }
    CImObj _MoveObj(CImObj&) override {
        CImObj copy = _CopyObj(0);
        if (Valid())
            MoveTo(m_map->Used());
        return copy;
    }
    int _IsDataEqual(CImObj other) override {
        CImObT<_CImDictIter> that(other);
        if (that.IsNull() || !m_owner.IsEqual(that->m_owner))
            return 0;
        return Sync() && that->Sync() && m_at == that->m_at ? 1 : 0;
    }

    // Whether this iterator walks map, and its entry (synchronised): false at its end.
    bool IsOn(IImObj* map) { return Valid() && static_cast<IImObj*>(m_owner) == map; }
    bool Current(uint32_t* at) {
        if (!Sync())
            return false;
        *at = m_at;
        return true;
    }
    // Steps past the entry at (which its owner is about to remove).
    void StepPast(uint32_t at) { MoveTo(m_map->LiveFrom(at + 1)); }

private:
    bool Valid() { return m_map && !_IsNull() && !m_map->_IsNull(); }

    // Places the iterator on the entry at in the current layout (its end when there is none).
    void MoveTo(uint32_t at) {
        m_at = at;
        m_layout = m_map->Layout();
        if (at < m_map->Used())
            m_key.SetPtr(m_map->At(at).key, 1);
        else
            m_key.Clear();
    }

    // Brings the position up to date: in a later layout the entry is found again by its key;
    // an entry removed meanwhile gives way to the next live one. True while on an entry.
    bool Sync() {
        if (!Valid() || m_key.GetType() != IMOBJ_OBJ)
            return false;
        if (m_layout != m_map->Layout())
            MoveTo(m_map->IndexOfKeyObject(m_key));
        else if (m_map->At(m_at).key != static_cast<IImObj*>(m_key))
            MoveTo(m_map->LiveFrom(m_at));
        return m_key.GetType() == IMOBJ_OBJ;
    }

    CImObT<_CImDict> m_owner;
    _CImDict* m_map = nullptr;  // the owner's object, borrowed from m_owner; null until bound
    uint32_t m_at = 0;
    unsigned long m_layout = 0;
    CImObj m_key;
};

CImObj NewDictIter(CImObj owner) {
    mkparamobj args(owner);
    return ImObj_NewObject<_CImDictIter>(args);
}

CImObj _CImDict::RemoveAt(CImObj iter) {
    if (_IsNull())
        return CImObj();
    CImObT<_CImDictIter> it(iter);
    uint32_t at = 0;
    if (it.IsNull() || !it->IsOn(this) || !it->Current(&at))
        return CImObj();
    it->StepPast(at);
    EraseAt(at);  // the value goes here, after the iterator moved on
    return it;
}

// The entries are taken out first and walked there, so a value whose uninitialisation changes
// this map changes storage that the walk does not read; a map met again further down the same
// walk (one that holds itself) is not walked twice.
void _CImDict::_UninitSubObj() {
    if (ImObj_WalkFrame<ImObj_UninitWalk>::Find(this, nullptr))
        return;
    ImObj_WalkFrame<ImObj_UninitWalk> frame(this, nullptr, nullptr);
    CImObj keep;
    keep.SetPtr(this, 1);
    ++m_changes;
    DictStore gone = TakeStore();
    for (uint32_t i = 0; i < gone.used; ++i) {
        if (!gone.entries[i].key)
            continue;
        CImObj value = gone.entries[i].value;
        ImObj_DepthGuard depth("UninitSubObj");
        if (!depth.Exceeded())
            value.UninitSubObj();
        value.Uninit();
    }
    gone.Destroy();
}

int _CImDict::_Print(CImObj out, CImObjPrintArg& arg) {
    ImObj_DepthGuard depth("Print");
    if (depth.Exceeded())
        return 1;
    // A map already being printed further up this thread's stack shows its header only.
    const bool again = ImObj_WalkFrame<ImObj_PrintWalk>::Find(this, nullptr) != nullptr;
    ImObj_WalkFrame<ImObj_PrintWalk> frame(this, nullptr, nullptr);
    return ImObj_PrintContainer(*this, out, arg, kSource, kLinePrint,
                                "<dict(0x%p) count = %d>\n",
                                {CImObj(static_cast<void*>(this)), CImObj(GetCount())},
                                [&](CImPrintChildren& print) {
                                    if (again)
                                        return;
                                    WalkWatch watch(*this);
                                    for (uint32_t i = LiveFrom(0); i < m_store.used;
                                         i = LiveFrom(i + 1)) {
                                        Entry& e = m_store.entries[i];
                                        print(e.Text(), e.value);
                                        if (watch.Changed())
                                            return;
                                    }
                                });
}

// Entries whose value copy is null are left out. A map that leads back to itself shares the
// copy in progress, so the copy has the same cycle.
CImObj _CImDict::_CopyObj(int deep) {
    if (_IsNull())
        return CImObj();
    if (auto* found = ImObj_WalkFrame<ImObj_CopyWalk>::Find(this, nullptr))
        return *found->Result();
    ImObj_DepthGuard depth("Copy");
    CImObj copy;
    if (depth.Exceeded() || !NewSameKind(copy))
        return CImObj();
    ImObj_WalkFrame<ImObj_CopyWalk> frame(this, nullptr, &copy);
    return Fill(
        copy, [deep](CImObj& value) { return value.Copy(deep); },
        [deep](CImObj& key) { return deep ? key.Copy(deep) : key; });
}

// As the copy, with keys and values moved through memo; the copy is entered in memo first.
CImObj _CImDict::_MoveObj(CImObj& memo) {
    if (_IsNull())
        return CImObj();
    if (auto* found = ImObj_WalkFrame<ImObj_MoveWalk>::Find(this, nullptr))
        return *found->Result();
    ImObj_DepthGuard depth("Move");
    CImObj copy;
    if (depth.Exceeded() || !NewSameKind(copy))
        return CImObj();
    ImObj_WalkFrame<ImObj_MoveWalk> frame(this, nullptr, &copy);
    ImObj_MoveMemoEnter(memo, this, copy);
    return Fill(
        copy, [&memo](CImObj& value) { return value.Move(memo); },
        [&memo](CImObj& key) { return key.Move(memo); });
}

// Equal to any map with the same count whose value under each of this map's keys is data
// equal to this map's. A pair of maps already under comparison further up the stack counts as
// equal there (the rest of the walk decides).
int _CImDict::_IsDataEqual(CImObj other) {
    CImObT<IImMap> map(other);
    if (map.IsNull() || map->GetCount() != GetCount())
        return 0;
    IImObj* that = map;
    if (ImObj_WalkFrame<ImObj_EqualWalk>::Find(this, that))
        return 1;
    ImObj_DepthGuard depth("IsDataEqual");
    if (depth.Exceeded())
        return 0;
    ImObj_WalkFrame<ImObj_EqualWalk> frame(this, that, nullptr);
    CImObT<_CImDict> same(other);
    return EqualByLookup(*map.GetInterface(), same.IsNotNull() ? same.GetInterface() : nullptr);
}

int _CImDict::EqualByLookup(IImMap& other, _CImDict* sameKind) {
    WalkWatch mine(*this);
    std::optional<WalkWatch> theirs;
    if (sameKind)
        theirs.emplace(*sameKind);
    for (uint32_t i = LiveFrom(0); i < m_store.used; i = LiveFrom(i + 1)) {
        CImObj key;
        key.SetPtr(m_store.entries[i].key, 1);
        CImObj value = m_store.entries[i].value;  // both held: their code may drop either entry
        CImObj otherValue = other.Get(key);
        if (otherValue.IsNull())
            return 0;
        const int equal = value.IsDataEqual(otherValue);
        if (mine.Changed() || (theirs && theirs->Changed()) || !equal)
            return 0;
    }
    return 1;
}

}  // namespace

static_assert(static_cast<uint64_t>(Usable(kMaxSize)) * sizeof(Entry) <= UINT32_MAX,
              "the largest entry block fits an unsigned size");

CImObj ImNew_Dict() { return ImObj_NewObject<_CImDict>(ImObj_GetNulFetch()); }

CImObj ImObj_NewDict() { return ImNew_Dict(); }

ImCensusCounter ImDict_CensusCounter() {
    return {_CImDict::ClassId(), [](const IImObj* obj) {
                _CImDict& dict = *const_cast<_CImDict*>(static_cast<const _CImDict*>(obj));
                long live = 0;
                for (uint32_t i = 0; i < dict.Used(); ++i)
                    live += dict.At(i).key ? 1 : 0;
                return live;
            }};
}
