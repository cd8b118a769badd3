// The ordered map behind both built-in maps (internal): one implementation of IImMap and IImIter
// parameterised by a key traits class K, serving the string-keyed map (imsmap.cpp) and the
// integer-keyed map (imimap.cpp).
//
// Entries live in a node-based ordered tree whose nodes come from the tracked allocator. A node
// never moves, so an iterator's cursor stays valid while other entries are inserted or erased;
// it becomes invalid only when its own entry is erased other than by RemoveAt on the same
// iterator (a caller error, as the interface states). Inserting a new entry may throw
// std::bad_alloc; the map is then unchanged.
//
// Invariants: keys are unique under K::Less; no stored value is null (storing a null value
// removes the key). Release order: an entry is unlinked before its key and value are released,
// and a batch removal (RemoveAll, _Uninit) swaps the whole tree out first, so a release that
// re-enters the map finds it consistent.
//
// K supplies:
//   Stored             the key kept in an entry, constructible from a Lookup
//   Lookup             what a key handle is turned into for searching
//   Less               a transparent order over Stored and Lookup
//   ToLookup(key, out) false when the key names no entry (empty text); out borrows from key
//   KeyHandle(stored)  the key as a handle (GetKey); EndKey() the key of an iterator at its end
//   NewMap()           a new empty map of the same kind, from the core library
//   CopyKey(stored, deep), MoveKey(stored, memo)   the key of a copied or moved entry
//   ChildName(stored, buf)   the name under which an entry prints
//   KeysEqual(stored, otherKey)   key equality in data comparison
//   kExtType, kNullCount, kRemoveNeedsLive, kHeader, kSource, kPrintLine
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imdepth.h"
#include "imobj/imfunc_i.h"
#include "imobj/immap_i.h"
#include "imobj/immemo.h"
#include "imobj/imprint_i.h"
#include "imobj/imslab.h"
#include "imobj/imwalk.h"
#include "imos/imasan.h"
#include "imos/imleak.h"
#include "imos/imos_mem.h"
#include "imos/imthread.h"

#include <climits>
#include <map>
#include <new>
#include <tuple>
#include <utility>

// Node storage of one map: a node slab (imobj/imslab.h) whose chunks grow from 4 to 256 slots
// and go back when the map is emptied or destroyed; a slot never moves. Each slot taken counts as
// one request and one live block of the allocator, so a refused request throws std::bad_alloc as
// a heap block would, and a free slot is poisoned under AddressSanitizer.
inline constexpr ImSlab::Shape kMapNodeShape = {0, 0, 4, 256, true, "MapNode"};

// The tree's allocator: single nodes from the map's slab, anything else from the allocator; a
// refused block throws std::bad_alloc.
template <class T>
class ImNodeAllocator {
public:
    using value_type = T;
    explicit ImNodeAllocator(ImSlab* slab) : m_slab(slab) {}
    template <class U>
    ImNodeAllocator(const ImNodeAllocator<U>& other) : m_slab(other.Slab()) {}

    T* allocate(size_t n) {
        if (n == 1) {
            if (void* slot = m_slab->Take(sizeof(T)))
                return static_cast<T*>(slot);
            throw std::bad_alloc();
        }
        if (n > UINT32_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = IM_AllocMemory(static_cast<unsigned>(n * sizeof(T)), nullptr, 0, 0);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n == 1)
            m_slab->Give(p);
        else
            IM_FreeMemory(p);
    }
    ImSlab* Slab() const { return m_slab; }

    template <class U>
    bool operator==(const ImNodeAllocator<U>& other) const {
        return m_slab == other.Slab();
    }
    template <class U>
    bool operator!=(const ImNodeAllocator<U>& other) const {
        return m_slab != other.Slab();
    }

private:
    ImSlab* m_slab;
};

template <class K>
using ImMapTree = std::map<typename K::Stored, CImObj, typename K::Less,
                           ImNodeAllocator<std::pair<const typename K::Stored, CImObj>>>;

// The map class: Map is the concrete class deriving from this one, Iter its iterator class.
//
// Walks. Printing, Copy, Move and data equality walk the tree while they call out to the values
// (and to the print sink); code called that way must not change the map walked. m_changes counts
// every insert, erase and clear, and each walk compares it after every call out: a change stops
// the walk at once, before it touches an entry that may be gone, with the internal-check report
// "!ChangedDuringWalk()". A copy or move stopped so keeps the entries made so far; equality
// answers 0. Copy and Move read the thread's count of refused allocations around each value and
// key: a value made null without a refusal is left out (a kind that copies to null by design),
// a refusal fails the whole walk (null result, the half-made copy emptied).
template <class K, class Map, class Iter>
class ImMapBase : public IImMap {
public:
    using Tree = ImMapTree<K>;

    ImMapBase() = default;
    ImMapBase(const ImMapBase&) = delete;
    ImMapBase& operator=(const ImMapBase&) = delete;

    Tree& Entries() { return m_tree; }

    // --- IImMap ---
    int GetCount() override { return _IsNull() ? K::kNullCount : Count(); }

    CImObj Get(CImObj key) override {
        typename K::Lookup k;
        if (_IsNull() || !K::ToLookup(key, k))
            return CImObj();
        auto it = m_tree.find(k);
        return it == m_tree.end() ? CImObj() : it->second;
    }

    void Set(CImObj key, CImObj value) override {
        if (_IsNull())
            return;
        if (value.IsNull()) {
            Erase(key);
            return;
        }
        typename K::Lookup k;
        if (K::ToLookup(key, k))
            Store(k, std::move(value));
    }

    CImObj Remove(CImObj key) override {
        if (K::kRemoveNeedsLive && _IsNull())
            return CImObj();
        return Erase(key);
    }

    CImObj RemoveAt(CImObj iter) override {
        if (_IsNull())
            return CImObj();
        CImObT<Iter> it(iter);
        if (it.IsNull() || !it->IsOn(this) || it->IsEnd())
            return CImObj();
        auto at = it->GetCursor();
        it->Next();
        ++m_changes;
        m_tree.extract(at);  // key and value are released with the node
        ReleaseSlabIfEmpty();
        return it;
    }

    void RemoveAll() override { ReleaseEntries(); }

    CImObT<IImIter> NewIter() override {
        if (_IsNull())
            return CImObT<IImIter>();
        mkparamobj args(_ThisObj());
        return CImObT<IImIter>(ImObj_NewObject<Iter>(args));
    }

    // --- IImObj ---
    IMOBJEXT _GetExtType() override { return K::kExtType; }
    void _Uninit() override {
        ReleaseEntries();
        IImMap::_Uninit();
    }
    // The entries are swapped out first and walked there, so a value whose uninitialisation
    // changes this map changes a tree that the walk does not read; a map met again further down
    // the same walk (one that holds itself) is not walked twice.
    void _UninitSubObj() override {
        if (ImObj_WalkFrame<ImObj_UninitWalk>::Find(this, nullptr))
            return;
        ImObj_WalkFrame<ImObj_UninitWalk> frame(this, nullptr, nullptr);
        CImObj keep;
        keep.SetPtr(this, 1);  // the walk's tree needs the slab, even if a value drops the map
        Tree gone(m_tree.get_allocator());
        ++m_changes;
        gone.swap(m_tree);
        for (auto& entry : gone) {
            ImObj_DepthGuard depth("UninitSubObj");
            if (!depth.Exceeded())
                entry.second.UninitSubObj();
            entry.second.Uninit();
        }
        gone.clear();
        ReleaseSlabIfEmpty();
    }
    CImObj _AttrGet(CImObj key) override { return Get(key); }
    void _AttrSet(CImObj key, CImObj value) override { Set(key, value); }
    int _AttrCount() override { return GetCount(); }

    int _Print(CImObj out, CImObjPrintArg& arg) override {
        ImObj_DepthGuard depth("Print");
        if (depth.Exceeded())
            return 1;
        // A map already being printed further up this thread's stack shows its header only.
        const bool again = ImObj_WalkFrame<ImObj_PrintWalk>::Find(this, nullptr) != nullptr;
        ImObj_WalkFrame<ImObj_PrintWalk> frame(this, nullptr, nullptr);
        return ImObj_PrintContainer(*this, out, arg, K::kSource, K::kPrintLine, K::kHeader,
                                    {CImObj(static_cast<void*>(this)), CImObj(GetCount())},
                                    [&](CImPrintChildren& print) {
                                        if (again)
                                            return;
                                        WalkWatch watch(*this);
                                        char name[64];
                                        for (auto& entry : m_tree) {
                                            print(K::ChildName(entry.first, name), entry.second);
                                            if (watch.Changed())
                                                return;
                                        }
                                    });
    }

    // Entries whose value copy is null are left out. A map that leads back to itself shares
    // the copy in progress, so the copy has the same cycle.
    CImObj _CopyObj(int deep) override {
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
            copy, [deep](CImObj value) { return value.Copy(deep); },
            [deep](const typename K::Stored& key) { return K::CopyKey(key, deep); });
    }

    // As the copy, with keys and values moved through memo; the copy is entered in memo first.
    CImObj _MoveObj(CImObj& memo) override {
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
            copy, [&memo](CImObj value) { return value.Move(memo); },
            [&memo](const typename K::Stored& key) { return K::MoveKey(key, memo); });
    }

    // Both maps are walked in their own order. A pair of maps already under comparison further
    // up the stack counts as equal there (the rest of the walk decides).
    int _IsDataEqual(CImObj other) override {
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
        CImObT<Map> same(other);
        return same.IsNotNull() ? EqualToSameKind(*same.GetInterface()) : EqualThroughIter(map);
    }

protected:
    ~ImMapBase() = default;

private:
    // One walk's watch over the map's changes (see the class comment).
    class WalkWatch {
    public:
        explicit WalkWatch(const ImMapBase& map) : m_map(map), m_seen(map.m_changes) {}
        // True, after the report, when the map changed since the walk began.
        bool Changed() const {
            if (m_map.m_changes == m_seen)
                return false;
            IMOS_ReportCheck("!ChangedDuringWalk()", K::kSource, __LINE__);
            return true;
        }

    private:
        const ImMapBase& m_map;
        const unsigned long m_seen;
    };

    int Count() const {
        return m_tree.size() > INT_MAX ? INT_MAX : static_cast<int>(m_tree.size());
    }

    bool NewSameKind(CImObj& copy) {
        copy = K::NewMap();
        return CImObT<Map>(copy).IsNotNull();
    }

    // The walk shared by Copy and Move: fills copy (a new map of this kind) with each value made
    // by makeValue and its key made by makeKey, in key order, and answers it; null, with copy
    // emptied, when an allocation was refused on the way. A failed insert into copy empties it
    // and passes the exception on. Emptying breaks the cycles a half-made copy may hold.
    template <class MakeValue, class MakeKey>
    CImObj Fill(CImObj& copy, MakeValue&& makeValue, MakeKey&& makeKey) {
        ImMapBase& target = *CImObT<Map>(copy).GetInterface();
        WalkWatch watch(*this);
        try {
            for (auto it = m_tree.begin(); it != m_tree.end(); ++it) {
                const unsigned failures = ImAlloc_FailuresOnThread();
                CImObj value = makeValue(it->second);  // a copy of the handle: the value stays
                if (watch.Changed())                   // alive if its own code drops the entry
                    break;
                if (ImAlloc_FailuresOnThread() != failures)
                    return Failed(copy);
                if (value.IsNull())
                    continue;
                CImObj key = makeKey(it->first);
                if (ImAlloc_FailuresOnThread() != failures)
                    return Failed(copy);
                if (watch.Changed())
                    break;
                target.Append(std::move(key), std::move(value));
            }
        } catch (...) {
            copy.Uninit();
            throw;
        }
        return copy;
    }
    static CImObj Failed(CImObj& copy) {
        copy.Uninit();
        return CImObj();
    }

    int EqualToSameKind(ImMapBase& other) {
        WalkWatch mine(*this), theirs(other);
        auto at = other.m_tree.begin();
        for (auto& entry : m_tree) {
            if (at == other.m_tree.end() || !K::KeysEqual(entry.first, K::KeyHandle(at->first)))
                return 0;
            CImObj value = entry.second;  // both held: their own code may drop either entry
            CImObj otherValue = at->second;
            const int equal = value.IsDataEqual(otherValue);
            if (mine.Changed() || theirs.Changed() || !equal)
                return 0;
            ++at;
        }
        return 1;
    }

    // Another kind of map, through its iterator; a built-in one of the other kind differs in
    // its first key, before any value is compared.
    int EqualThroughIter(CImObT<IImMap>& map) {
        WalkWatch watch(*this);
        CImObT<IImIter> it = map->NewIter();
        for (auto& entry : m_tree) {
            if (it->IsEnd() || !K::KeysEqual(entry.first, it->GetKey()))
                return 0;
            CImObj value = entry.second;
            CImObj otherValue = it->GetValue();
            it->Next();
            const int equal = value.IsDataEqual(otherValue);
            if (watch.Changed() || !equal)
                return 0;
        }
        return 1;
    }

    void Store(const typename K::Lookup& k, CImObj&& value) {
        if (Put(m_tree, k, std::move(value)))
            ++m_changes;
    }

    // Stores an entry of a copy being built in key order.
    void Append(CImObj key, CImObj&& value) {
        typename K::Lookup k;
        if (K::ToLookup(key, k))
            Store(k, std::move(value));
    }

    // Creates the entry for k (true) or assigns the existing one; the old value goes last. A key
    // past the last one (a copy in key order, ascending ids in a move memo) takes constant time.
    static bool Put(Tree& tree, const typename K::Lookup& k, CImObj&& value) {
        auto it = tree.end();
        if (tree.empty() || !tree.key_comp()(std::prev(it)->first, k)) {
            it = tree.lower_bound(k);
            if (it != tree.end() && !tree.key_comp()(k, it->first)) {
                CImObj old(std::move(it->second));
                it->second = std::move(value);
                return false;
            }
        }
        tree.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(k),
                          std::forward_as_tuple(std::move(value)));
        return true;
    }

    CImObj Erase(CImObj& key) {
        typename K::Lookup k;
        if (!K::ToLookup(key, k))
            return CImObj();
        auto it = m_tree.find(k);
        if (it == m_tree.end())
            return CImObj();
        CImObj value;
        ++m_changes;
        {
            auto node = m_tree.extract(it);
            value = std::move(node.mapped());
        }  // the key goes with the node
        ReleaseSlabIfEmpty();
        return value;
    }

    void ReleaseEntries() {
        ++m_changes;
        {
            Tree gone(m_tree.get_allocator());
            gone.swap(m_tree);
        }
        ReleaseSlabIfEmpty();
    }

    // An emptied map gives its node storage back (a release above may have refilled it).
    void ReleaseSlabIfEmpty() {
        if (m_tree.empty())
            m_slab.ReleaseIfUnused();
    }

    ImSlab m_slab{kMapNodeShape};  // outlives m_tree, whose nodes it holds
    Tree m_tree{typename Tree::key_compare(), typename Tree::allocator_type(&m_slab)};
    unsigned long m_changes = 0;  // inserts, erases and clears so far (walks watch it)
};

// The iterator class: owner is the map walked (one reference), cursor its current entry.
template <class K, class Map, class Iter>
class ImMapIterBase : public IImIter {
public:
    using Cursor = typename ImMapTree<K>::iterator;

    ImMapIterBase() = default;
    ImMapIterBase(const ImMapIterBase&) = delete;
    ImMapIterBase& operator=(const ImMapIterBase&) = delete;

    // The first argument is the owner; the cursor starts on its first entry.
    int _Init(IImFetch& args) override {
        m_owner = args.Fetch(0);
        if (m_owner.IsNull())
            return 0;
        m_map = m_owner.GetInterface();
        m_cursor = m_map->Entries().begin();
        return 1;
    }

    CImObj GetOwner() override { return m_owner; }
    CImObj GetKey() override { return AtEntry() ? K::KeyHandle(m_cursor->first) : K::EndKey(); }
    CImObj GetValue() override { return AtEntry() ? m_cursor->second : CImObj(); }
    void Next() override {
        if (AtEntry())
            ++m_cursor;
    }
    int IsEnd() override { return AtEntry() ? 0 : 1; }

    CImObj _CopyObj(int) override {
        if (_IsNull())
            return CImObj();
        mkparamobj args(m_owner);
        CImObj copy = ImObj_NewObject<Iter>(args);
        CImObT<Iter> typed(copy);
        if (typed.IsNotNull() && Valid())
            Base(typed)->m_cursor = m_cursor;
        return copy;
    }
    CImObj _MoveObj(CImObj&) override {
        CImObj copy = _CopyObj(0);
        if (Valid())
            m_cursor = m_map->Entries().end();
        return copy;
    }
    int _IsDataEqual(CImObj other) override {
        CImObT<Iter> typed(other);
        if (typed.IsNull())
            return 0;
        ImMapIterBase* it = Base(typed);
        if (!m_owner.IsEqual(it->m_owner))
            return 0;
        return Valid() && it->Valid() && m_cursor == it->m_cursor ? 1 : 0;
    }

    // Whether this iterator walks map.
    bool IsOn(IImObj* map) { return Valid() && static_cast<IImObj*>(m_owner) == map; }
    Cursor GetCursor() const { return m_cursor; }

protected:
    ~ImMapIterBase() = default;

private:
    static ImMapIterBase* Base(CImObT<Iter>& it) { return it.GetInterface(); }
    // The owner is tested through its object directly: m_owner keeps it alive.
    bool Valid() { return m_map && !_IsNull() && !m_map->_IsNull(); }
    bool AtEntry() { return Valid() && m_cursor != m_map->Entries().end(); }

    CImObT<Map> m_owner;
    Map* m_map = nullptr;  // the owner's object, borrowed from m_owner; null until bound
    Cursor m_cursor{};
};
