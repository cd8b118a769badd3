// The tests' operating-system helpers on POSIX.
#include "support/platform.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace imtest {

void SetEnvironment(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    tzset();
}

std::string ModuleFileOf(const void* addr) {
    Dl_info info;
    if (!dladdr(addr, &info) || !info.dli_fname)
        return "";
    return std::filesystem::absolute(info.dli_fname).string();
}

bool ModuleExports(const void* addr, const char* name) {
    Dl_info self;
    if (!dladdr(addr, &self))
        return false;
    void* lib = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return false;
    void* found = dlsym(lib, name);  // the library first, then what it depends on
    Dl_info where;
    const bool own = found && dladdr(found, &where) && where.dli_fbase == self.dli_fbase;
    dlclose(lib);
    return own;
}

// /proc/thread-self links to "<pid>/task/<tid>".
unsigned long KernelThreadIdOfCaller() {
    char link[PATH_MAX];
    const ssize_t n = readlink("/proc/thread-self", link, sizeof link - 1);
    if (n <= 0)
        return 0;
    link[n] = '\0';
    const std::string text = link;
    return std::stoul(text.substr(text.rfind('/') + 1));
}

uint64_t PlatformTickMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

std::string FileSystemName(const std::string& utf8) { return utf8; }

LocalTimeRange CrtLocalTimeRange() { return {1900, 9999}; }

const char* NoDaylightRulesFromTz() { return nullptr; }

}  // namespace imtest
