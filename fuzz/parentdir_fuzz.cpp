// IMOS_GetParentDir: properties that hold for every input.
//
// Input: the path, all of it. It is an exactly sized heap copy, not terminated, so a read past
// its length is caught.
// - The caller's view is left untouched exactly when the text (the bytes before the first 0) has
//   no separator, or its only separator is its last byte.
// - Otherwise the parent starts at the path, is shorter than the text, ends with a separator,
//   and what follows it holds no separator but possibly its last byte.
// - Asking for the parent of the parent again and again ends: each answer is shorter.
#include "fuzz_support.h"
#include "imos/imos_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzz::Check;

bool IsSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const fuzz::Block<char> block(data, size);
    const IMPTR<char> path = block.View();
    const int len = static_cast<int>(block.TextLength());
    const char* text = block.Data();

    int seps = 0;
    for (int i = 0; i < len; ++i)
        seps += IsSep(text[i]) ? 1 : 0;
    const bool keeps = seps == 0 || (seps == 1 && IsSep(text[len - 1]));

    static char sentinel[] = "sentinel";
    IMPTR<char> out(sentinel, 8);
    IMOS_GetParentDir(path, out);
    if (keeps) {
        Check(out.m_data == sentinel && out.m_len == 8);
        return 0;
    }
    Check(out.m_data == text && out.m_len > 0 && out.m_len < len);
    Check(IsSep(text[out.m_len - 1]));
    for (int i = out.m_len; i < len - 1; ++i)
        Check(!IsSep(text[i]));

    // Walk up: every step is strictly shorter, so the walk ends within len steps.
    IMPTR<char> at = out;
    for (int steps = 0;; ++steps) {
        Check(steps <= len);
        IMPTR<char> up = at;
        IMOS_GetParentDir(at, up);
        if (up.m_data == at.m_data && up.m_len == at.m_len)
            break;
        Check(up.m_data == text && up.m_len < at.m_len);
        at = up;
    }
    return 0;
}
