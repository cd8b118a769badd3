// Shared pieces of the fuzz targets: reading structured input, exactly sized input blocks, the
// model's UTF-8 step and ASCII folding, pattern lists, and the check that stops the run.
#pragma once

#include "imstructs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzz {

// Cuts fuzz input into texts. Every text is an exactly sized heap copy (without terminator), so
// a read past a view's length is caught by the address sanitizer.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    unsigned Byte() { return m_p < m_end ? *m_p++ : 0u; }
    IMPTR<char> Text(unsigned maxLen) { return Copy(Byte() % (maxLen + 1)); }
    IMPTR<char> Rest() { return Copy(static_cast<size_t>(m_end - m_p)); }

private:
    IMPTR<char> Copy(size_t n) {
        n = std::min(n, static_cast<size_t>(m_end - m_p));
        m_keep.emplace_back(new char[n]);
        char* block = m_keep.back().get();
        if (n > 0)
            std::memcpy(block, m_p, n);
        m_p += n;
        return IMPTR<char>(block, static_cast<int>(n));
    }
    const uint8_t* m_p;
    const uint8_t* m_end;
    std::vector<std::unique_ptr<char[]>> m_keep;
};

// Stops the run (a finding) when a property does not hold.
inline void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Length of the UTF-8 character at text by the library's step rule, as an independent model.
inline int Step(const char* text, int rest) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned b = p[0];
    const int n = b < 0xC0   ? 1
                  : b < 0xE0 ? 2
                  : b < 0xF0 ? 3
                  : b < 0xF8 ? 4
                  : b < 0xFC ? 5
                  : b < 0xFE ? 6
                             : 1;
    if (n == 1 || n > rest)
        return 1;
    for (int k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 1;
    return n;
}

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first size / sizeof(T) elements of the fuzz input (a trailing partial element is dropped)
// in an exactly sized heap block without terminator, so that a read past len is caught.
template <class T>
class Block {
public:
    Block(const uint8_t* data, size_t size) : m_count(size / sizeof(T)), m_data(new T[m_count]) {
        if (m_count > 0)
            std::memcpy(m_data.get(), data, m_count * sizeof(T));
    }
    T* Data() const { return m_data.get(); }
    size_t Count() const { return m_count; }
    IMPTR<T> View() const { return IMPTR<T>(m_data.get(), static_cast<int>(m_count)); }
    // Elements before the first 0.
    size_t TextLength() const {
        size_t n = 0;
        while (n < m_count && m_data[n] != T(0))
            ++n;
        return n;
    }

private:
    size_t m_count;
    std::unique_ptr<T[]> m_data;
};

// The entries of a pattern list before its end mark (the first empty entry).
inline std::vector<IMPTR<char>> Listed(const std::vector<IMPTR<char>>& entries) {
    std::vector<IMPTR<char>> out;
    for (const IMPTR<char>& e : entries) {
        if (e.IsEmpty())
            break;
        out.push_back(e);
    }
    return out;
}

}  // namespace fuzz
