// The string object's Replace against a plain model: scanning the text by characters, the first
// listed pattern that begins at a position is replaced by its partner (nothing when the partner
// list is shorter) and the scan goes on after it; the same object when nothing matched.
//
// Input: up to three patterns and up to three replacements (each a length byte and its bytes;
// a 0 byte in a replacement becomes 1), then the text; every one an exactly sized heap copy.
#include "fuzz_strobj_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Listed;
using fuzz::Step;

// The text of a list entry before its first 0 byte.
std::string EntryText(IMPTR<char> e) {
    int n = 0;
    while (n < e.GetLength() && e.m_data[n] != 0)
        ++n;
    return std::string(e.m_data ? e.m_data : "", static_cast<size_t>(n));
}

// The replaced text, and whether anything matched.
std::string ReplaceModel(const std::string& s, const std::vector<IMPTR<char>>& what,
                         const std::vector<IMPTR<char>>& with, bool* matched) {
    *matched = false;
    std::string out;
    const int n = static_cast<int>(s.size());
    for (int pos = 0; pos < n;) {
        size_t hit = what.size();
        std::string pattern;
        for (size_t k = 0; k < what.size() && hit == what.size(); ++k) {
            pattern = EntryText(what[k]);
            if (!pattern.empty() &&
                s.compare(static_cast<size_t>(pos), pattern.size(), pattern) == 0)
                hit = k;
        }
        if (hit < what.size()) {
            *matched = true;
            if (hit < with.size())
                out += EntryText(with[hit]);
            pos += static_cast<int>(pattern.size());
            continue;
        }
        const int step = Step(s.data() + pos, n - pos);
        out.append(s, static_cast<size_t>(pos), static_cast<size_t>(step));
        pos += step;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartRuntime();
    Input in(data, size);
    std::vector<IMPTR<char>> what, with;
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i)
        what.push_back(in.Text(3));
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i) {
        IMPTR<char> w = in.Text(3);
        for (int k = 0; k < w.m_len; ++k)
            if (w.m_data[k] == 0)
                w.m_data[k] = 1;
        with.push_back(w);
    }
    fuzz::StrCase c = fuzz::MakeStr(in.Rest());
    CImObT<IImStr> str(c.obj);

    const std::vector<IMPTR<char>> whatList = Listed(what), withList = Listed(with);
    std::vector<IMPTR<char>> whatArray = whatList, withArray = withList;
    whatArray.push_back(IMPTR<char>());
    withArray.push_back(IMPTR<char>());

    CImObj got = str->Replace(whatArray.data(), withArray.data());
    if (c.text.empty()) {
        Check(fuzz::TextOf(got).empty());
        return 0;
    }
    bool matched = false;
    const std::string expect = ReplaceModel(c.text, whatList, withList, &matched);
    Check(fuzz::TextOf(got) == expect);
    if (!matched)
        Check(got.GetObjId() == c.obj.GetObjId());
    else
        Check(got.GetObjId() != c.obj.GetObjId());
    // Either list missing: a null handle.
    Check(str->Replace(nullptr, withArray.data()).GetType() == IMOBJ_NULL);
    Check(str->Replace(whatArray.data(), nullptr).GetType() == IMOBJ_NULL);
    return 0;
}
