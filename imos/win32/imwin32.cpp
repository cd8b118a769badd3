// Win32 helpers of the platform layer: the module handle recorded by DllMain and the UTF-8 <->
// UTF-16 conversions at the boundary to the wide-character calls.
#include "imos/win32/imwin32.h"

#include <cstdlib>

namespace {

HMODULE g_module = nullptr;

}  // namespace

// The loader calls this (through the C runtime's DLL entry point) on every attach and detach.
// Thread detach needs nothing here: the C runtime runs the thread_local destructors, among them
// the one that returns the thread's pool cache, from its own TLS callback.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

HMODULE ImWin32_Module() { return g_module; }

ImWin32_WideText::ImWin32_WideText(const char* utf8) {
    if (!utf8)
        return;
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (units <= 0)
        return;
    m_text = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    if (m_text && MultiByteToWideChar(CP_UTF8, 0, utf8, -1, m_text, units) != units) {
        std::free(m_text);
        m_text = nullptr;
    }
}

ImWin32_WideText::~ImWin32_WideText() { std::free(m_text); }

void ImWin32_WideText::UseBackslashes() {
    for (wchar_t* at = m_text; at && *at; ++at)
        if (*at == L'/')
            *at = L'\\';
}

void ImWin32_ToUtf8(IMSTR<char>& out, const wchar_t* text, int len) {
    out.Free();
    if (!text || len <= 0)
        return;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
    IMSTR<char> utf8;
    if (bytes <= 0 || !utf8.Alloc(bytes))
        return;
    if (WideCharToMultiByte(CP_UTF8, 0, text, len, utf8.m_data, bytes, nullptr, nullptr) == bytes)
        out.Swap(utf8);
}
