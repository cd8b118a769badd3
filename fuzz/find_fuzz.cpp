// IMOS_Find with tags and skips, and IMOS_FindMatch, against plain models of the same scans.
//
// Input: noCase, whether skips are given, up to three tags and three skips (each a length byte
// and its bytes), a set for FindMatch, then the text; every one an exactly sized heap copy.
#include "imos/imos_str.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Listed;
using fuzz::Lower;
using fuzz::Step;

// Length of entry e's text when it is non-empty and starts p[0, n), else 0.
int Prefix(const char* p, int n, IMPTR<char> e, bool fold) {
    int t = 0;
    while (t < e.m_len && e.m_data[t] != 0)
        ++t;
    // The length test comes before the loop so that p[j] never reads past the n bytes left.
    if (t == 0 || t > n)
        return 0;
    for (int j = 0; j < t; ++j)
        if (fold ? Lower(p[j]) != Lower(e.m_data[j]) : p[j] != e.m_data[j])
            return 0;
    return t;
}

// At each position the skips are tried before the tags, so a skip hides a tag that starts at the
// same place. In both lists the first matching entry wins, even when a later one is longer.
int FindModel(IMPTR<char> s, const std::vector<IMPTR<char>>& tags,
              const std::vector<IMPTR<char>>* skips, bool fold, int* which) {
    *which = -1;
    int pos = 0;
    while (pos < s.m_len) {
        const char* p = s.m_data + pos;
        const int rest = s.m_len - pos;
        int skipped = 0;
        if (skips)
            for (size_t i = 0; i < skips->size() && skipped == 0; ++i)
                skipped = Prefix(p, rest, (*skips)[i], fold);
        // The whole skip is jumped, so a tag inside it is not seen: with skip "ab" and tag "b",
        // the text "abb" gives 2, not 1.
        if (skipped > 0) {
            pos += skipped;
            continue;
        }
        for (size_t i = 0; i < tags.size(); ++i) {
            if (Prefix(p, rest, tags[i], fold) > 0) {
                *which = static_cast<int>(i);
                return pos;
            }
        }
        // Moving by whole characters keeps a tag from matching at a continuation byte of a valid
        // character. Step returns at least 1, so the loop ends.
        pos += Step(p, rest);
    }
    return -1;
}

bool In(char c, IMPTR<char> set) {
    for (int i = 0; i < set.m_len && set.m_data[i] != 0; ++i)
        if (set.m_data[i] == c)
            return true;
    return false;
}

// Returns the first position whose byte is in the set, or outside it when inSet is false: "aab"
// with set "a" gives 0 and 2. A 0 byte ends the scan in both modes, and its own position is
// returned.
int FindMatchModel(IMPTR<char> s, IMPTR<char> set, bool inSet) {
    if (s.IsEmpty())
        return -1;
    if (set.IsEmpty())
        return inSet ? -1 : 0;
    for (int pos = 0; pos < s.m_len; pos += Step(s.m_data + pos, s.m_len - pos))
        if (s.m_data[pos] == 0 || In(s.m_data[pos], set) == inSet)
            return pos;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned options = in.Byte();
    const bool fold = (options & 1u) != 0;
    const bool withSkips = (options & 2u) != 0;
    std::vector<IMPTR<char>> tags, skips;
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i)
        tags.push_back(in.Text(4));
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i)
        skips.push_back(in.Text(4));
    const IMPTR<char> set = in.Text(4);
    const IMPTR<char> s = in.Rest();

    // Random entries may be empty, and an empty one marks the end of a list. Cutting there gives
    // the model the same entries that IMOS_Find gets.
    const std::vector<IMPTR<char>> tagList = Listed(tags), skipList = Listed(skips);
    std::vector<IMPTR<char>> tagArray = tagList, skipArray = skipList;
    tagArray.push_back(IMPTR<char>());
    skipArray.push_back(IMPTR<char>());

    // Neither -1 nor a possible index, so the check below fails if IMOS_Find leaves which
    // unwritten.
    int which = 99;
    const int pos =
        IMOS_Find(s, tagArray.data(), withSkips ? skipArray.data() : nullptr, fold ? 1 : 0, &which);
    int expectWhich = -1;
    const int expect =
        s.IsEmpty() ? -1
                    : FindModel(s, tagList, withSkips ? &skipList : nullptr, fold, &expectWhich);
    Check(pos == expect && which == expectWhich);
    if (pos >= 0)
        Check(pos < s.m_len && which >= 0 && static_cast<size_t>(which) < tagList.size());

    for (int inSet = 0; inSet < 2; ++inSet) {
        const int m = IMOS_FindMatch(s, set, inSet);
        Check(m == FindMatchModel(s, set, inSet != 0));
        Check(m >= -1 && m < (s.IsEmpty() ? 1 : s.m_len));
    }
    return 0;
}
