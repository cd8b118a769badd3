// Child processes, file locks and temporary directories of the tests on Win32: the test program
// starts itself again with CreateProcessW, its standard output and error joined in one pipe that
// a thread of its own reads while the parent waits for the deadline.
#include "support/child_process_platform.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace imtest::platform {
namespace {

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

// Starts the child with writeEnd as its standard output and error.
PROCESS_INFORMATION Start(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          HANDLE writeEnd) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + SelfPath() + L"\" " + Wide(kChildFlag) + L" " + Wide(name);
    std::wstring environment = ChildEnvironment(env);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &child))
        child.hProcess = nullptr;
    return child;
}

void ReadAll(HANDLE readEnd, std::string* output) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        output->append(buf, n);
}

}  // namespace

ChildResult StartChild(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       int deadlineSeconds) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION child = Start(name, env, writeEnd);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);  // the child holds the only write end now: its end ends the reads
    if (!child.hProcess) {
        CloseHandle(readEnd);
        throw std::runtime_error("CreateProcessW failed: error " + std::to_string(startError));
    }
    ChildResult result;
    std::thread reader(ReadAll, readEnd, &result.output);
    const DWORD waitMs = static_cast<DWORD>(deadlineSeconds) * 1000u;
    if (WaitForSingleObject(child.hProcess, waitMs) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        result.timedOut = true;
    }
    reader.join();  // the pipe's write end went with the child
    CloseHandle(readEnd);
    result.exitCode = result.timedOut ? -1 : ExitCodeOf(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return result;
}

void MakeOutputBinary() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void* LockFile(const std::string& path) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return nullptr;
    }
    return file;
}

void UnlockFile(void* lock) {
    if (lock)
        CloseHandle(static_cast<HANDLE>(lock));  // releases the lock
}

// A name from the process id and a counter, created new (an existing one is skipped).
std::string MakeTempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 1000; ++tries) {
        const std::filesystem::path dir =
            base / ("imobj-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++counter));
        std::error_code error;
        if (std::filesystem::create_directory(dir, error))
            return dir.u8string();
    }
    throw std::runtime_error("no temporary directory");
}

}  // namespace imtest::platform
