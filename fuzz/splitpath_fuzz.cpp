// IMOS_SplitPath: properties that hold for every input.
//
// Input: one byte choosing which out pointers are null, then the path. The path is an exactly
// sized heap copy, not terminated, so a read past its length is caught.
// - Each part is {null, 0} or a non-empty view inside the text (the bytes before the first 0).
// - dir, name and ext follow each other without gap and together make the whole text.
// - dir ends with the text's last separator; name and ext hold no separator; ext starts with the
//   only '.' it holds; name is missing only when the last component is empty or starts the
//   extension.
// - Null out pointers change nothing for the others.
// - Where the text does not end with a separator, the directory is what IMOS_GetParentDir gives.
#include "fuzz_support.h"
#include "imos/imos_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzz::Check;

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool Same(IMPTR<char> a, IMPTR<char> b) { return a.m_data == b.m_data && a.m_len == b.m_len; }

// part is {null, 0} or lies in [begin, begin + len) with a positive length; its length, or 0.
int Inside(IMPTR<char> part, const char* begin, int len) {
    if (part.m_data == nullptr) {
        Check(part.m_len == 0);
        return 0;
    }
    Check(part.m_len > 0);
    Check(part.m_data >= begin && part.m_data + part.m_len <= begin + len);
    return part.m_len;
}

int Count(IMPTR<char> v, bool (*what)(char)) {
    int n = 0;
    for (int i = 0; i < v.GetLength(); ++i)
        n += what(v.m_data[i]) ? 1 : 0;
    return n;
}

bool IsDot(char c) { return c == '.'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16)
        return 0;
    const unsigned nulls = data[0];
    const size_t n = size - 1;
    const fuzz::Block<char> block(data + 1, n);
    const IMPTR<char> path = block.View();
    const int len = static_cast<int>(block.TextLength());
    const char* text = block.Data();

    IMPTR<char> dir, name, ext;
    IMOS_SplitPath(path, &dir, &name, &ext);
    const int dirLen = Inside(dir, text, len);
    const int nameLen = Inside(name, text, len);
    const int extLen = Inside(ext, text, len);
    Check(dirLen + nameLen + extLen == len);
    if (dir.m_data)
        Check(dir.m_data == text);
    if (name.m_data)
        Check(name.m_data == text + dirLen);
    if (ext.m_data)
        Check(ext.m_data == text + dirLen + nameLen);

    int lastSep = -1;
    for (int i = 0; i < len; ++i)
        if (IsSep(text[i]))
            lastSep = i;
    Check(dirLen == lastSep + 1);
    Check(Count(name, IsSep) == 0 && Count(ext, IsSep) == 0);
    Check(Count(name, IsDot) == 0 || ext.m_data != nullptr);
    if (ext.m_data)
        Check(ext.m_data[0] == '.' && Count(ext, IsDot) == 1);
    if (!name.m_data)
        Check(len == dirLen || ext.m_data == text + dirLen);

    IMPTR<char> d2, n2, e2;
    IMOS_SplitPath(path, (nulls & 1) ? nullptr : &d2, (nulls & 2) ? nullptr : &n2,
                   (nulls & 4) ? nullptr : &e2);
    Check((nulls & 1) ? d2.m_data == nullptr : Same(d2, dir));
    Check((nulls & 2) ? n2.m_data == nullptr : Same(n2, name));
    Check((nulls & 4) ? e2.m_data == nullptr : Same(e2, ext));

    if (len > 0 && !IsSep(text[len - 1])) {
        IMPTR<char> parent;
        IMOS_GetParentDir(path, parent);
        Check(Same(parent, dir));
    }
    return 0;
}
