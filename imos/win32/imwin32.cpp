// Win32 helpers of the platform layer: the module handle recorded by DllMain and the UTF-8 <->
// UTF-16 conversions at the boundary to the wide-character calls.
#include "imos/win32/imwin32.h"

#include "imos/imthreadexit.h"

#include <atomic>
#include <cstdlib>

namespace {

HMODULE g_module = nullptr;
std::atomic<bool> g_othersEnded{false};

}  // namespace

// The loader calls this (through the C runtime's DLL entry point) on every attach and detach,
// ahead of the C runtime's own detach, which destroys the library's static objects and so runs
// the exit report. Thread detach needs nothing here: the library's TLS callback returns the
// thread's pool cache (imos/win32/imthreadexit_win32.cpp). At process detach a non-null reserved
// argument means that the process exits, and its other threads have been ended already.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    if (reason == DLL_PROCESS_DETACH && reserved)
        g_othersEnded.store(true, std::memory_order_relaxed);
    return TRUE;
}

bool ImThreadExit_OthersEnded() { return g_othersEnded.load(std::memory_order_relaxed); }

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
