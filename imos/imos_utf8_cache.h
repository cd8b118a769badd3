// The interning caches behind IMOS_MakeUtf8 (library only).
//
// One instance lives in the load-time state (ImOs_Utf8Caches, imos/imosload.h), from load to
// unload. It holds two caches, each guarded by its own lock for a whole lookup-and-insert:
// - narrow: a set of 8-bit texts, ordered byte-wise (unsigned);
// - wide: a map from a wide text, ordered by its unsigned code units, to its UTF-8 form.
// Every text is a plain block of the tracked allocator, zero-terminated, owned by the cache and
// freed only by the destructor, so views into it stay valid until unload. The set and map nodes
// come from the library's operator new. No std::string here: its out-of-line members would mix
// the host's allocator with the library's.
#pragma once

#include "imos/imos_sync.h"
#include "imstructs.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

// A text that the cache owns (or, as a probe, one it only looks at): len elements at data, with
// no 0 element among them.
template <class T>
struct ImCachedText {
    const T* data;
    int len;
};

// Lexicographic order of the unsigned element values; a prefix sorts first.
struct ImCachedTextLess {
    bool operator()(const ImCachedText<char>& a, const ImCachedText<char>& b) const {
        const size_t n = static_cast<size_t>(a.len < b.len ? a.len : b.len);
        const int r = n ? std::memcmp(a.data, b.data, n) : 0;  // memcmp compares unsigned bytes
        return r != 0 ? r < 0 : a.len < b.len;
    }
    bool operator()(const ImCachedText<wchar_t>& a, const ImCachedText<wchar_t>& b) const {
        using Unit = std::make_unsigned_t<wchar_t>;
        const int n = a.len < b.len ? a.len : b.len;
        for (int i = 0; i < n; ++i) {
            const Unit ua = static_cast<Unit>(a.data[i]);
            const Unit ub = static_cast<Unit>(b.data[i]);
            if (ua != ub)
                return ua < ub;
        }
        return a.len < b.len;
    }
};

class ImUtf8Caches {
public:
    ImUtf8Caches();
    // Frees every stored text.
    ~ImUtf8Caches();
    ImUtf8Caches(const ImUtf8Caches&) = delete;
    ImUtf8Caches& operator=(const ImUtf8Caches&) = delete;

    // The stored copy of text (len > 0 elements, no 0 among them), stored first when absent.
    // A copy that cannot be allocated gives the static empty view and stores nothing; a node
    // that cannot be allocated throws std::bad_alloc, with the lock released and the cache as it
    // was.
    IMPTR<char> InternNarrow(const char* text, int len);
    // The stored UTF-8 form of text (len > 0 units, no 0 among them), converted and stored first
    // when absent. Failures as for InternNarrow.
    IMPTR<char> InternWide(const wchar_t* text, int len);

private:
    CImCS m_narrowLock;
    std::set<ImCachedText<char>, ImCachedTextLess> m_narrow;
    CImCS m_wideLock;
    std::map<ImCachedText<wchar_t>, ImCachedText<char>, ImCachedTextLess> m_wide;
};
