// What the tests need from the operating system, one implementation per platform:
// support/posix/platform_posix.cpp and support/win32/platform_win32.cpp. The tests themselves
// stay free of platform conditionals; where a platform's answer differs, its expectation is
// named here.
#pragma once

#include <cstdint>
#include <string>

namespace imtest {

// Sets an environment variable of this process (null value: removes it), for the C runtime's
// time-zone rules too (tzset).
void SetEnvironment(const char* name, const char* value);

// The file of the module (shared library, DLL or program) that holds addr, absolute, as the
// platform's loader names it; empty when it cannot be found.
std::string ModuleFileOf(const void* addr);

// Whether the library's module, the one that holds addr, exports a symbol of that (mangled)
// name itself, rather than through a module it depends on.
bool ModuleExports(const void* addr, const char* name);

// The kernel's id of the calling thread, read another way than the library reads it.
unsigned long KernelThreadIdOfCaller();

// Milliseconds of the clock that the library's tick follows.
uint64_t PlatformTickMs();

// The text of a directory entry made through the library from the UTF-8 bytes utf8, as the
// file system shows it to std::filesystem::u8path: POSIX names are bytes, so invalid UTF-8 stays
// as it is; Windows names are UTF-16, so each ill-formed piece has become U+FFFD.
std::string FileSystemName(const std::string& utf8);

// The range of calendar years that the C runtime's 64-bit local-time conversions represent
// (glibc: every year the library clamps to; the Windows C runtime: 1970 to 3000).
struct LocalTimeRange {
    int firstYear;
    int lastYear;
};
LocalTimeRange CrtLocalTimeRange();

// Null where the C runtime takes daylight-saving rules from TZ (glibc); otherwise why a test
// cannot set a zone with daylight saving up (the Windows C runtime takes only the offset from
// TZ, and the rules from the system's zone, which a test cannot change).
const char* NoDaylightRulesFromTz();

}  // namespace imtest
