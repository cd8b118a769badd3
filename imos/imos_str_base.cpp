// C-string helpers, the exported empty view and the text functions over IMPTR<char> views.
#include "imos/imos_str.h"

#include "imos/imleak.h"
#include "imos/imthread.h"
#include "imos/imlog_i.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The source text of this unit's internal-check reports.
const char kSource[] = "imos/imos_str_base";
const char kEmptyText[1] = {0};
// What the split flags trim with: carriage return, line feed, tab, space.
const IMPTR<char> kBlanks(const_cast<char*>("\r\n\t "), 4);

using Byte = unsigned char;

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0 or 1 for two bytes taken as signed 8-bit values.
int CompareSigned(char a, char b) {
    const signed char sa = static_cast<signed char>(a);
    const signed char sb = static_cast<signed char>(b);
    return sa > sb ? 1 : (sa < sb ? -1 : 0);
}

// Bytes of p[0, len) before the first 0 byte; 0 for null or len <= 0.
int TextLen(const char* p, int len) {
    if (p == nullptr || len <= 0)
        return 0;
    const void* zero = std::memchr(p, 0, static_cast<size_t>(len));
    return zero ? static_cast<int>(static_cast<const char*>(zero) - p) : len;
}
int TextLen(IMPTR<char> v) { return TextLen(v.m_data, v.m_len); }

// 1 when c is among the n bytes at set.
bool InSet(char c, const char* set, int n) {
    for (int i = 0; i < n; ++i)
        if (set[i] == c)
            return true;
    return false;
}

// Length of the UTF-8 character at p, of which remaining > 0 bytes are readable; *multi is set
// to whether it is a valid sequence of two or more bytes.
int Utf8Step(const char* text, int remaining, int* multi) {
    const Byte* p = reinterpret_cast<const Byte*>(text);
    const Byte lead = p[0];
    int n = 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF7)
        n = 4;
    else if (lead >= 0xF8 && lead <= 0xFB)
        n = 5;
    else if (lead == 0xFC || lead == 0xFD)
        n = 6;
    *multi = 0;
    if (n == 1 || n > remaining)
        return 1;
    for (int k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 1;
    *multi = 1;
    return n;
}
int Utf8Step(const char* text, int remaining) {
    int multi;
    return Utf8Step(text, remaining, &multi);
}

// The first index below n at which a and b differ or a holds a 0 byte; n when there is none.
// Eight bytes at a time while they are equal and free of 0 bytes.
int FirstStop(const char* a, const char* b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const bool hasZero = ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
        if (x != y || hasZero)
            break;
    }
    while (i < n && a[i] == b[i] && a[i] != 0)
        ++i;
    return i;
}

// The three-way comparison of IMOS_Strcmp / IMOS_Stricmp.
int CompareViews(IMPTR<char> a, IMPTR<char> b, bool fold) {
    if (a.IsEmpty())
        return b.IsEmpty() ? 0 : -1;
    if (b.IsEmpty())
        return 1;
    auto at = [fold](IMPTR<char> v, int i) { return fold ? Fold(v[i]) : v[i]; };
    const int la = a.m_len;
    const int lb = b.m_len;
    int i = fold ? 0 : FirstStop(a.m_data, b.m_data, (la < lb ? la : lb) - 1);
    while (i < la - 1 && i < lb - 1) {
        const char ca = at(a, i);
        const char cb = at(b, i);
        if (ca == 0 || cb == 0 || ca != cb)
            break;
        ++i;
    }
    const int r = CompareSigned(at(a, i), at(b, i));
    if (r != 0)
        return r;
    // The bytes after i; one outside its view reads as 0 (i + 1 cannot overflow: i < len - 1).
    return CompareSigned(at(a, i + 1), at(b, i + 1));
}

// The walk of IMOS_CompareX: the number of leading bytes of s and e that compare equal, stopping
// at either view's end, a 0 byte on either side, or (mode > 0) after mode bytes.
int Walk(IMPTR<char> s, IMPTR<char> e, bool fold, int mode) {
    int limit = s.m_len < e.m_len ? s.m_len : e.m_len;
    if (mode > 0 && mode < limit)
        limit = mode;
    int j = 0;
    while (j < limit) {
        char cs = s.m_data[j];
        char ce = e.m_data[j];
        if (cs == 0 || ce == 0)
            break;
        if (fold) {
            cs = Fold(cs);
            ce = Fold(ce);
        }
        if (cs != ce)
            break;
        ++j;
    }
    return j;
}

// Index of the first entry of list whose text (cut at its first 0 byte) is not empty and starts
// p[0, n); *matched gets the text's length. -1 when none. This is the prefix match of
// IMOS_CompareX mode -2, except that an entry with empty text never matches: it could never
// move a scan forward.
int MatchEntry(const char* p, int n, const IMPTR<char>* list, bool fold, int* matched) {
    for (int i = 0; !list[i].IsEmpty(); ++i) {
        const char* e = list[i].m_data;
        const int le = list[i].m_len;
        int j = 0;
        for (; j < le && e[j] != 0; ++j) {
            if (j >= n)
                break;
            if (fold ? Fold(p[j]) != Fold(e[j]) : p[j] != e[j])
                break;
        }
        if (j > 0 && (j == le || e[j] == 0)) {
            *matched = j;
            return i;
        }
    }
    return -1;
}

int CountEntries(const IMPTR<char>* list) {
    int n = 0;
    if (list)
        while (!list[n].IsEmpty())
            ++n;
    return n;
}

// The node allocator that a fresh piece list gets from IMOS_Split. The first kPooledPieces nodes
// that one split makes are blocks of the object memory pool (tag "Pieces"), so that the short
// splits of keys and paths recycle their nodes through the thread's pool cache instead of the
// heap. Beyond them a split makes plain blocks, as a list without an allocator does: the pool
// keeps only so many blocks per size, and a pool block that it cannot keep is a tracked unit
// whose making and freeing cost far more than a plain block's. A plain block is told from a
// pool block by its tag (the self pointer in front of it); in front of a pool block lies the
// pool's header, whose size and zero word never equal the block's address. Stateless apart from
// the calling thread's budget, constant-initialised, and alive until the very end of the
// process, so it outlives every list that points at it.
class PieceNodes final : public IMList<IMPTR<char>>::ImListAllocCallback {
public:
    using Node = IMList<IMPTR<char>>::Node;
    static constexpr int kPooledPieces = 32;

    constexpr PieceNodes() = default;

    // Gives the calling thread's next split its budget of pool nodes.
    static void StartSplit() { t_pooledLeft = kPooledPieces; }

    Node* AllocNode() override {
        void* block;
        if (t_pooledLeft > 0) {
            --t_pooledLeft;
            block = ImObj_MemAlloc(static_cast<int>(sizeof(Node)), "Pieces");
        } else {
            block = IM_AllocMemory(static_cast<unsigned>(sizeof(Node)), nullptr, 0, 0);
        }
        return block ? ::new (block) Node() : nullptr;
    }
    void FreeNode(Node* node) override {
        if (!node)
            return;
        node->~Node();
        if (ImAlloc_IsBlock(node))
            IM_FreeMemory(node);
        else
            ImObj_MemFree(node);
    }

private:
    static thread_local int t_pooledLeft IMOBJ_TLS_MODEL;
};

thread_local int PieceNodes::t_pooledLeft IMOBJ_TLS_MODEL = 0;

PieceNodes g_pieceNodes;

// Fills a piece list with views. The list's old nodes are overwritten first and only then are
// new ones added, so a list that is split into again and again stops allocating; the nodes
// left over from the old content are removed at the end. A failed node allocation empties the
// list.
class PieceSink {
public:
    explicit PieceSink(IMList<IMPTR<char>>& out) : m_out(out), m_reuse(out.GetHeadPosition()) {}
    void Add(IMPTR<char> v) {
        if (m_failed)
            return;
        if (m_reuse) {
            m_reuse->value = v;  // a position is its node
            m_reuse = m_reuse->next;
            ++m_count;
        } else if (m_out.AddTail(v)) {
            ++m_count;
        } else {
            m_failed = true;
        }
    }
    // The number of views in the list, 0 after a failure.
    int Finish() {
        if (m_failed) {
            m_out.RemoveAll();
            return 0;
        }
        while (m_out.GetCount() > m_count)
            m_out.RemoveTail();
        return m_count;
    }

private:
    IMList<IMPTR<char>>& m_out;
    IMList<IMPTR<char>>::Position m_reuse;  // the next old node to overwrite
    int m_count = 0;
    bool m_failed = false;
};

}  // namespace

// Constant-initialised (constexpr constructor over a constant address): ready before any dynamic
// initialiser of the library runs.
const IMPTR<char> NULLPTRA(const_cast<char*>(kEmptyText), 0);

int IM_RawStrLen(const char* s) {
    int n = 0;
    if (s)
        while (s[n] != 0 && n < INT32_MAX)
            ++n;
    return n;
}

int IM_RawStrLen(const wchar_t* s) {
    int n = 0;
    if (s)
        while (s[n] != 0 && n < INT32_MAX)
            ++n;
    return n;
}

const char* IM_GetNullStr() { return kEmptyText; }

int IM_IsNullStr(const char* p) { return p == nullptr || *p == 0 ? 1 : 0; }

const char* IM_GetSafeStr(const char* p) { return p ? p : kEmptyText; }

// ---- Characters and case --------------------------------------------------------------------

char IMOS_ToLower(char c) { return Fold(c); }

char IMOS_ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void IMOS_ToLower(IMPTR<char>& s) {
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i)
        s.m_data[i] = IMOS_ToLower(s.m_data[i]);
}

void IMOS_ToUpper(IMPTR<char>& s) {
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i)
        s.m_data[i] = IMOS_ToUpper(s.m_data[i]);
}

int IMOS_IsAllLower(IMPTR<char> s) {
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i)
        if (s.m_data[i] >= 'A' && s.m_data[i] <= 'Z')
            return 0;
    return 1;
}

int IMOS_IsAllUpper(IMPTR<char> s) {
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i)
        if (s.m_data[i] >= 'a' && s.m_data[i] <= 'z')
            return 0;
    return 1;
}

int IMOS_IsMatch(char c, IMPTR<char> set) { return InSet(c, set.m_data, TextLen(set)) ? 1 : 0; }

int IMOS_Replace(IMPTR<char>& s, char from, char to) {
    const int n = s.GetLength();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (s.m_data[i] == from) {
            s.m_data[i] = to;
            ++count;
        }
    }
    return count;
}

int IMOS_PtrAToBuf(IMPTR<char> s, char* buf, int size) {
    if (buf == nullptr || size <= 0)
        return 0;
    int n = s.GetLength();
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        std::memmove(buf, s.m_data, static_cast<size_t>(n));  // buf may overlap s
    buf[n] = 0;
    return n;
}

// ---- Comparison -----------------------------------------------------------------------------

int IMOS_Strcmp(IMPTR<char> a, IMPTR<char> b) {
    if (!a.IsEmpty() && !b.IsEmpty() && a.m_data == b.m_data && a.m_len == b.m_len)
        return 0;
    return CompareViews(a, b, false);
}

int IMOS_Stricmp(IMPTR<char> a, IMPTR<char> b) { return CompareViews(a, b, true); }

int IMOS_CompareX(IMPTR<char> s, const IMPTR<char>* list, int noCase, int mode) {
    if (s.IsEmpty())
        return -1;
    if (list == nullptr) {
        IMOS_ReportCheck("pDst == NULL", kSource, 342);
        return -1;
    }
    if (mode == IMOS_CMP_SLEN)
        mode = s.m_len;
    if (mode < IMOS_CMP_PREFIX)
        return -1;  // no such mode: nothing matches
    const bool fold = noCase != 0;
    for (int i = 0; !list[i].IsEmpty(); ++i) {
        if (mode == IMOS_CMP_ANY)
            return i;
        const int j = Walk(s, list[i], fold, mode);
        bool match;
        if (mode > 0)
            match = j == mode;
        else if (mode == IMOS_CMP_SUSED)
            match = s[j] == 0;  // the end of s reads as its terminator
        else
            match = list[i][j] == 0;  // the end of the entry reads as its terminator
        if (match)
            return i;
    }
    return -1;
}

// ---- Search ---------------------------------------------------------------------------------

int IMOS_Find(IMPTR<char> s, char c, int noCase) {
    const int n = s.GetLength();
    if (n == 0)
        return -1;
    if (!noCase) {
        const void* hit = std::memchr(s.m_data, c, static_cast<size_t>(n));
        return hit ? static_cast<int>(static_cast<const char*>(hit) - s.m_data) : -1;
    }
    const char f = Fold(c);
    for (int i = 0; i < n; ++i)
        if (Fold(s.m_data[i]) == f)
            return i;
    return -1;
}

int IMOS_RevFind(IMPTR<char> s, char c, int noCase) {
    const int n = s.GetLength();
    const char f = noCase ? Fold(c) : c;
    for (int i = n - 1; i >= 0; --i)
        if ((noCase ? Fold(s.m_data[i]) : s.m_data[i]) == f)
            return i;
    return -1;
}

int IMOS_FindMatch(IMPTR<char> s, IMPTR<char> set, int inSet) {
    if (s.IsEmpty())
        return -1;
    if (set.IsEmpty())
        return inSet ? -1 : 0;
    const int setLen = TextLen(set);
    const bool wantIn = inSet != 0;
    const int len = s.m_len;
    int pos = 0;
    while (pos < len) {
        const char c = s.m_data[pos];
        if (c == 0 || InSet(c, set.m_data, setLen) == wantIn)
            return pos;
        pos += Utf8Step(s.m_data + pos, len - pos);
    }
    return -1;
}

int IMOS_Find(IMPTR<char> s, const IMPTR<char>* tags, const IMPTR<char>* skips, int noCase,
              int* which) {
    if (which)
        *which = -1;
    if (s.IsEmpty()) {
        IMOS_ReportCheck("src.IsEmpty()", kSource, 831);
        return -1;
    }
    if (tags == nullptr) {
        IMOS_ReportCheck("pTags == NULL", kSource, 836);
        return -1;
    }
    const bool fold = noCase != 0;
    const int len = s.m_len;
    int pos = 0;
    while (pos < len) {
        const char* p = s.m_data + pos;
        const int rest = len - pos;
        int matched = 0;
        if (skips && MatchEntry(p, rest, skips, fold, &matched) >= 0) {
            pos += matched;  // 1 <= matched <= rest
            continue;
        }
        const int k = MatchEntry(p, rest, tags, fold, &matched);
        if (k >= 0) {
            if (which)
                *which = k;
            return pos;
        }
        pos += Utf8Step(p, rest);
    }
    return -1;
}

int IMOS_NextUtf8(const char* p, int len, int* multi) {
    int valid = 0;
    const int n = (p == nullptr || len <= 0) ? 0 : Utf8Step(p, len, &valid);
    if (multi)
        *multi = valid;
    return n;
}

// ---- Editing and cutting --------------------------------------------------------------------

const IMPTR<char> IMOS_Trim(IMPTR<char> s, IMPTR<char> left, IMPTR<char> right) {
    const int n = TextLen(s);
    if (n == 0)
        return IMPTR<char>();
    IMPTR<char> t(s.m_data, n);
    if (!left.IsEmpty()) {
        const int start = IMOS_FindMatch(t, left, 0);  // t holds no 0 byte: -1 or < n
        if (start < 0)
            return IMPTR<char>();
        t = t.Mid(start);
    }
    if (right.IsEmpty())
        return t;
    const int rightLen = TextLen(right);
    for (int e = t.m_len - 1; e >= 0; --e)
        if (!InSet(t.m_data[e], right.m_data, rightLen))
            return t.Mid(0, e + 1);
    return IMPTR<char>();
}

IMPTR<char> IMOS_TrimFloat(IMPTR<char> s) {
    const int n = TextLen(s);
    if (n == 0)
        return s;
    char* p = s.m_data;
    const void* point = std::memchr(p, '.', static_cast<size_t>(n));
    if (!point)
        return s;
    const int dot = static_cast<int>(static_cast<const char*>(point) - p);
    // Only a fraction of plain digits loses zeros: in 1.0e10 or 2.50f the trailing zero is not
    // a fraction digit.
    for (int i = dot + 1; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return s;
    int end = n;
    while (end > dot + 1 && p[end - 1] == '0')
        --end;
    if (end > dot + 1)
        return s.Mid(0, end);
    if (dot > 0)
        return s.Mid(0, dot);
    p[0] = '0';  // ".00": the point itself becomes the 0
    return s.Mid(0, 1);
}

int IMOS_Split(IMList<IMPTR<char>>& out, IMPTR<char> s, const IMPTR<char>* seps, unsigned flags,
               int noCase, int limit) {
    const int len = TextLen(s);
    if (len == 0) {
        out.RemoveAll();
        return 0;
    }
    const char* text = s.m_data;
    const bool fold = noCase != 0;
    if (out.IsEmpty() && !out.GetAllocCallback())
        out.SetAllocCallback(&g_pieceNodes);  // a fresh list: its first nodes come from the pool
    PieceNodes::StartSplit();

    // First bytes of the separators. A byte outside 0x80-0xBF is never inside a valid UTF-8
    // sequence, so when no separator starts with a continuation byte, every occurrence of a first
    // byte lies on a character boundary and the scan may jump from one to the next.
    bool first[256] = {};
    int firstCount = 0;
    char onlyFirst = 0;
    bool jump = true;
    int lead = -1;  // the first entry whose text is not empty
    if (seps) {
        for (int i = 0; !seps[i].IsEmpty(); ++i) {
            const char c = seps[i].m_data[0];
            if (c == 0)
                continue;  // empty text: never matches
            if (lead < 0)
                lead = i;
            const char variants[2] = {c, fold ? (Fold(c) == c ? IMOS_ToUpper(c) : Fold(c)) : c};
            for (char v : variants) {
                const Byte b = static_cast<Byte>(v);
                if (!first[b]) {
                    first[b] = true;
                    ++firstCount;
                    onlyFirst = v;
                }
                if ((b & 0xC0) == 0x80)
                    jump = false;
            }
        }
    }

    // The common case of one single-byte separator (a comma): when every entry starts with the
    // same byte, which has no case variant, and the first entry is that byte alone, a candidate
    // found by the jump is that entry's match.
    const bool oneByte =
        jump && firstCount == 1 && (seps[lead].m_len == 1 || seps[lead].m_data[1] == 0);

    PieceSink sink(out);
    auto addPiece = [&](int from, int to) {
        if (!(flags & IMOS_SPLIT_PIECES))
            return;
        IMPTR<char> piece(const_cast<char*>(text) + from, to - from);
        if (piece.IsEmpty())
            return;
        sink.Add((flags & IMOS_SPLIT_TRIM) ? IMOS_Trim(piece, kBlanks, kBlanks) : piece);
    };

    int pos = 0;
    int last = 0;
    int found = 0;
    while (pos < len) {
        if (firstCount == 0 || (limit != -1 && found >= limit))
            break;  // nothing left to find: the rest is one piece
        if (jump) {
            if (firstCount == 1) {
                const void* hit =
                    std::memchr(text + pos, onlyFirst, static_cast<size_t>(len - pos));
                if (!hit)
                    break;
                pos = static_cast<int>(static_cast<const char*>(hit) - text);
            } else {
                while (pos < len && !first[static_cast<Byte>(text[pos])])
                    ++pos;
                if (pos == len)
                    break;
            }
        } else if (!first[static_cast<Byte>(text[pos])]) {
            pos += Utf8Step(text + pos, len - pos);
            continue;
        }
        int matched = 1;
        const int k = oneByte ? lead : MatchEntry(text + pos, len - pos, seps, fold, &matched);
        if (k < 0) {
            pos += Utf8Step(text + pos, len - pos);
            continue;
        }
        ++found;
        addPiece(last, pos);
        if (flags & IMOS_SPLIT_SEPS) {
            IMPTR<char> sep(const_cast<char*>(text) + pos, matched);
            if (flags & IMOS_SPLIT_TRIMSEPS) {
                sep = IMOS_Trim(sep, kBlanks, kBlanks);
                if (!sep.IsEmpty())
                    sink.Add(sep);
            } else {
                sink.Add(sep);
            }
        }
        if (flags & IMOS_SPLIT_PATTERNS)
            sink.Add(seps[k]);
        pos += matched;  // 1 <= matched <= len - pos
        last = pos;
    }
    addPiece(last, len);
    return sink.Finish();
}

int IMOS_Connect(IMSTR<char>& out, IMList<IMPTR<char>>& parts, IMPTR<char> sep, unsigned flags) {
    const int sepLen = TextLen(sep);
    // At most INT_MAX parts of at most INT_MAX bytes, and as many separators: far below 2^63.
    int64_t total = 0;
    int64_t count = 0;
    for (auto pos = parts.GetHeadPosition(); pos;) {
        total += parts.GetNext(pos).GetLength();
        ++count;
    }
    int64_t sepCount = count > 0 ? count - 1 : 0;
    if ((flags & IMOS_CONNECT_SEPLAST) && count > 0)
        ++sepCount;
    if (flags & IMOS_CONNECT_SEPFIRST)
        ++sepCount;
    total += sepCount * sepLen;

    // Build the new text before the old block goes: parts and sep may point into it.
    IMSTR<char> joined;
    if (total > 0 && total <= INT_MAX && joined.Alloc(static_cast<int>(total))) {
        char* w = joined.m_data;
        auto put = [&w](const char* p, int n) {
            if (n > 0) {
                std::memcpy(w, p, static_cast<size_t>(n));
                w += n;
            }
        };
        if (flags & IMOS_CONNECT_SEPFIRST)
            put(sep.m_data, sepLen);
        int64_t index = 0;
        for (auto pos = parts.GetHeadPosition(); pos; ++index) {
            const IMPTR<char>& part = parts.GetNext(pos);
            put(part.m_data, part.GetLength());
            if (index + 1 < count || (flags & IMOS_CONNECT_SEPLAST))
                put(sep.m_data, sepLen);
        }
    }
    out.Swap(joined);  // the old block goes with joined
    return out.m_len;
}

int IMOS_Replace(IMList<IMPTR<char>>& parts, const IMPTR<char>* what, const IMPTR<char>* with,
                 int noCase) {
    if (what == nullptr)
        return 0;
    const int withCount = CountEntries(with);
    int replaced = 0;
    for (auto pos = parts.GetHeadPosition(); pos;) {
        IMPTR<char>& value = parts.GetNext(pos);
        for (int i = 0; !what[i].IsEmpty(); ++i) {
            const int r = noCase ? IMOS_Stricmp(value, what[i]) : IMOS_Strcmp(value, what[i]);
            if (r == 0) {
                value = i < withCount ? with[i] : NULLPTRA;
                ++replaced;
                break;
            }
        }
    }
    return replaced;
}

void IMOS_FreeStrA(IMSTR<char>& s) { s.Free(); }

void IMOS_FreeStrW(IMSTR<wchar_t>& s) { s.Free(); }
