// The file-system calls on Win32: the wide-character calls (GetFileAttributesW,
// CreateDirectoryW, DeleteFileW, _wfopen) on the UTF-16 form of each path, and
// GetModuleFileNameW for the library's own file.
#include "imos/imfile.h"

#include "imos/win32/imwin32.h"

#include <cstdlib>
#include <cwchar>

namespace {

// The UTF-16 form of a library path, in the native spelling.
class NativePath : public ImWin32_WideText {
public:
    explicit NativePath(const char* path) : ImWin32_WideText(path) { UseBackslashes(); }
};

DWORD Attributes(const char* path) {
    const NativePath wide(path);
    return wide.Get() ? GetFileAttributesW(wide.Get()) : INVALID_FILE_ATTRIBUTES;
}

// The module that holds anchor, when DllMain has not named the library's own.
HMODULE ModuleOf(const void* anchor) {
    if (HMODULE recorded = ImWin32_Module())
        return recorded;
    HMODULE found = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExW(flags, static_cast<LPCWSTR>(anchor), &found) ? found : nullptr;
}

// The longest path a wide-character call takes, in units with the terminator.
constexpr DWORD kLongestPath = 32768;

}  // namespace

bool ImFile_IsDir(const char* path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ImFile_Exists(const char* path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

int ImFile_MakeDir(const char* path) {
    const NativePath wide(path);
    return wide.Get() && CreateDirectoryW(wide.Get(), nullptr) ? 0 : -1;
}

int ImFile_Delete(const char* path) {
    const NativePath wide(path);
    return wide.Get() && DeleteFileW(wide.Get()) ? 0 : -1;
}

std::FILE* ImFile_Open(const char* path, const char* mode) {
    const NativePath wide(path);
    const ImWin32_WideText wideMode(mode);
    return wide.Get() && wideMode.Get() ? _wfopen(wide.Get(), wideMode.Get()) : nullptr;
}

// The buffer starts at MAX_PATH + 1 units and doubles while the name does not fit.
void ImFile_ModulePath(IMSTR<char>& out, const void* anchor) {
    out.Free();
    HMODULE module = ModuleOf(anchor);
    if (!module)
        return;
    for (DWORD size = MAX_PATH + 1; size <= kLongestPath; size *= 2) {
        wchar_t* name = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
        if (!name)
            return;
        const DWORD len = GetModuleFileNameW(module, name, size);
        if (len > 0 && len < size)
            ImWin32_ToUtf8(out, name, static_cast<int>(len));
        std::free(name);
        if (len == 0 || len < size)
            return;
    }
}
