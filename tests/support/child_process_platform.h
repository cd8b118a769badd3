// The operating system's side of support/child_process.cpp, one implementation per platform:
// support/posix/child_process_posix.cpp and support/win32/child_process_win32.cpp.
#pragma once

#include "support/child_process.h"

#include <string>
#include <utility>
#include <vector>

namespace imtest::platform {

// The flag that makes the test program run a child routine: "<program> --imobj-child <name>".
constexpr char kChildFlag[] = "--imobj-child";

// Starts this program again as "--imobj-child name" with the extra environment variables, its
// standard output and error joined in one pipe, and collects the output until it exits. A child
// still running after deadlineSeconds is killed: timedOut set, exitCode -1.
ChildResult StartChild(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       int deadlineSeconds);

// In the child: its output reaches the parent byte for byte (no "\r\n" for "\n").
void MakeOutputBinary();

// Holds an exclusive lock across processes on the file at path (created when missing) until
// UnlockFile; null when it cannot be had.
void* LockFile(const std::string& path);
void UnlockFile(void* lock);

// A new, empty directory under the system's temporary directory.
std::string MakeTempDir();

}  // namespace imtest::platform
