// IMOS_Split against a plain position-by-position model of the same cut, and Connect of a split
// that kept its separators against the text it came from.
//
// Input: flags, noCase, limit, up to three separators (each a length byte and its bytes), then
// the text. Every text is an exactly sized heap copy, so reading past a view is caught.
#include "imos/imos_str.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Lower;
using fuzz::Step;

bool Blank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

IMPTR<char> TrimBlanks(IMPTR<char> v) {
    int a = 0, b = v.m_len;
    while (a < b && Blank(v.m_data[a]))
        ++a;
    while (b > a && Blank(v.m_data[b - 1]))
        --b;
    return a < b ? IMPTR<char>(v.m_data + a, b - a) : IMPTR<char>();
}

std::vector<IMPTR<char>> Model(IMPTR<char> s, const std::vector<IMPTR<char>>& seps, unsigned flags,
                               bool fold, int limit) {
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
                    same = fold ? Lower(s.m_data[pos + j]) == Lower(seps[i].m_data[j])
                                : s.m_data[pos + j] == seps[i].m_data[j];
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
