// Child processes and temporary directories of the tests on Win32: the test program starts
// itself again with CreateProcessW, its standard output and error joined in one pipe.
#include "support/child_process.h"

#include "imos/imos_path.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace imtest {
namespace {

std::map<std::string, ChildMain>& Registry() {
    static std::map<std::string, ChildMain> registry;
    return registry;
}

const char kChildFlag[] = "--imobj-child";

std::wstring Wide(const std::string& utf8) {
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(units > 0 ? static_cast<size_t>(units) : 0u, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                            units);
    return out;
}

// The name of an entry "NAME=value" of an environment block, upper-cased: Windows compares
// variable names without regard to case.
std::wstring EntryName(const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(towupper(c));
    return name;
}

// This process's environment with the given variables set, as a block for CreateProcessW.
std::wstring ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& env) {
    std::map<std::wstring, std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* at = block; *at; at += std::wcslen(at) + 1)
            entries[EntryName(at)] = at;
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [key, value] : env) {
        const std::wstring entry = Wide(key) + L"=" + Wide(value);
        entries[EntryName(entry)] = entry;
    }
    std::wstring block;
    for (const auto& entry : entries)
        block += entry.second + L'\0';
    return block + L'\0';
}

std::wstring SelfPath() {
    std::wstring path(32768, L'\0');
    const DWORD len = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(len);
    return path;
}

// The exit code; an exception that ended the process (an NTSTATUS error code) counts as not
// exiting normally.
int ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code) || code >= 0xC0000000u)
        return -1;
    return static_cast<int>(code);
}

}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

bool RunChildFromCommandLine(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0)
        return false;
    // The child's output reaches the parent byte for byte, as on POSIX: no "\r\n" for "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    auto it = Registry().find(argv[2]);
    *exitCode = it == Registry().end() ? 127 : it->second();
    return true;
}

ChildResult RunChild(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + SelfPath() + L"\" " + Wide(kChildFlag) + L" " + Wide(name);
    std::wstring environment = ChildEnvironment(env);
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &child);
    CloseHandle(writeEnd);  // the child holds the only write end now: its exit ends the reads
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("CreateProcessW failed");
    }
    ChildResult result;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        result.output.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(child.hProcess, INFINITE);
    result.exitCode = ExitCodeOf(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return result;
}

namespace {
std::string g_scratchLogDir;
}

void SetScratchLogDir(const std::string& dir) {
    g_scratchLogDir = dir;
    IMOS_SetLogDir(dir.c_str());
}

DefaultLogDir::DefaultLogDir() { IMOS_SetLogDir(nullptr); }

DefaultLogDir::~DefaultLogDir() { IMOS_SetLogDir(g_scratchLogDir.c_str()); }

// A name from the process id and a counter, created new (an existing one is skipped).
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 1000; ++tries) {
        const std::filesystem::path dir =
            base / ("imobj-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++counter));
        std::error_code error;
        if (std::filesystem::create_directory(dir, error)) {
            m_path = dir.string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace imtest
