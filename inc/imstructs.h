// Text views, text holders and the node list.
//
// IMPTR<T> (T = char or wchar_t) is a non-owning view {m_data, m_len}, m_len counting elements:
// - It owns nothing and stays valid only while the text it points at lives. A view taken from an
//   IMSTR dies with the holder's block: any operation that refills the holder (Alloc, Assign,
//   Append, Free, destruction) leaves earlier views dangling.
// - It need not be zero-terminated, and it may hold embedded 0 elements. Most text functions stop
//   at the first 0 element inside m_len; none reads past m_len.
// - It is empty when m_data is null or m_len <= 0; every function treats both alike.
// - Element access is bounds-safe: an index outside [0, m_len), or a null m_data, reads the shared
//   static zero element, and a write there is skipped. The zero element is never written.
// - Constructing a view from a C string does not make the text writable: the few functions that
//   write through a view (SetAt, IMOS_ToLower/ToUpper, the byte IMOS_Replace, IMOS_TrimFloat) must
//   be given writable text.
//
// IMSTR<T> owns its block, a plain block of the tracked allocator:
// - It is {null, 0} or a block of m_len + 1 elements with m_data[m_len] == 0 after every
//   operation that fills it. The elements before the terminator may include 0 elements.
// - Copies are deep (Assign); moves and Swap hand the block over. Detach gives the block to the
//   caller, who frees it with IM_FreeMemory.
// - Filling operations build the new block before they release the old one, so the source may be
//   a view into the holder itself.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_mem.h"

#include <climits>
#include <cstring>

template <class T>
// A view of m_len elements at m_data (see above); borrowed, never owning.
struct IMPTR {
    // The first element; null for no text. Not owned by a view.
    T* m_data = nullptr;
    // The number of elements viewed.
    int m_len = 0;

    // What every out-of-range element access reads.
    static constexpr T s_zero = T(0);

    constexpr IMPTR() = default;
    // A view of len elements at data.
    constexpr IMPTR(T* data, int len) : m_data(data), m_len(len) {}
    // A view of a C string, counted to its 0 element; null gives {null, 0}.
    explicit IMPTR(const T* text) : m_data(const_cast<T*>(text)), m_len(0) {
        if (text)
            while (text[m_len] != T(0) && m_len < INT_MAX)
                ++m_len;
    }

    // | m_len <= 0 ? 1 : 0; }|1 when the view has no data or no elements, else 0.
    int IsEmpty() const { return m_data == nullptr || m_len <= 0 ? 1 : 0; }
    // m_len, or 0 when the view is empty.
    int GetLength() const { return IsEmpty() ? 0 : m_len; }
    // m_data.
    T* GetPtr() const { return m_data; }

    // The element at i, or the shared zero element when i is outside the view.
    const T& operator[](int i) const {
        return (m_data != nullptr && i >= 0 && i < m_len) ? m_data[i] : s_zero;
    }
    // Writes c at i; skipped when i is outside the view.
    void SetAt(int i, T c) {
        if (m_data != nullptr && i >= 0 && i < m_len)
            m_data[i] = c;
    }

    // count elements from start; count -1 means to the end. {null, 0} unless the view is not
    // empty, start >= 0, count >= 0 and start + count <= m_len. Mid(m_len) is the empty view
    // just past the last element.
    IMPTR Mid(int start, int count = -1) const {
        if (IsEmpty() || start < 0 || start > m_len)
            return IMPTR();
        if (count == -1)
            count = m_len - start;
        if (count < 0 || count > m_len - start)  // no overflow: start <= m_len
            return IMPTR();
        return IMPTR(m_data + start, count);
    }
    // The elements from first to last, both inclusive and both inside this view; a null first
    // means the first element, a null last the last one. {null, 0} otherwise.
    IMPTR Sub(const T* first, const T* last) const {
        if (IsEmpty())
            return IMPTR();
        // Compare addresses as integers: the pointers need not point into this view.
        const uintptr_t begin = reinterpret_cast<uintptr_t>(m_data);
        const uintptr_t back = begin + (static_cast<uintptr_t>(m_len) - 1) * sizeof(T);
        const uintptr_t f = first ? reinterpret_cast<uintptr_t>(first) : begin;
        const uintptr_t l = last ? reinterpret_cast<uintptr_t>(last) : back;
        if (f < begin || f > back || l < f || l > back || (f - begin) % sizeof(T) != 0 ||
            (l - f) % sizeof(T) != 0)
            return IMPTR();
        const size_t offset = (f - begin) / sizeof(T);
        return IMPTR(m_data + offset, static_cast<int>((l - f) / sizeof(T)) + 1);
    }
};

// Owning, zero-terminated text holder.
template <class T>
struct IMSTR : IMPTR<T> {
    using IMPTR<T>::m_data;
    using IMPTR<T>::m_len;

    IMSTR() = default;
    // A fresh copy of other's text ({null, 0} when other is empty or the copy cannot be made).
    IMSTR(const IMSTR& other) : IMPTR<T>() { Assign(other); }
    // Takes other's block over; other is left {null, 0}.
    IMSTR(IMSTR&& other) noexcept : IMPTR<T>() { Swap(other); }
    // Assign(other): a fresh copy, the old block released.
    IMSTR& operator=(const IMSTR& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }
    // Frees the old block and takes other's over; other is left {null, 0}.
    IMSTR& operator=(IMSTR&& other) noexcept {
        if (this != &other) {
            Free();
            Swap(other);
        }
        return *this;
    }
    ~IMSTR() { Free(); }

    // Frees the old block; for n > 0 allocates n + 1 elements, writes 0 at [n] and sets m_len = n.
    // The other elements are not cleared. 1 on success; 0 (holder {null, 0}) for n <= 0, a size
    // that does not fit the allocator's 32-bit size, or a failed allocation.
    int Alloc(int n) {
        Free();
        // (n + 1) * sizeof(T) <= UINT32_MAX exactly when n < UINT32_MAX / sizeof(T).
        if (n <= 0 || static_cast<size_t>(n) >= UINT32_MAX / sizeof(T))
            return 0;
        T* block = static_cast<T*>(IM_AllocMemory(
            static_cast<unsigned>((static_cast<size_t>(n) + 1) * sizeof(T)), nullptr, 0, 0));
        if (!block)
            return 0;
        block[n] = T(0);
        m_data = block;
        m_len = n;
        return 1;
    }
    // Releases the block; the holder becomes {null, 0}.
    void Free() {
        if (m_data)
            IM_FreeMemory(m_data);
        m_data = nullptr;
        m_len = 0;
    }
    // A fresh copy of all of src's elements, terminated. 1 on success; an empty src or a failed
    // allocation leaves the holder {null, 0} and gives 0. src may view this holder's own block.
    int Assign(IMPTR<T> src) {
        IMSTR copy;
        if (!src.IsEmpty() && copy.Alloc(src.m_len))
            std::memcpy(copy.m_data, src.m_data, static_cast<size_t>(src.m_len) * sizeof(T));
        Swap(copy);
        return m_data ? 1 : 0;
    }
    // Replaces the text with the current text followed by tail's, each taken up to its first 0
    // element. An empty tail leaves the holder as it is. 1 on success; on a failed allocation (or
    // a result longer than an int can count) the holder keeps its old text and 0 is returned.
    // tail may view this holder's own block.
    int Append(IMPTR<T> tail) {
        if (tail.IsEmpty())
            return 1;
        const int head = TextLength(*this);
        const int more = TextLength(tail);
        if (head > INT_MAX - more)
            return 0;
        IMSTR joined;
        if (head + more > 0) {
            if (!joined.Alloc(head + more))
                return 0;
            if (head > 0)
                std::memcpy(joined.m_data, m_data, static_cast<size_t>(head) * sizeof(T));
            if (more > 0)
                std::memcpy(joined.m_data + head, tail.m_data,
                            static_cast<size_t>(more) * sizeof(T));
        }
        Swap(joined);
        return 1;
    }
    // Hands the block to the caller (free it with IM_FreeMemory), leaving the holder {null, 0}.
    T* Detach() {
        T* block = m_data;
        m_data = nullptr;
        m_len = 0;
        return block;
    }
    // Exchanges the blocks of the two holders.
    void Swap(IMSTR& other) {
        T* d = m_data;
        int n = m_len;
        m_data = other.m_data;
        m_len = other.m_len;
        other.m_data = d;
        other.m_len = n;
    }

private:
    // Elements of v before its first 0 element.
    static int TextLength(IMPTR<T> v) {
        int n = 0;
        const int len = v.GetLength();
        while (n < len && v.m_data[n] != T(0))
            ++n;
        return n;
    }
};

#include "imlist.h"
