/*
 * Runs registered test routines in a separate process and manages the log and temporary
 * directories of the tests. Registrars fill a name table during static initialisation. RunChild
 * then forks and executes the same program with a flag and a name, and in the new process
 * RunChildFromCommandLine looks the routine up and runs it. Output comes back to the parent
 * through a pipe, the exit status through waitpid.
 */
#include "support/child_process.h"

#include "imos/imos_path.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace imtest {
namespace {

// A function-local static is built on first use, so registrars in other source files can add to it
// whatever the order of static initialisation.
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
    // Without this the parent itself would hold the pipe open for writing, and read would never
    // report its end.
    close(fds[1]);
    ChildResult result;
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before waitpid, because a child that fills the pipe would otherwise
    // block while the parent waits for it.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
