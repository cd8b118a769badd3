// Win32 helpers of the platform layer (library only): the library's module handle and UTF-8 <->
// UTF-16 conversion at the boundary to the wide-character calls.
//
// ImWin32_WideText holds its own buffer from the C heap, never from the tracked allocator, so the
// file calls made while the leak report is written allocate nothing that the report counts.
#pragma once

#include "imstructs.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The library's own module, as DllMain recorded it at process attach; null before.
HMODULE ImWin32_Module();

// The UTF-16 form of a terminated UTF-8 text (MultiByteToWideChar); Get() is null when the text
// is null, does not convert or memory runs out.
class ImWin32_WideText {
public:
    explicit ImWin32_WideText(const char* utf8);
    ~ImWin32_WideText();
    ImWin32_WideText(const ImWin32_WideText&) = delete;
    ImWin32_WideText& operator=(const ImWin32_WideText&) = delete;
    const wchar_t* Get() const { return m_text; }
    // Turns every '/' into '\\', the separator of the native spelling.
    void UseBackslashes();

private:
    wchar_t* m_text = nullptr;
};

// out = the UTF-8 form of len UTF-16 units (WideCharToMultiByte); empty when they do not convert.
void ImWin32_ToUtf8(IMSTR<char>& out, const wchar_t* text, int len);
