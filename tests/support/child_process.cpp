// The portable part of the tests' child processes and log directories; the operating system's
// part is behind support/child_process_platform.h.
#include "support/child_process.h"

#include "support/child_process_platform.h"
#include "support/platform.h"

#include "imos/imos_path.h"
#include "imos/imos_str.h"
#include "imos/imos_time.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>

namespace imtest {
namespace {

// A local static is built on first use. ChildRegistrar objects in other source files run during
// static initialisation, possibly before a namespace-level map here would exist.
std::map<std::string, ChildMain>& Registry() {
    static std::map<std::string, ChildMain> registry;
    return registry;
}

std::string g_scratchLogDir;

// Binary mode keeps the byte counts exact, which Take relies on when it cuts off the old content.
// A file that cannot be opened reads as empty.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directory of the library's own file, where its default log directory lies.
std::filesystem::path LibraryDir() {
    // The address of a library function leads to the module that holds the library, wherever the
    // test program itself lies.
    const std::string file = ModuleFileOf(reinterpret_cast<const void*>(&IM_GetNullStr));
    if (file.empty())
        throw std::runtime_error("the library's file is unknown");
    return std::filesystem::u8path(file).parent_path();
}

}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

bool RunChildFromCommandLine(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], platform::kChildFlag) != 0)
        return false;
    // Must come before the routine runs, so that everything it prints reaches the parent
    // unchanged.
    platform::MakeOutputBinary();
    auto it = Registry().find(argv[2]);
    *exitCode = it == Registry().end() ? 127 : it->second();
    return true;
}

ChildResult RunChild(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     int deadlineSeconds) {
    ChildResult result = platform::StartChild(name, env, deadlineSeconds);
    if (result.timedOut)
        result.output += "\n[child killed: still running after " +
                         std::to_string(deadlineSeconds) + " s]\n";
    return result;
}

void SetScratchLogDir(const std::string& dir) {
    g_scratchLogDir = dir;
    IMOS_SetLogDir(dir.c_str());
}

DefaultLeakFile::DefaultLeakFile() {
    const std::filesystem::path dir = LibraryDir() / "log";
    m_dir = dir.u8string() + "/";
    // One lock per library build, outside the directory it guards.
    const std::filesystem::path lockPath =
        std::filesystem::temp_directory_path() /
        ("imobj-default-log-" + std::to_string(std::hash<std::string>()(m_dir)) + ".lock");
    // Taken before the file is looked at. Otherwise, lines that another test process was still
    // adding could be recorded as original content and written back later.
    m_lock = platform::LockFile(lockPath.u8string());
    if (!m_lock)
        throw std::runtime_error("cannot lock " + lockPath.u8string());
    ImDateTime now;
    imTime().GetNow(now);
    char name[64];
    // Month and day are not padded with zeros. The path is fixed here for the object's lifetime.
    std::snprintf(name, sizeof name, "leak(%d-%d-%d).log", now.wYear, now.wMonth, now.wDay);
    m_path = m_dir + name;
    m_dirExisted = std::filesystem::exists(dir);
    m_fileExisted = std::filesystem::exists(std::filesystem::u8path(m_path));
    if (m_fileExisted)
        m_original = ReadAll(std::filesystem::u8path(m_path));
}

DefaultLeakFile::~DefaultLeakFile() {
    // The file is put back while the lock is still held, so the next holder sees the original
    // state.
    Restore();
    platform::UnlockFile(m_lock);
}

std::string DefaultLeakFile::Take() {
    // Read before Restore wipes the additions. With 10 original bytes and 25 now, the last 15 are
    // returned, and the next Take again starts from 10.
    const std::string now = ReadAll(std::filesystem::u8path(m_path));
    Restore();
    return now.size() > m_original.size() ? now.substr(m_original.size()) : std::string();
}

void DefaultLeakFile::Restore() {
    const std::filesystem::path file = std::filesystem::u8path(m_path);
    // The destructor calls this, so removal uses the overloads that report errors instead of
    // throwing. A file that was never created is no problem either.
    std::error_code ignored;
    if (m_fileExisted) {
        // Truncating and rewriting drops whatever was appended since the start.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << m_original;
        return;
    }
    std::filesystem::remove(file, ignored);
    if (!m_dirExisted)
        std::filesystem::remove(file.parent_path(), ignored);  // only when empty
}

DefaultLogDir::DefaultLogDir() { IMOS_SetLogDir(nullptr); }

DefaultLogDir::~DefaultLogDir() { IMOS_SetLogDir(g_scratchLogDir.c_str()); }

TempDir::TempDir() : m_path(platform::MakeTempDir()) {}

TempDir::~TempDir() {
    // An exception leaving a destructor would end the program, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
}

}  // namespace imtest
