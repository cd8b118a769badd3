// The deep-move memo's hash table and its iterator.
#include "imobj/immemo.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imslab.h"
#include "imos/imos_mem.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kFirstCapacity = 16;

// Keys that fit 32 bits come back unsigned, wider ones as parameters (as the integer map's do).
CImObj KeyHandle(uintptr_t id) {
    return id <= UINT32_MAX ? CImObj(static_cast<unsigned>(id)) : CImObj(reinterpret_cast<void*>(id));
}

// A walk over a sorted copy of the memo's keys (an allocator block), taken when it is made.
class MemoIter : public IImIter {
public:
    IMOBJ_DECLARE_CLASS(MemoIter, IImIter, IMOBJ_NS_OBJLIB)

    MemoIter() = default;
    MemoIter(const MemoIter&) = delete;
    MemoIter& operator=(const MemoIter&) = delete;
    ~MemoIter() { IM_FreeMemory(m_keys); }

    // The first argument is the memo. A copy of its keys that cannot be made refuses the
    // iterator.
    int _Init(IImFetch& args) override {
        m_owner = args.Fetch(0);
        m_memo = ImObj_AsMoveMemo(m_owner);
        if (!m_memo)
            return 0;
        const size_t n = m_memo->Size();
        if (n > 0) {
            if (n > UINT32_MAX / sizeof(uintptr_t))
                return 0;
            m_keys = static_cast<uintptr_t*>(
                IM_AllocMemory(static_cast<unsigned>(n * sizeof(uintptr_t)), nullptr, 0, 0));
            if (!m_keys)
                return 0;
            m_memo->ForEach([&](uintptr_t id, const CImObj&) { m_keys[m_count++] = id; });
            std::sort(m_keys, m_keys + m_count);
        }
        SkipGone();
        return 1;
    }

    CImObj GetOwner() override { return m_owner; }
    CImObj GetKey() override { return AtEntry() ? KeyHandle(m_keys[m_at]) : CImObj(0); }
    CImObj GetValue() override {
        const CImObj* value = AtEntry() ? m_memo->Find(m_keys[m_at]) : nullptr;
        return value ? *value : CImObj();
    }
    void Next() override {
        if (AtEntry()) {
            ++m_at;
            SkipGone();
        }
    }
    int IsEnd() override { return AtEntry() ? 0 : 1; }

private:
    bool AtEntry() { return !_IsNull() && !m_memo->_IsNull() && m_at < m_count; }
    void SkipGone() {
        while (m_at < m_count && !m_memo->Find(m_keys[m_at]))
            ++m_at;
    }

    CImObj m_owner;  // keeps the memo alive
    ImObj_MoveMemo* m_memo = nullptr;
    uintptr_t* m_keys = nullptr;
    size_t m_count = 0;
    size_t m_at = 0;
};

// Exchanges two handles as bytes: a handle holds no address of its own, so its bytes move as
// they are, with no count taken or dropped.
void SwapBytes(CImObj& a, CImObj& b) {
    alignas(CImObj) unsigned char held[sizeof(CImObj)];
    std::memcpy(held, static_cast<void*>(&a), sizeof(CImObj));
    std::memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof(CImObj));
    std::memcpy(static_cast<void*>(&b), held, sizeof(CImObj));
}

}  // namespace

// Fibonacci hashing: object ids are aligned addresses, whose low bits carry little.
size_t ImObj_MoveMemo::Home(uintptr_t id) const {
    const uint64_t mixed = static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 32) & (m_capacity - 1);
}

size_t ImObj_MoveMemo::Seek(uintptr_t id) const {
    size_t i = Home(id);
    while (m_slots[i].used && m_slots[i].key != id)
        i = (i + 1) & (m_capacity - 1);
    return i;
}

const CImObj* ImObj_MoveMemo::Find(uintptr_t id) const {
    if (m_count == 0)
        return nullptr;
    const Slot& slot = m_slots[Seek(id)];
    return slot.used ? &slot.value : nullptr;
}

// Doubles the table (the first one has kFirstCapacity slots) and moves every entry over.
void ImObj_MoveMemo::Grow() {
    const size_t capacity = m_capacity ? m_capacity * 2 : kFirstCapacity;
    if (capacity > UINT32_MAX / sizeof(Slot))
        throw std::bad_alloc();
    auto* slots = static_cast<Slot*>(
        IM_AllocMemory(static_cast<unsigned>(capacity * sizeof(Slot)), nullptr, 0, 0));
    if (!slots)
        throw std::bad_alloc();
    for (size_t i = 0; i < capacity; ++i)
        ::new (static_cast<void*>(slots + i)) Slot{0, CImObj(), false};
    Slot* old = m_slots;
    const size_t oldCapacity = m_capacity;
    m_slots = slots;
    m_capacity = capacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].used) {
            Slot& to = m_slots[Seek(old[i].key)];
            to.key = old[i].key;
            SwapBytes(to.value, old[i].value);
            to.used = true;
        }
        old[i].~Slot();  // null now
    }
    IM_FreeMemory(old);
}

// A new entry counts as one request of the allocator, as an entry of the integer map does, so
// failure injection meets the memo's inserts where it met them before.
void ImObj_MoveMemo::Enter(uintptr_t id, CImObj value) {
    if ((m_count + 1) * 10 > m_capacity * 7)
        Grow();
    Slot& slot = m_slots[Seek(id)];
    if (!slot.used) {
        if (!ImSlab::AdmitRequest())
            throw std::bad_alloc();
        slot.key = id;
        slot.used = true;
        ++m_count;
    }
    std::swap(slot.value, value);  // the old value goes with value, last
}

// Closes the gap left at gap: later entries of the same run move back to where a probe from
// their home slot still finds them.
void ImObj_MoveMemo::ShiftBack(size_t gap) {
    const size_t mask = m_capacity - 1;
    for (size_t i = (gap + 1) & mask; m_slots[i].used; i = (i + 1) & mask) {
        const size_t home = Home(m_slots[i].key);
        // Whether home lies cyclically in (gap, i]: then the entry stays.
        const bool stays = gap <= i ? (gap < home && home <= i) : (gap < home || home <= i);
        if (stays)
            continue;
        m_slots[gap].key = m_slots[i].key;
        SwapBytes(m_slots[gap].value, m_slots[i].value);  // the gap's value is null
        m_slots[gap].used = true;
        m_slots[i].used = false;
        gap = i;
    }
}

CImObj ImObj_MoveMemo::Take(uintptr_t id) {
    if (m_count == 0)
        return CImObj();
    const size_t at = Seek(id);
    if (!m_slots[at].used)
        return CImObj();
    CImObj value = std::move(m_slots[at].value);
    m_slots[at].used = false;
    --m_count;
    ShiftBack(at);
    return value;
}

void ImObj_MoveMemo::FreeSlots(Slot* slots) { IM_FreeMemory(slots); }

int ImObj_MoveMemo::GetCount() {
    if (_IsNull())
        return -1;
    return m_count > INT_MAX ? INT_MAX : static_cast<int>(m_count);
}

CImObj ImObj_MoveMemo::Get(CImObj key) {
    const CImObj* value = _IsNull() ? nullptr : Find(key.GetULong());
    return value ? *value : CImObj();
}

void ImObj_MoveMemo::Set(CImObj key, CImObj value) {
    if (_IsNull())
        return;
    if (value.IsNull())
        Take(key.GetULong());
    else
        Enter(key.GetULong(), std::move(value));
}

CImObj ImObj_MoveMemo::Remove(CImObj key) { return _IsNull() ? CImObj() : Take(key.GetULong()); }

CImObT<IImIter> ImObj_MoveMemo::NewIter() {
    if (_IsNull())
        return CImObT<IImIter>();
    mkparamobj args(_ThisObj());
    return CImObT<IImIter>(ImObj_NewObject<MemoIter>(args));
}

void ImObj_MoveMemo::_Uninit() {
    ReleaseAll();
    IImMap::_Uninit();
}

CImObj ImObj_MoveMemo::_CopyObj(int deep) {
    if (_IsNull())
        return CImObj();
    CImObj copy = ImObj_CoreLib().NewIMap();
    CImObT<IImMap> map(copy);
    if (map.IsNull())
        return CImObj();
    ForEach([&](uintptr_t id, const CImObj& value) {
        CImObj made = CImObj(value).Copy(deep);
        if (!made.IsNull())
            map->Set(KeyHandle(id), made);
    });
    return copy;
}

ImObj_MoveMemo* ImObj_AsMoveMemo(CImObj& memo) {
    if (memo.GetType() != IMOBJ_OBJ)
        return nullptr;
    CImObT<ImObj_MoveMemo> typed(memo);
    return typed.IsNull() ? nullptr : typed.GetInterface();
}

CImObj ImObj_NewMoveMemo() { return ImObj_NewObject<ImObj_MoveMemo>(ImObj_GetNulFetch()); }
