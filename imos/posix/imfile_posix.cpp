// The file-system calls on POSIX: stat, access, mkdir, unlink, fopen, and dladdr for the
// library's own file.
#include "imos/imfile.h"

#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

IMPTR<char> View(const char* text) {
    return IMPTR<char>(const_cast<char*>(text), static_cast<int>(std::strlen(text)));
}

}  // namespace

bool ImFile_IsDir(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ImFile_Exists(const char* path) { return access(path, F_OK) == 0; }

int ImFile_MakeDir(const char* path) { return mkdir(path, 0777) == 0 ? 0 : -1; }

int ImFile_Delete(const char* path) { return unlink(path) == 0 ? 0 : -1; }

std::FILE* ImFile_Open(const char* path, const char* mode) { return std::fopen(path, mode); }

// A relative name from the loader is taken from the working directory.
void ImFile_ModulePath(IMSTR<char>& out, const void* anchor) {
    out.Free();
    Dl_info info;
    if (!dladdr(anchor, &info) || !info.dli_fname || !*info.dli_fname)
        return;
    IMSTR<char> path;
    if (info.dli_fname[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || !path.Assign(View(cwd)) || !path.Append(View("/")))
            return;
    }
    if (path.Append(View(info.dli_fname)))
        out.Swap(path);
}
