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
#include "imobj/imwalk.h"
#include "imos/imos_mem.h"

#include <climits>
#include <map>
#include <new>
#include <tuple>
#include <utility>

// Node storage from the tracked allocator; a refused block throws std::bad_alloc.
template <class T>
class ImNodeAllocator {
public:
    using value_type = T;
    ImNodeAllocator() = default;
    template <class U>
    ImNodeAllocator(const ImNodeAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > UINT32_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = IM_AllocMemory(static_cast<unsigned>(n * sizeof(T)), nullptr, 0, 0);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { IM_FreeMemory(p); }

    template <class U>
    bool operator==(const ImNodeAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const ImNodeAllocator<U>&) const {
        return false;
    }
};

template <class K>
using ImMapTree = std::map<typename K::Stored, CImObj, typename K::Less,
                           ImNodeAllocator<std::pair<const typename K::Stored, CImObj>>>;

// The map class: Map is the concrete class deriving from this one, Iter its iterator class.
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
        auto node = m_tree.extract(at);  // key and value are released when node goes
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
    void _UninitSubObj() override {
        Tree gone;
        gone.swap(m_tree);
        for (auto& entry : gone) {
            ImObj_DepthGuard depth("UninitSubObj");
            if (!depth.Exceeded())
                entry.second.UninitSubObj();
            entry.second.Uninit();
        }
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
                                        char name[64];
                                        for (auto& entry : m_tree)
                                            print(K::ChildName(entry.first, name), entry.second);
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
        Tree& target = CImObT<Map>(copy)->Entries();
        for (auto& entry : m_tree) {
            CImObj value = entry.second.Copy(deep);
            if (!value.IsNull())
                Append(target, K::CopyKey(entry.first, deep), std::move(value));
        }
        return copy;
    }

    // As the copy, with keys and values moved through memo; the copy is entered in memo first.
    CImObj _MoveObj(CImObj& memo) override {
        if (_IsNull())
            return CImObj();
        ImObj_DepthGuard depth("Move");
        CImObj copy;
        if (depth.Exceeded() || !NewSameKind(copy))
            return CImObj();
        ImObj_MoveMemoEnter(memo, this, copy);
        Tree& target = CImObT<Map>(copy)->Entries();
        for (auto& entry : m_tree) {
            CImObj value = entry.second.Move(memo);
            if (!value.IsNull())
                Append(target, K::MoveKey(entry.first, memo), std::move(value));
        }
        return copy;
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
        CImObT<IImIter> it = map->NewIter();
        for (auto& entry : m_tree) {
            if (it->IsEnd() || !K::KeysEqual(entry.first, it->GetKey()))
                return 0;
            CImObj value = it->GetValue();
            it->Next();
            if (!entry.second.IsDataEqual(value))
                return 0;
        }
        return 1;
    }

protected:
    ~ImMapBase() = default;

private:
    int Count() const {
        return m_tree.size() > INT_MAX ? INT_MAX : static_cast<int>(m_tree.size());
    }

    bool NewSameKind(CImObj& copy) {
        copy = K::NewMap();
        return CImObT<Map>(copy).IsNotNull();
    }

    // Creates the entry for k or assigns the existing one; the old value goes last.
    void Store(const typename K::Lookup& k, CImObj&& value) {
        auto it = m_tree.lower_bound(k);
        if (it != m_tree.end() && !m_tree.key_comp()(k, it->first)) {
            CImObj old(std::move(it->second));
            it->second = std::move(value);
            return;
        }
        m_tree.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(k),
                            std::forward_as_tuple(std::move(value)));
    }

    // Stores an entry of a copy being built in key order (the hint makes it constant time).
    static void Append(Tree& target, CImObj key, CImObj&& value) {
        typename K::Lookup k;
        if (!K::ToLookup(key, k))
            return;
        if (target.empty() || target.key_comp()(std::prev(target.end())->first, k)) {
            target.emplace_hint(target.end(), std::piecewise_construct, std::forward_as_tuple(k),
                                std::forward_as_tuple(std::move(value)));
            return;
        }
        auto it = target.lower_bound(k);
        if (it != target.end() && !target.key_comp()(k, it->first)) {
            CImObj old(std::move(it->second));
            it->second = std::move(value);
            return;
        }
        target.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(k),
                            std::forward_as_tuple(std::move(value)));
    }

    CImObj Erase(CImObj& key) {
        typename K::Lookup k;
        if (!K::ToLookup(key, k))
            return CImObj();
        auto it = m_tree.find(k);
        if (it == m_tree.end())
            return CImObj();
        auto node = m_tree.extract(it);
        return std::move(node.mapped());
    }

    void ReleaseEntries() {
        Tree gone;
        gone.swap(m_tree);
    }

    Tree m_tree;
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
