// Runs a piece of test code in a fresh process: the test program re-runs itself with
// "--imobj-child <name>" and the named routine becomes the whole program. Used where a test needs
// a process in which the runtime was never started, or needs what happens at process exit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace imtest {

using ChildMain = int (*)();

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildMain main);
};

struct ChildResult {
    int exitCode = -1;      // the child's exit status, or -1 when it did not exit normally
    bool timedOut = false;  // the child was still running at the deadline and was killed
    std::string output;     // everything it wrote to stdout and stderr
};

// How long RunChild waits for a child before it kills it: a child that hangs (a deadlock at
// exit, say) fails its test instead of holding up the whole suite. Long enough for the heaviest
// child (a million nested maps) under ThreadSanitizer on a loaded two-core machine, and below
// CTest's 120 s per test, so the child's own output still reaches the log.
constexpr int kChildDeadlineSeconds = 100;

// Runs the registered child routine with extra environment variables (name, value), killing it
// when it is still running after deadlineSeconds.
ChildResult RunChild(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     int deadlineSeconds = kChildDeadlineSeconds);

// Used by the test program's main: runs the child routine named on the command line, if any.
bool RunChildFromCommandLine(int argc, char** argv, int* exitCode);

// A fresh, empty temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The log directory the test program points the library at (none in child processes).
void SetScratchLogDir(const std::string& dir);

// The leak file of the day in the default log directory (log/ next to the library), for child
// processes that run with the defaults a host has (no log directory set). Test processes that
// run at the same time share that file, so the object holds an exclusive lock across processes
// for its lifetime; it notes what the file held at the start and puts it back at the end
// (removing the file, and the directory, when it made them).
class DefaultLeakFile {
public:
    DefaultLeakFile();
    ~DefaultLeakFile();
    DefaultLeakFile(const DefaultLeakFile&) = delete;
    DefaultLeakFile& operator=(const DefaultLeakFile&) = delete;

    // What was appended to the file since the start (or since the last Take), and forgets it.
    std::string Take();
    const std::string& path() const { return m_path; }

private:
    void Restore();

    void* m_lock = nullptr;  // the cross-process lock (support/child_process_platform.h)
    std::string m_dir;
    std::string m_path;
    bool m_dirExisted = false;
    bool m_fileExisted = false;
    std::string m_original;  // the file's content at the start
};

// Clears the log-directory override for a test that checks the default layout, and puts the
// scratch directory back afterwards.
class DefaultLogDir {
public:
    DefaultLogDir();
    ~DefaultLogDir();
    DefaultLogDir(const DefaultLogDir&) = delete;
    DefaultLogDir& operator=(const DefaultLogDir&) = delete;
};

}  // namespace imtest

// Defines a child routine: IMTEST_CHILD(Name) { ...; return exit code; }
#define IMTEST_CHILD(name)                                                  \
    static int name##_child();                                              \
    static ::imtest::ChildRegistrar name##_registrar(#name, &name##_child); \
    static int name##_child()
