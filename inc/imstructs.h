// Text views, text holders and the node list.
//
// IMPTR<T> is a non-owning view {data, len}: it owns nothing, need not be terminated, and is
// empty when data is null or len <= 0. It stays valid only while the text it points at lives.
// Element access is bounds-safe: reading outside [0, len) gives 0, writing there is skipped.
//
// IMSTR<T> owns its block (from the tracked allocator) and keeps it zero-terminated:
// data[len] == 0 after every operation that fills it; an empty holder is {null, 0}.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_mem.h"

#include <cstring>

template <class T>
struct IMPTR {
    T* m_data = nullptr;
    int m_len = 0;

    constexpr IMPTR() = default;
    constexpr IMPTR(T* data, int len) : m_data(data), m_len(len) {}

    int IsEmpty() const { return m_data == nullptr || m_len <= 0; }
    int GetLength() const { return IsEmpty() ? 0 : m_len; }
    T* GetPtr() const { return m_data; }

    // Bounds-safe element read: 0 outside the view.
    T operator[](int i) const { return (m_data && i >= 0 && i < m_len) ? m_data[i] : T(0); }
    // Bounds-safe element write: skipped outside the view.
    void SetAt(int i, T c) {
        if (m_data && i >= 0 && i < m_len)
            m_data[i] = c;
    }

    // Sub-view of count elements from start (count -1: to the end); {null, 0} when out of range.
    IMPTR Mid(int start, int count = -1) const {
        if (IsEmpty() || start < 0 || start > m_len)
            return IMPTR();
        if (count == -1)
            count = m_len - start;
        if (count < 0 || count > m_len - start)
            return IMPTR();
        return IMPTR(m_data + start, count);
    }
    // Sub-view from first to last (inclusive) inside this view; null ends mean the view's ends.
    IMPTR Sub(const T* first, const T* last) const {
        if (IsEmpty())
            return IMPTR();
        const T* begin = m_data;
        const T* back = m_data + m_len - 1;
        if (!first)
            first = begin;
        if (!last)
            last = back;
        if (first < begin || first > back || last < begin || last > back || last < first)
            return IMPTR();
        return IMPTR(const_cast<T*>(first), static_cast<int>(last - first) + 1);
    }
};

// Owning, zero-terminated text holder. Not copyable by accident: copies are explicit (Assign).
template <class T>
struct IMSTR : IMPTR<T> {
    using IMPTR<T>::m_data;
    using IMPTR<T>::m_len;

    IMSTR() = default;
    IMSTR(const IMSTR& other) : IMPTR<T>() { Assign(other); }
    IMSTR& operator=(const IMSTR& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }
    ~IMSTR() { Free(); }

    // Frees the old block; for n > 0 allocates n + 1 elements, terminated at [n]. 1 on success.
    int Alloc(int n) {
        Free();
        if (n <= 0 || static_cast<size_t>(n) >= (UINT32_MAX / sizeof(T)))
            return 0;
        T* block = static_cast<T*>(IM_AllocMemory(static_cast<unsigned>((static_cast<size_t>(n) + 1) * sizeof(T)), nullptr, 0, 0));
        if (!block)
            return 0;
        block[n] = T(0);
        m_data = block;
        m_len = n;
        return 1;
    }
    void Free() {
        if (m_data)
            IM_FreeMemory(m_data);
        m_data = nullptr;
        m_len = 0;
    }
    // A fresh copy of the view's len elements, terminated. An empty view leaves the holder empty.
    int Assign(IMPTR<T> src) {
        if (src.IsEmpty()) {
            Free();
            return 0;
        }
        IMSTR copy;
        if (!copy.Alloc(src.m_len))
            return 0;
        std::memcpy(copy.m_data, src.m_data, static_cast<size_t>(src.m_len) * sizeof(T));
        Swap(copy);
        return 1;
    }
    // Hands the block to the caller, leaving the holder empty.
    T* Detach() {
        T* block = m_data;
        m_data = nullptr;
        m_len = 0;
        return block;
    }
    void Swap(IMSTR& other) {
        T* d = m_data;
        int n = m_len;
        m_data = other.m_data;
        m_len = other.m_len;
        other.m_data = d;
        other.m_len = n;
    }
};

#include "imlist.h"
