// IMOS_Connect against a plain join, and with parts and separator that view the output holder's
// own old block (the new text must be built before that block is freed).
//
// Input: flags, the separator, up to eight parts (each a length byte and its bytes); every one
// an exactly sized heap copy.
#include "imos/imos_str.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Lower;
using fuzz::Step;

std::string Join(const std::vector<IMPTR<char>>& parts, IMPTR<char> sep, unsigned flags) {
    std::string sepText;
    for (int i = 0; i < sep.m_len && sep.m_data[i] != 0; ++i)
        sepText += sep.m_data[i];
    std::string out;
    if (flags & 0x02)
        out += sepText;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].IsEmpty())
            out.append(parts[i].m_data, static_cast<size_t>(parts[i].m_len));
        if (i + 1 < parts.size() || (flags & 0x01))
            out += sepText;
    }
    return out;
}

void CheckResult(const IMSTR<char>& out, int n, const std::string& expect) {
    Check(n == out.m_len);
    if (expect.empty()) {
        Check(out.m_data == nullptr && out.m_len == 0);
        return;
    }
    Check(out.m_len == static_cast<int>(expect.size()) && out.m_data[out.m_len] == 0);
    Check(std::memcmp(out.m_data, expect.data(), expect.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned flags = in.Byte() & 3u;
    const IMPTR<char> sep = in.Text(3);
    std::vector<IMPTR<char>> parts;
    for (unsigned i = 0, n = in.Byte() % 9u; i < n; ++i)
        parts.push_back(in.Text(6));

    IMList<IMPTR<char>> list;
    for (const IMPTR<char>& p : parts)
        list.AddTail(p);
    const std::string expect = Join(parts, sep, flags);
    IMSTR<char> out;
    CheckResult(out, IMOS_Connect(out, list, sep, flags), expect);

    // The same join with every part and the separator copied into the holder's old block.
    std::string all(sep.m_data, static_cast<size_t>(sep.m_len));
    for (const IMPTR<char>& p : parts)
        all.append(p.m_data, static_cast<size_t>(p.m_len));
    IMSTR<char> holder;
    holder.Assign(IMPTR<char>(all.empty() ? nullptr : &all[0], static_cast<int>(all.size())));
    if (holder.m_len == static_cast<int>(all.size())) {
        list.RemoveAll();
        int at = sep.m_len;
        for (const IMPTR<char>& p : parts) {
            list.AddTail(holder.Mid(at, p.m_len));
            at += p.m_len;
        }
        const IMPTR<char> ownSep = holder.Mid(0, sep.m_len);
        CheckResult(holder, IMOS_Connect(holder, list, ownSep, flags), expect);
    }
    return 0;
}
