// Path text operations, directory creation and the standard directories with their overrides
// and the host's OS context.
#include "imos/imos_path.h"

#include "imos/imos_str.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>

// A failed check inside a child process: print where, and end the child with exit code 1.
#define CHILD_CHECK(cond)                                                                \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);        \
            return 1;                                                                    \
        }                                                                                \
    } while (0)

namespace {

IMPTR<char> View(const std::string& s) { return IMPTR<char>(const_cast<char*>(s.data()), static_cast<int>(s.size())); }

std::string Text(IMPTR<char> v) { return v.m_data ? std::string(v.m_data, static_cast<size_t>(v.GetLength())) : "<null>"; }

std::string Text(const IMSTR<char>& s) { return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.m_len)) : ""; }

// ---- parent directory ---------------------------------------------------------------------

TEST(ImPath, ParentDirEndsAtTheSeparatorBeforeTheLastComponent) {
    struct Case {
        std::string path;
        const char* parent;  // null: out is left as it was
        const char* why;
    } cases[] = {
        {"a/b/c", "a/b/", "a file's directory"},
        {"a/b/", "a/", "a directory's parent"},
        {"a\\b\\c", "a\\b\\", "backslashes"},
        {"a\\b/c", "a\\b/", "mixed separators"},
        {"/x", "/", "a root entry"},
        {"C:\\dir\\", "C:\\", "a drive's directory"},
        {std::string("a/b\0/c/d", 8), "a/", "text ends at its first 0 byte"},
        {"abc", nullptr, "only a name"},
        {"a/", nullptr, "only one directory"},
        {"/", nullptr, "only a separator"},
        {"", nullptr, "empty"},
    };
    char keep[] = "keep";
    for (const Case& c : cases) {
        IMPTR<char> out(keep, 4);
        IMOS_GetParentDir(View(c.path), out);
        if (!c.parent) {
            EXPECT_EQ(out.m_data, keep) << c.why;
            EXPECT_EQ(out.m_len, 4) << c.why;
            continue;
        }
        EXPECT_EQ(Text(out), c.parent) << c.why;
        EXPECT_EQ(out.m_data, c.path.data()) << c.why << ": a view into the path";
    }
    IMPTR<char> out(keep, 4);
    IMOS_GetParentDir(IMPTR<char>(nullptr, 5), out);
    EXPECT_EQ(out.m_data, keep) << "a null path leaves out alone";
}

// ---- split --------------------------------------------------------------------------------

TEST(ImPath, SplitGivesDirectoryNameAndExtension) {
    struct Case {
        std::string path;
        const char* dir;  // "<null>" for {null, 0}
        const char* name;
        const char* ext;
        const char* why;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\", "file", ".txt", "all three parts"},
        {".profile", "<null>", "<null>", ".profile", "a name that starts with '.' is all extension"},
        {"a/b.tar.gz", "a/", "b.tar", ".gz", "the last '.' starts the extension"},
        {"name", "<null>", "name", "<null>", "no directory, no extension"},
        {"dir/", "dir/", "<null>", "<null>", "a directory only"},
        {"file.", "<null>", "file", ".", "a trailing '.'"},
        {"a\\.b\\c", "a\\.b\\", "c", "<null>", "a '.' in a directory starts no extension"},
        {std::string("x/y.z\0.w", 8), "x/", "y", ".z", "text ends at its first 0 byte"},
        {"", "<null>", "<null>", "<null>", "empty"},
    };
    for (const Case& c : cases) {
        IMPTR<char> dir, name, ext;
        IMOS_SplitPath(View(c.path), &dir, &name, &ext);
        EXPECT_EQ(Text(dir), c.dir) << c.why;
        EXPECT_EQ(Text(name), c.name) << c.why;
        EXPECT_EQ(Text(ext), c.ext) << c.why;
    }
}

TEST(ImPath, SplitAcceptsNullOutPointers) {
    std::string path = "d/n.e";
    IMPTR<char> ext;
    IMOS_SplitPath(View(path), nullptr, nullptr, &ext);
    EXPECT_EQ(Text(ext), ".e");
}

// ---- simplification -----------------------------------------------------------------------

TEST(ImPath, SimplifyRemovesDotComponents) {
    struct Case {
        std::string path;
        const char* simplified;
        const char* why;
    } cases[] = {
        {"C:/a/./b/../c", "C:\\a\\c", "'.' goes, '..' takes the component before"},
        {"../x", "..\\x", "a leading '..' stays"},
        {"a/../../b", "..\\b", "a '..' with nothing before it stays"},
        {"../../a", "..\\..\\a", "'..' does not remove '..'"},
        {"/a/./b/", "\\a\\b\\", "one leading and one trailing separator kept"},
        {"\\\\server\\share\\a.txt", "\\server\\share\\a.txt", "two leading separators become one"},
        {" a /./\tb ", "a\\b", "components are trimmed of blanks"},
        {"a/ /b/.", "a\\\\b", "a blank component is kept as an empty one"},
        {"a//b/./", "a\\b\\", "empty components are dropped"},
        {"/./", "\\", "nothing left but the leading separator"},
        {".", "", "nothing left at all"},
        {"C:/no/dots/here", "C:/no/dots/here", "without '.' the path is copied byte for byte"},
        {"  spaced \\ path  ", "  spaced \\ path  ", "not even trimmed without '.'"},
        {"", "", "empty"},
    };
    for (const Case& c : cases) {
        IMSTR<char> out;
        IMOS_SimplifyPath(out, View(c.path));
        EXPECT_EQ(Text(out), c.simplified) << c.why;
        if (out.m_data) {
            EXPECT_EQ(out.m_data[out.m_len], 0) << c.why << ": terminated";
        }
    }
}

TEST(ImPath, SimplifyIntoItsOwnSource) {
    IMSTR<char> s;
    std::string text = "a/./b";
    s.Assign(View(text));
    IMOS_SimplifyPath(s, s);
    EXPECT_EQ(Text(s), "a\\b");
}

// ---- directory creation -------------------------------------------------------------------

TEST(ImPath, CreateDirMakesTheLastComponent) {
    imtest::TempDir tmp;
    const std::string base = tmp.path();
    std::ofstream(base + "/file").put('x');
    struct Case {
        std::string path;
        int result;
        int existed;  // -2: not written
        const char* why;
    } cases[] = {
        {base + "/new", 0, 0, "created"},
        {base + "/new", 0, 1, "already there"},
        {base + "/slash/", 0, 0, "one trailing separator ignored"},
        {base + "\\back", 0, 0, "backslashes become '/' on the file system"},
        {base + "/file", 0, 1, "an existing file counts as existing"},
        {base + "/missing/child", -1, 0, "missing parents are not made"},
        {"", -1, -2, "empty path"},
    };
    for (const Case& c : cases) {
        int existed = -2;
        EXPECT_EQ(IMOS_CreateDir(View(c.path), &existed), c.result) << c.why;
        EXPECT_EQ(existed, c.existed) << c.why;
    }
    EXPECT_TRUE(std::filesystem::is_directory(base + "/new"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/slash"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/back")) << "the backslash was a separator";
    EXPECT_EQ(IMOS_CreateDir(View(base + "/nullflag"), nullptr), 0) << "existed may be null";
}

// ---- OS context ---------------------------------------------------------------------------

// Answers every question with a recognisable text and records what it was asked.
class FakeContext : public IImOSContext {
public:
    explicit FakeContext(const char* tag) : m_tag(tag) {}
    void Release() override { ++releases; }
    void GetExePath(IMSTR<char>& out) override { Answer(out, "exe", IMPTR<char>()); }
    void GetExeDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "exedir", sub); }
    void GetLogDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "logdir", sub); }
    int CreateDir(IMPTR<char> path, int* existed) override {
        createdPath = Text(path);
        existedSeen = existed;
        if (existed)
            *existed = 1;
        return 7;
    }

    int releases = 0;
    bool outWasEmpty = true;
    std::string createdPath;
    int* existedSeen = nullptr;

private:
    void Answer(IMSTR<char>& out, const char* what, IMPTR<char> sub) {
        outWasEmpty = outWasEmpty && out.m_data == nullptr;
        const std::string text = m_tag + ":" + what + ":" + (sub.IsEmpty() ? "" : Text(sub));
        out.Assign(View(text));
    }
    std::string m_tag;
};

// Installs a context for one scope and takes it away again.
class ScopedContext {
public:
    explicit ScopedContext(FakeContext& ctx) { IMOS_SetOSContext(&ctx); }
    ~ScopedContext() { IMOS_SetOSContext(nullptr); }
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;
};

TEST(ImOSContext, ReplacingReleasesTheOldOneOnce) {
    FakeContext a("a"), b("b");
    IMOS_SetOSContext(&a);
    EXPECT_EQ(IMOS_GetOSContext(), &a);
    IMOS_SetOSContext(&b);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(b.releases, 0);
    IMOS_SetOSContext(&b);
    EXPECT_EQ(b.releases, 0) << "installing the context already held keeps it";
    IMOS_SetOSContext(nullptr);
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(IMOS_GetOSContext(), nullptr);
}

TEST(ImOSContext, AnswersThePathQuestions) {
    imtest::DefaultLogDir defaults;  // an override would answer before the context
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string sub = "s.log";
    IMSTR<char> out;
    std::string stale = "stale";
    out.Assign(View(stale));
    IMOS_GetExePath(out);
    EXPECT_EQ(Text(out), "ctx:exe:");
    IMOS_GetExeDir(out, View(sub));
    EXPECT_EQ(Text(out), "ctx:exedir:s.log");
    IMOS_GetLogDir(out, View(sub));
    EXPECT_EQ(Text(out), "ctx:logdir:s.log");
    EXPECT_TRUE(ctx.outWasEmpty) << "every getter empties out before asking";
}

TEST(ImOSContext, LogOverrideComesBeforeTheContext) {
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    IMOS_SetLogDir("D:/r");
    IMSTR<char> out;
    std::string sub = "a.log";
    IMOS_GetLogDir(out, View(sub));
    IMOS_SetLogDir(nullptr);
    EXPECT_EQ(Text(out), "D:/ra.log") << "nothing is inserted between override and sub";
    IMOS_GetLogDir(out, View(sub));
    EXPECT_EQ(Text(out), "ctx:logdir:a.log") << "a cleared override gives way to the context";
}

TEST(ImOSContext, CreateDirIsAnsweredByTheContextWithTheCallersFlag) {
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string path = "some\\dir\\";
    int existed = 0;
    EXPECT_EQ(IMOS_CreateDir(View(path), &existed), 7);
    EXPECT_EQ(ctx.createdPath, "some\\dir\\") << "the path goes to the context unchanged";
    EXPECT_EQ(ctx.existedSeen, &existed);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(IMOS_CreateDir(IMPTR<char>(), &existed), -1) << "an empty path never reaches it";
}

// ---- standard directories -----------------------------------------------------------------

// The library's file as the dynamic loader names it (found through an address inside it: its
// static empty string), simplified the way the library does: its '.' makes every separator a
// backslash.
std::string ExpectedExePath() {
    Dl_info info;
    if (!dladdr(IM_GetNullStr(), &info) || !info.dli_fname)
        return "";
    std::string path = std::filesystem::absolute(info.dli_fname).string();
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST(ImStdDirs, ExePathIsTheLibrarysOwnFile) {
    const std::string expected = ExpectedExePath();
    ASSERT_FALSE(expected.empty());
    IMSTR<char> out;
    IMOS_GetExePath(out);
    EXPECT_EQ(Text(out), expected);
    IMOS_GetExeDir(out);
    EXPECT_EQ(Text(out), expected.substr(0, expected.rfind('\\') + 1));
    std::string sub = "x";
    IMOS_GetExeDir(out, View(sub));
    EXPECT_EQ(Text(out), expected.substr(0, expected.rfind('\\') + 1) + "x");
}

TEST(ImStdDirs, LogDirIsBelowTheExeDir) {
    imtest::DefaultLogDir defaults;
    IMSTR<char> exeDir, logDir;
    IMOS_GetExeDir(exeDir);
    std::string sub = "x.log";
    IMOS_GetLogDir(logDir, View(sub));
    EXPECT_EQ(Text(logDir), Text(exeDir) + "log\\x.log");
}

TEST(ImStdDirs, LogOverrideIsKeptUnchangedAndClearedByEmpty) {
    imtest::DefaultLogDir defaults;
    const char* clears[] = {nullptr, ""};
    for (const char* clear : clears) {
        IMOS_SetLogDir("/var/log/app");
        IMSTR<char> out;
        IMOS_GetLogDir(out);
        EXPECT_EQ(Text(out), "/var/log/app");
        IMOS_SetLogDir(clear);
        IMSTR<char> exeDir;
        IMOS_GetExeDir(exeDir);
        IMOS_GetLogDir(out);
        EXPECT_EQ(Text(out), Text(exeDir) + "log\\") << (clear ? "empty" : "null") << " clears";
    }
}

// Setting the exe path replaces the caches for the rest of the process: in a child.
IMTEST_CHILD(SetExePath) {
    IMSTR<char> out;
    std::string sub = "x.log";
    IMOS_SetExePath("C:\\app\\bin\\lib.dll");
    IMOS_GetExePath(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\lib.dll");
    IMOS_GetExeDir(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\");
    IMOS_GetLogDir(out, View(sub));
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\log\\x.log");

    IMOS_SetExePath(nullptr);
    IMOS_SetExePath("");
    IMOS_GetExeDir(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\");  // null and empty change nothing

    IMOS_SetExePath("/opt/app/./lib/../bin/tool");
    IMOS_GetExePath(out);
    CHILD_CHECK(Text(out) == "\\opt\\app\\bin\\tool");
    IMOS_GetExeDir(out);
    CHILD_CHECK(Text(out) == "\\opt\\app\\bin\\");

    IMOS_SetExePath("lib.so");  // no directory: every derived directory is empty
    IMOS_GetExeDir(out);
    CHILD_CHECK(out.IsEmpty());
    IMOS_GetLogDir(out, View(sub));
    CHILD_CHECK(out.IsEmpty());
    return 0;
}

TEST(ImStdDirs, SetExePathReplacesBothCaches) {
    const imtest::ChildResult r = imtest::RunChild("SetExePath");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
