#include "support/child_process.h"

#include "imos/imos_path.h"
#include "imos/imos_str.h"
#include "imos/imos_time.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace imtest {
namespace {

std::map<std::string, ChildMain>& Registry() {
    static std::map<std::string, ChildMain> registry;
    return registry;
}

const char kChildFlag[] = "--imobj-child";

}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

bool RunChildFromCommandLine(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0)
        return false;
    auto it = Registry().find(argv[2]);
    *exitCode = it == Registry().end() ? 127 : it->second();
    return true;
}

ChildResult RunChild(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& [key, value] : env)
            setenv(key.c_str(), value.c_str(), 1);
        const char* args[] = {"/proc/self/exe", kChildFlag, name.c_str(), nullptr};
        execv(args[0], const_cast<char**>(args));
        _exit(126);
    }
    close(fds[1]);
    ChildResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kChildDeadlineSeconds);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd in = {fds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&in, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {  // the deadline passed with the child still running
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.timedOut)
        result.output += "\n[child killed: still running after " +
                         std::to_string(kChildDeadlineSeconds) + " s]\n";
    return result;
}

namespace {
std::string g_scratchLogDir;
}

void SetScratchLogDir(const std::string& dir) {
    g_scratchLogDir = dir;
    IMOS_SetLogDir(dir.c_str());
}

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directory of the library's own file, with a trailing '/'.
std::string LibraryDir() {
    Dl_info self;
    if (!dladdr(reinterpret_cast<void*>(&IM_GetNullStr), &self) || !self.dli_fname)
        throw std::runtime_error("the library's file is unknown");
    return std::filesystem::absolute(self.dli_fname).parent_path().string() + "/";
}

}  // namespace

DefaultLeakFile::DefaultLeakFile() {
    m_dir = LibraryDir() + "log/";
    // One lock per library build, outside the directory it guards.
    const std::string lockPath = (std::filesystem::temp_directory_path() /
                                  ("imobj-default-log-" +
                                   std::to_string(std::hash<std::string>()(m_dir)) + ".lock"))
                                     .string();
    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lockFd < 0 || flock(m_lockFd, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lockPath);
    ImDateTime now;
    imTime().GetNow(now);
    char name[64];
    std::snprintf(name, sizeof name, "leak(%d-%d-%d).log", now.wYear, now.wMonth, now.wDay);
    m_path = m_dir + name;
    m_dirExisted = std::filesystem::exists(m_dir);
    m_fileExisted = std::filesystem::exists(m_path);
    if (m_fileExisted)
        m_original = ReadAll(m_path);
}

DefaultLeakFile::~DefaultLeakFile() {
    Restore();
    close(m_lockFd);
}

std::string DefaultLeakFile::Take() {
    const std::string now = ReadAll(m_path);
    Restore();
    return now.size() > m_original.size() ? now.substr(m_original.size()) : std::string();
}

void DefaultLeakFile::Restore() {
    std::error_code ignored;
    if (m_fileExisted) {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << m_original;
        return;
    }
    std::filesystem::remove(m_path, ignored);
    if (!m_dirExisted)
        std::filesystem::remove(m_dir, ignored);  // only when empty
}

DefaultLogDir::DefaultLogDir() { IMOS_SetLogDir(nullptr); }

DefaultLogDir::~DefaultLogDir() { IMOS_SetLogDir(g_scratchLogDir.c_str()); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "imobj-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace imtest
