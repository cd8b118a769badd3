// IMOS_Replace over a piece list against a plain model: which nodes are replaced, by what, and
// how many; the nodes themselves stay in place.
//
// Input: noCase, how the replacement list is given, up to five nodes, up to three search and
// three replacement entries (each a length byte and its bytes); every one an exactly sized
// heap copy.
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
using fuzz::Listed;
using fuzz::Lower;
using fuzz::Step;

// The equality of IMOS_Strcmp / IMOS_Stricmp as their walk decides it.
bool Equal(IMPTR<char> a, IMPTR<char> b, bool fold) {
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    auto at = [fold](IMPTR<char> v, int i) {
        const char c = i < v.m_len ? v.m_data[i] : 0;
        return fold ? Lower(c) : c;
    };
    int i = 0;
    while (i + 1 < a.m_len && i + 1 < b.m_len && at(a, i) != 0 && at(a, i) == at(b, i))
        ++i;
    return at(a, i) == at(b, i) && at(a, i + 1) == at(b, i + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const bool fold = (in.Byte() & 1u) != 0;
    const bool withGiven = (in.Byte() & 1u) != 0;
    std::vector<IMPTR<char>> nodes, what, with;
    for (unsigned i = 0, n = in.Byte() % 6u; i < n; ++i)
        nodes.push_back(in.Text(3));
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i)
        what.push_back(in.Text(3));
    for (unsigned i = 0, n = in.Byte() % 4u; i < n; ++i)
        with.push_back(in.Text(3));
    const std::vector<IMPTR<char>> whatList = Listed(what), withList = Listed(with);
    std::vector<IMPTR<char>> whatArray = whatList, withArray = withList;
    whatArray.push_back(IMPTR<char>());
    withArray.push_back(IMPTR<char>());

    IMList<IMPTR<char>> list;
    std::vector<IMList<IMPTR<char>>::Position> positions;
    for (const IMPTR<char>& v : nodes)
        positions.push_back(list.AddTail(v));

    const int count =
        IMOS_Replace(list, whatArray.data(), withGiven ? withArray.data() : nullptr, fold ? 1 : 0);
    int expectCount = 0;
    size_t i = 0;
    Check(list.GetCount() == static_cast<int>(nodes.size()));
    for (auto pos = list.GetHeadPosition(); pos; ++i) {
        Check(pos == positions[i]);
        const IMPTR<char> got = list.GetNext(pos);
        IMPTR<char> expect = nodes[i];
        for (size_t k = 0; k < whatList.size(); ++k) {
            if (Equal(nodes[i], whatList[k], fold)) {
                expect = withGiven && k < withList.size() ? withList[k] : NULLPTRA;
                ++expectCount;
                break;
            }
        }
        Check(got.m_data == expect.m_data && got.m_len == expect.m_len);
    }
    Check(count == expectCount);
    return 0;
}
