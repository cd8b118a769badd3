// C-string helpers and the exported empty view.
#include "imos/imos_str.h"

namespace {
const char kEmptyText[1] = {0};
}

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
