// IMOS_Trim and IMOS_TrimFloat: results lie inside the text, what was cut off is exactly what the
// sets allow, trimming twice changes nothing, and TrimFloat only drops a zero fraction tail.
//
// Input: the left set, the right set (each a length byte and its bytes), then the text, every
// one an exactly sized heap copy.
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
using fuzz::Lower;
using fuzz::Step;

bool In(char c, IMPTR<char> set) {
    for (int i = 0; i < set.m_len && set.m_data[i] != 0; ++i)
        if (set.m_data[i] == c)
            return true;
    return false;
}

void CheckTrim(IMPTR<char> s, IMPTR<char> left, IMPTR<char> right) {
    int len = 0;
    while (len < s.m_len && s.m_data[len] != 0)
        ++len;
    const IMPTR<char> t = IMOS_Trim(s, left, right);
    if (t.IsEmpty()) {
        Check(t.m_data == nullptr && t.m_len == 0);
        if (len == 0)
            return;
        // Everything went: each character (by first byte) is in left, or each byte is in right
        // from some point on that the left side reached.
        int pos = 0;
        if (!left.IsEmpty())
            while (pos < len && In(s.m_data[pos], left))
                pos += Step(s.m_data + pos, len - pos);
        if (left.IsEmpty() || pos < len) {
            Check(!right.IsEmpty());
            for (int i = pos; i < len; ++i)
                Check(In(s.m_data[i], right));
        }
        return;
    }
    const int start = static_cast<int>(t.m_data - s.m_data);
    const int end = start + t.m_len;
    Check(start >= 0 && end <= len);
    // The left cut is whole characters whose first bytes are in left, and stops at one that is not.
    int pos = 0;
    if (!left.IsEmpty()) {
        while (pos < start) {
            Check(In(s.m_data[pos], left));
            pos += Step(s.m_data + pos, len - pos);
        }
        Check(pos == start && !In(s.m_data[start], left));
    } else {
        Check(start == 0);
    }
    // The right cut is bytes in right, and stops at one that is not.
    if (!right.IsEmpty()) {
        for (int i = end; i < len; ++i)
            Check(In(s.m_data[i], right));
        Check(!In(s.m_data[end - 1], right));
    } else {
        Check(end == len);
    }
    const IMPTR<char> again = IMOS_Trim(t, left, right);
    Check(again.m_data == t.m_data && again.m_len == t.m_len);
}

void CheckTrimFloat(IMPTR<char> s) {
    int len = 0;
    while (len < s.m_len && s.m_data[len] != 0)
        ++len;
    std::vector<char> before(s.m_data, s.m_data + s.m_len);
    const IMPTR<char> t = IMOS_TrimFloat(s);
    // Only the first byte may change, and only in the ".000" case.
    for (int i = 1; i < s.m_len; ++i)
        Check(s.m_data[i] == before[static_cast<size_t>(i)]);
    if (s.m_len > 0 && s.m_data[0] != before[0]) {
        // A point first and only zeros after it: the point became the one digit 0.
        Check(before[0] == '.' && s.m_data[0] == '0' && t.m_data == s.m_data && t.m_len == 1);
        for (int i = 1; i < len; ++i)
            Check(before[static_cast<size_t>(i)] == '0');
        return;
    }
    if (t.m_data == s.m_data && t.m_len == s.m_len)
        return;  // unchanged
    Check(t.m_data == s.m_data && t.m_len > 0 && t.m_len <= len);
    // What was dropped is the point and zeros, or zeros of a fraction; all that follows the point
    // is digits, and the result does not end in a fraction zero.
    int dot = -1;
    for (int i = 0; i < len && dot < 0; ++i)
        if (before[static_cast<size_t>(i)] == '.')
            dot = i;
    Check(dot >= 0);
    for (int i = dot + 1; i < len; ++i)
        Check(before[static_cast<size_t>(i)] >= '0' && before[static_cast<size_t>(i)] <= '9');
    for (int i = t.m_len; i < len; ++i)
        Check(before[static_cast<size_t>(i)] == '0' || i == dot);
    Check(t.m_len == dot || (t.m_len > dot + 1 && t.m_data[t.m_len - 1] != '0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const IMPTR<char> left = in.Text(6);
    const IMPTR<char> right = in.Text(6);
    const IMPTR<char> s = in.Rest();
    CheckTrim(s, left, right);
    CheckTrim(s, IMPTR<char>(const_cast<char*>("\r\n\t "), 4),
              IMPTR<char>(const_cast<char*>("\r\n\t "), 4));
    CheckTrimFloat(s);  // last: it may write the first byte
    return 0;
}
