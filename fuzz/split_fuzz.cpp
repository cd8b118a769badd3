// IMOS_Split against a plain position-by-position model of the same cut, and Connect of a split
// that kept its separators against the text it came from.
//
// Input: flags, noCase, limit, up to three separators (each a length byte and its bytes), then
// the text. Every text is an exactly sized heap copy, so reading past a view is caught.
#include "imos/imos_str.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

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

void Check(bool ok) {
    if (!ok)
        std::abort();
}

int Step(const char* text, int rest) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned b = p[0];
    const int n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
    if (n == 1 || n > rest)
        return 1;
    for (int k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 1;
    return n;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool Blank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

IMPTR<char> TrimBlanks(IMPTR<char> v) {
    int a = 0, b = v.m_len;
    while (a < b && Blank(v.m_data[a]))
        ++a;
    while (b > a && Blank(v.m_data[b - 1]))
        --b;
    return a < b ? IMPTR<char>(v.m_data + a, b - a) : IMPTR<char>();
}

std::vector<IMPTR<char>> Model(IMPTR<char> s, const std::vector<IMPTR<char>>& seps, unsigned flags, bool fold,
                               int limit) {
    std::vector<IMPTR<char>> out;
    int len = 0;
    while (len < s.m_len && s.m_data[len] != 0)
        ++len;
    auto piece = [&](int from, int to) {
        if (!(flags & 0x02) || to == from)
            return;
        IMPTR<char> p(s.m_data + from, to - from);
        out.push_back((flags & 0x04) ? TrimBlanks(p) : p);
    };
    int pos = 0, last = 0, found = 0;
    while (pos < len) {
        int k = -1, m = 0;
        if (limit == -1 || found < limit) {
            for (size_t i = 0; i < seps.size() && k < 0; ++i) {
                int t = 0;
                while (t < seps[i].m_len && seps[i].m_data[t] != 0)
                    ++t;
                if (t == 0 || t > len - pos)
                    continue;
                bool same = true;
                for (int j = 0; j < t && same; ++j)
                    same = fold ? Lower(s.m_data[pos + j]) == Lower(seps[i].m_data[j]) : s.m_data[pos + j] == seps[i].m_data[j];
                if (same) {
                    k = static_cast<int>(i);
                    m = t;
                }
            }
        }
        if (k < 0) {
            pos += Step(s.m_data + pos, len - pos);
            continue;
        }
        ++found;
        piece(last, pos);
        if (flags & 0x01) {
            IMPTR<char> sep(s.m_data + pos, m);
            if (!(flags & 0x20))
                out.push_back(sep);
            else if (!TrimBlanks(sep).IsEmpty())
                out.push_back(TrimBlanks(sep));
        }
        if (flags & 0x10)
            out.push_back(seps[static_cast<size_t>(k)]);
        pos += m;
        last = pos;
    }
    piece(last, len);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned flags = in.Byte() & 0x37u;
    const int noCase = static_cast<int>(in.Byte() & 1u);
    const int limit = static_cast<int>(in.Byte() % 6u) - 2;  // -2 .. 3, -1 unlimited
    std::vector<IMPTR<char>> seps;
    const unsigned count = in.Byte() % 4u;
    for (unsigned i = 0; i < count; ++i)
        seps.push_back(in.Text(4));
    IMPTR<char> s = in.Rest();

    // The library's list ends at the first empty entry; so does the model's.
    std::vector<IMPTR<char>> listed;
    for (const IMPTR<char>& e : seps) {
        if (e.IsEmpty())
            break;
        listed.push_back(e);
    }
    std::vector<IMPTR<char>> terminated = listed;
    terminated.push_back(IMPTR<char>());

    IMList<IMPTR<char>> out;
    const int n = IMOS_Split(out, s, terminated.data(), flags, noCase, limit);
    Check(n == out.GetCount());
    const std::vector<IMPTR<char>> expect = Model(s, listed, flags, noCase != 0, limit);
    Check(static_cast<size_t>(n) == expect.size());
    size_t i = 0;
    for (auto pos = out.GetHeadPosition(); pos; ++i) {
        const IMPTR<char>& v = out.GetNext(pos);
        Check(v.m_data == expect[i].m_data && v.m_len == expect[i].m_len);
    }

    // Pieces and matched separators, joined with nothing in between, give the text back.
    IMOS_Split(out, s, terminated.data(), 0x03, noCase, limit);
    IMSTR<char> joined;
    IMOS_Connect(joined, out, IMPTR<char>(), 0);
    int len = 0;
    while (len < s.m_len && s.m_data[len] != 0)
        ++len;
    Check(joined.m_len == len);
    Check(len == 0 || std::memcmp(joined.m_data, s.m_data, static_cast<size_t>(len)) == 0);
    return 0;
}
