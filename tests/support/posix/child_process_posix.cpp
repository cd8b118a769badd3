// Child processes, file locks and temporary directories of the tests on POSIX: fork and exec of
// /proc/self/exe, poll for the deadline, flock.
#include "support/child_process_platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace imtest::platform {
namespace {

[[noreturn]] void ExecChild(int out, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    for (const auto& [key, value] : env)
        setenv(key.c_str(), value.c_str(), 1);
    const char* args[] = {"/proc/self/exe", kChildFlag, name.c_str(), nullptr};
    execv(args[0], const_cast<char**>(args));
    _exit(126);
}

// Reads the child's output until it closes the pipe; false when the deadline passed first.
bool CollectUntil(int in, std::chrono::steady_clock::time_point deadline, std::string& output) {
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {in, POLLIN, 0};
        const int n = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        const ssize_t got = read(in, buf, sizeof buf);
        if (got <= 0)
            return true;
        output.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace

ChildResult StartChild(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       int deadlineSeconds) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        ExecChild(fds[1], name, env);
    }
    close(fds[1]);
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    if (!CollectUntil(fds[0], deadline, result.output)) {
        kill(pid, SIGKILL);
        result.timedOut = true;
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void MakeOutputBinary() {}  // POSIX streams never translate line ends

void* LockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return nullptr;
    }
    return new int(fd);
}

void UnlockFile(void* lock) {
    int* fd = static_cast<int*>(lock);
    if (!fd)
        return;
    close(*fd);  // releases the lock
    delete fd;
}

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "imobj-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace imtest::platform
