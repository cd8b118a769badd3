// The tests' operating-system helpers on Win32.
#include "support/platform.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace imtest {
namespace {

std::string Utf8(const wchar_t* text, int len) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0u, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, len, out.data(), bytes, nullptr, nullptr);
    return out;
}

HMODULE ModuleOf(const void* addr) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExW(flags, static_cast<LPCWSTR>(addr), &module) ? module : nullptr;
}

}  // namespace

// The C runtime keeps its own copy of the environment, which its time-zone rules read.
void SetEnvironment(const char* name, const char* value) {
    _putenv_s(name, value ? value : "");
    _tzset();
}

std::string ModuleFileOf(const void* addr) {
    HMODULE module = ModuleOf(addr);
    if (!module)
        return "";
    std::vector<wchar_t> name(32768);
    const DWORD len = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    return len > 0 && len < name.size() ? Utf8(name.data(), static_cast<int>(len)) : "";
}

// GetProcAddress looks at the module's own export table only.
bool ModuleExports(const void* addr, const char* name) {
    HMODULE module = ModuleOf(addr);
    return module && GetProcAddress(module, name) != nullptr;
}

// GetThreadId of the pseudo handle reads the id from the thread's kernel object.
unsigned long KernelThreadIdOfCaller() { return GetThreadId(GetCurrentThread()); }

uint64_t PlatformTickMs() { return GetTickCount64(); }

std::string FileSystemName(const std::string& utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                          nullptr, 0);
    std::vector<wchar_t> wide(units > 0 ? static_cast<size_t>(units) : 0u);
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            units);
    return Utf8(wide.data(), units);
}

LocalTimeRange CrtLocalTimeRange() { return {1970, 3000}; }

const char* NoDaylightRulesFromTz() {
    return "the C runtime takes only the offset from TZ; daylight saving follows the system's "
           "time zone, which a test cannot set";
}

}  // namespace imtest
