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
    int exitCode = -1;   // the child's exit status, or -1 when it did not exit normally
    std::string output;  // everything it wrote to stdout and stderr
};

// Runs the registered child routine with extra environment variables (name, value).
ChildResult RunChild(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env = {});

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
