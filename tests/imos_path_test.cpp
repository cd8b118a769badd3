// Path text operations, directory creation and the standard directories with their overrides
// and the host's OS context.
#include "imos/imos_path.h"

#include "imos/imos_str.h"
#include "support/child_checks.h"
#include "support/platform.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <climits>

namespace {

// The view borrows the bytes of s, so s must outlive every use of it; a temporary such as
// View("ctx") lasts just to the end of the full expression. The length is the string's full size,
// so 0 bytes inside the string stay in the view. That is how the tables below place text behind a
// 0 byte. The const_cast is there because a view holds a plain char pointer.
IMPTR<char> View(const std::string& s) {
    return IMPTR<char>(const_cast<char*>(s.data()), static_cast<int>(s.size()));
}

// A null view becomes "<null>" so that a table can tell it from a view that has data but no
// length. SplitPath's rows depend on this difference.
std::string Text(IMPTR<char> v) {
    return v.m_data ? std::string(v.m_data, static_cast<size_t>(v.GetLength())) : "<null>";
}

// Unlike the overload for views, a null holder reads as "" here, so comparing texts cannot tell a
// null result from an empty one. Tests that care look at m_data themselves.
std::string Text(const IMSTR<char>& s) {
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.m_len)) : "";
}

// ---- separators and full paths ------------------------------------------------------------

TEST(ImPath, HasBackSlashLooksAtTheTextOnly) {
    struct Case {
        // The path is a std::string so that a row can give an explicit length.
        // std::string("ab\0\\", 4) holds the four bytes a, b, 0 and a backslash; a plain literal
        // would be cut at the 0 byte and the row would no longer test anything behind it.
        std::string path;
        int expected;
        const char* why;
    } cases[] = {
        {"a\\b", 1, "a backslash"},
        {"a/b", 0, "only forward slashes"},
        {"\xC3\xA9\\", 1, "after a two-byte character"},
        {"\xE2\\", 1, "an invalid lead byte is a character of its own"},
        {std::string("ab\0\\", 4), 0, "a backslash after the first 0 byte does not count"},
        {"", 0, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IMOS_HasBackSlash(View(c.path)), c.expected) << c.why;
}

TEST(ImPath, ReplaceBackSlashCopiesTheTextWithForwardSlashes) {
    struct Case {
        std::string path;
        const char* expected;  // "" for {null, 0}
        const char* why;
    } cases[] = {
        {"a\\b\\c", "a/b/c", "every backslash"},
        {"a/b", "a/b", "forward slashes stay"},
        {"\\\\server\\x", "//server/x", "a run of backslashes"},
        {std::string("x\\\0\\y", 5), "x/", "the copy ends at the first 0 byte"},
        {"", "", "empty"},
    };
    for (const Case& c : cases) {
        IMSTR<char> out;
        std::string stale = "stale";
        // The holder starts with old text, so the empty row passes only if the function clears out
        // instead of returning early and leaving "stale" behind.
        out.Assign(View(stale));
        IMOS_ReplaceBackSlash(View(c.path), out);
        EXPECT_EQ(Text(out), c.expected) << c.why;
        // An empty result may leave the holder with null data, so the terminator is looked at only
        // when there is a buffer. m_len does not count the terminator, which makes m_data[m_len]
        // the byte to check.
        if (out.m_data) {
            EXPECT_EQ(out.m_data[out.m_len], 0) << c.why << ": terminated";
        }
    }
    IMSTR<char> self;
    std::string text = "p\\q";
    self.Assign(View(text));
    // Source and destination share one buffer here. The function has to finish reading the source
    // before it gives up or overwrites the holder's storage, or the result would not be "p/q".
    IMOS_ReplaceBackSlash(self, self);
    EXPECT_EQ(Text(self), "p/q") << "the source may be the holder itself";
}

TEST(ImPath, IsFullPathWantsADriveOrARootSlash) {
    struct Case {
        // These rows hold views directly instead of strings, because null data with a length of 4,
        // or a length of 1 on "C:", cannot be expressed through a std::string's own size. The
        // drive test wants a ':' as the second byte within both the view and the text: "C:" cut to
        // length 1 fails on the first condition, "a\0:" on the second.
        IMPTR<char> path;
        int expected;
        const char* why;
    } cases[] = {
        {IMPTR<char>("C:x"), 1, "a drive, even without a separator after it"},
        {IMPTR<char>("C:\\dir"), 1, "a drive and a directory"},
        {IMPTR<char>("/usr/lib"), 1, "a POSIX root"},
        {IMPTR<char>("\\\\server\\share"), 0, "a network name has no drive"},
        {IMPTR<char>("\\dir"), 0, "a backslash root is not a drive"},
        {IMPTR<char>("dir/file"), 0, "relative"},
        {IMPTR<char>(":"), 0, "one byte cannot hold a drive"},
        {IMPTR<char>(const_cast<char*>("C:"), 1), 0, "the ':' lies past the view"},
        {IMPTR<char>(const_cast<char*>("a\0:"), 3), 0, "the ':' lies after the first 0 byte"},
        {IMPTR<char>(const_cast<char*>("\0C:"), 3), 1, "a 0 byte first leaves an empty path"},
        {IMPTR<char>(""), 1, "an empty path counts as full"},
        {IMPTR<char>(nullptr, 4), 1, "a null path is empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IMOS_IsFullPath(c.path), c.expected) << c.why;
}

// ---- parent directory ---------------------------------------------------------------------

TEST(ImPath, ParentDirEndsAtTheSeparatorBeforeTheLastComponent) {
    struct Case {
        std::string path;
        // A parent exists only if a separator is left once one at the very end is set aside.
        // "a/b/" gives "a/", since the slash after b is passed over and the one after a ends the
        // result. "a/" has no second separator and so no parent.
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
    // The address of this buffer serves as a marker. Every row starts with out pointing here with
    // length 4, so an unchanged pointer and length show that the function did not write to out,
    // which is its way of saying there is no parent.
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
        // The parent is a prefix of the path and starts at the same byte; nothing is copied. A
        // caller must therefore keep the path's storage alive for as long as it uses the parent.
        EXPECT_EQ(out.m_data, c.path.data()) << c.why << ": a view into the path";
    }
    IMPTR<char> out(keep, 4);
    // Null data with a positive length must be treated as empty before any byte is read. The
    // result is the same as for a path without a parent: out stays as it was.
    IMOS_GetParentDir(IMPTR<char>(nullptr, 5), out);
    EXPECT_EQ(out.m_data, keep) << "a null path leaves out alone";
}

// ---- split --------------------------------------------------------------------------------

TEST(ImPath, SplitGivesDirectoryNameAndExtension) {
    struct Case {
        std::string path;
        // The directory keeps its last separator and the extension keeps its '.', so the three
        // parts put together give the text again: "a/b.tar.gz" is "a/" + "b.tar" + ".gz". A part
        // that does not occur is a null view, which Text shows as "<null>".
        const char* dir;  // "<null>" for {null, 0}
        const char* name;
        const char* ext;
        const char* why;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\", "file", ".txt", "all three parts"},
        {".profile", "<null>", "<null>", ".profile",
         "a name that starts with '.' is all extension"},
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
    // Each out pointer is optional on its own. Asking for the extension alone must still find it
    // behind the directory and the name, although neither of these is stored.
    IMOS_SplitPath(View(path), nullptr, nullptr, &ext);
    EXPECT_EQ(Text(ext), ".e");
}

// ---- joining ------------------------------------------------------------------------------

TEST(ImPath, ConnectPathTrimsSeparatorsAndJoinsWithBackslashes) {
    struct Case {
        // Each part loses the separators at both of its ends and is then joined with one
        // backslash. A part made of separators only shrinks to nothing but still takes its place,
        // so "a", "//", "b" gives a, a backslash, an empty part, a second backslash and b.
        std::vector<std::string> parts;
        unsigned flags;
        const char* expected;  // "" for {null, 0}
        const char* why;
    } cases[] = {
        {{"a", "b", "c"}, 0, "a\\b\\c", "parts joined with '\\'"},
        {{"/usr/", "\\lib\\"}, 0, "usr\\lib", "separators trimmed on both sides"},
        {{"a/b", "c"}, 0, "a/b\\c", "separators inside a part stay"},
        {{"a", "b"}, IMOS_CONNECT_SEPLAST, "a\\b\\", "a separator after the last part"},
        {{"a", "b"}, IMOS_CONNECT_SEPFIRST, "\\a\\b", "a separator before the first part"},
        {{"a", "b"}, IMOS_CONNECT_SEPFIRST | IMOS_CONNECT_SEPLAST, "\\a\\b\\", "both"},
        {{"a", "//", "b"}, 0, "a\\\\b", "a part of separators only becomes an empty part"},
        {{std::string("a\0zz", 4), "b"}, 0, "a\\b", "a part ends at its first 0 byte"},
        {{"\xC3\xA9/", "\xE2"}, 0, "\xC3\xA9\\\xE2", "UTF-8, valid or not, is kept"},
        {{}, 0, "", "no parts give nothing"},
        {{}, IMOS_CONNECT_SEPFIRST, "\\", "no parts and a first separator"},
    };
    for (const Case& c : cases) {
        // The list holds views into the strings of the table row. These strings stay put for the
        // whole loop, so the views remain valid while ConnectPath trims them and builds the
        // result.
        IMList<IMPTR<char>> parts;
        for (const std::string& part : c.parts)
            parts.AddTail(View(part));
        IMSTR<char> out;
        const int len = IMOS_ConnectPath(out, parts, c.flags);
        EXPECT_EQ(Text(out), c.expected) << c.why;
        // The return value is the length of the joined text without its terminator, and it must
        // agree with the holder for the empty result as well, where both are 0.
        EXPECT_EQ(len, out.m_len) << c.why;
        if (out.m_data) {
            EXPECT_EQ(out.m_data[out.m_len], 0) << c.why << ": terminated";
        }
    }
}

TEST(ImPath, ConnectPathRewritesTheTrimmedPartsInTheList) {
    std::string a = "/usr/", b = "lib";
    IMList<IMPTR<char>> parts;
    parts.AddTail(View(a));
    parts.AddTail(View(b));
    IMSTR<char> out;
    // ConnectPath writes its trimmed views back into the caller's list. "/usr/" enters as five
    // bytes at a.data() and comes back as the three bytes "usr" one position later. A caller that
    // still needs the untrimmed parts has to keep them elsewhere.
    IMOS_ConnectPath(out, parts, 0);
    auto pos = parts.GetHeadPosition();
    // GetNext hands out the element at pos and moves pos on, so the two calls must stay in this
    // order for first and second to match a and b.
    const IMPTR<char> first = parts.GetNext(pos);
    const IMPTR<char> second = parts.GetNext(pos);
    EXPECT_EQ(first.m_data, a.data() + 1) << "the trimmed view points into the part";
    EXPECT_EQ(first.m_len, 3);
    EXPECT_EQ(second.m_data, b.data()) << "an untrimmed part keeps its view";
}

TEST(ImPath, ConnectPathFromViewsIntoItsOwnResult) {
    IMSTR<char> out;
    std::string text = "x/y";
    out.Assign(View(text));
    IMList<IMPTR<char>> parts;
    // Both parts point into the buffer that the result will replace: "x/" at offset 0 and "y" at
    // offset 2. The join has to be complete before out's old storage is released, or it would read
    // freed bytes.
    parts.AddTail(IMPTR<char>(out.m_data, 2));  // "x/"
    parts.AddTail(IMPTR<char>(out.m_data + 2, 1));
    IMOS_ConnectPath(out, parts, 0);
    EXPECT_EQ(Text(out), "x\\y");
}

// ---- simplification -----------------------------------------------------------------------

TEST(ImPath, SimplifyRemovesDotComponents) {
    struct Case {
        // A '.' anywhere in the text switches the rewriting on. Then separators become
        // backslashes, blanks around components go, and '.' and '..' are resolved. "a/../../b"
        // shows the order: the first '..' removes a, the second finds nothing to remove and stays,
        // and b follows, giving "..\b". Without a '.' the path is copied as it is, forward slashes
        // and blanks included.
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

TEST(ImPath, SimplifyKeepsADriveAsTheRoot) {
    struct Case {
        // A first component with a drive acts as a root that '..' cannot remove. In "C:/a/../../b"
        // the first '..' takes a, and the second meets the drive and is kept. Position matters: in
        // "x/../C:/../y.z" the C: is the second component, so it counts as a plain name and the
        // '..' after it removes it.
        std::string path;
        const char* simplified;
        const char* why;
    } cases[] = {
        {"C:/a/../../b", "C:\\..\\b", "'..' never takes the drive: the path stays rooted there"},
        {"C:/..", "C:\\..", "a '..' right after the drive stays"},
        {"C:/x/./../y", "C:\\y", "components after the drive go as usual"},
        {"C:x/../y.z", "C:x\\..\\y.z", "a drive-relative first component is the root too"},
        {" C: /../b.c", "C:\\..\\b.c", "the drive is seen after trimming"},
        {"x/../C:/../y.z", "y.z", "only the first component can be a drive"},
        {"/C:/../a.b", "\\a.b", "after a leading separator C: is a plain name"},
    };
    for (const Case& c : cases) {
        IMSTR<char> out;
        IMOS_SimplifyPath(out, View(c.path));
        EXPECT_EQ(Text(out), c.simplified) << c.why;
    }
}

TEST(ImPath, SimplifyReadsOnlyTheText) {
    struct Case {
        // Each tail behind a 0 byte is chosen to change the result if it were read. In the first
        // row "/../c" would remove b and give "a\c"; in the second the '.' would switch the
        // rewriting on and turn the slash in "a/b" into a backslash.
        std::string path;
        const char* simplified;
        const char* why;
    } cases[] = {
        {std::string("a/./b\0/../c", 11), "a\\b", "the path ends at its first 0 byte"},
        {std::string("a/b\0.", 5), "a/b", "a '.' after the 0 byte does not count"},
        {"\xC3\xA9/./\xC3\xBC.txt", "\xC3\xA9\\\xC3\xBC.txt", "UTF-8 components"},
        {"\xC3/./\xA9", "\xC3\\\xA9", "invalid UTF-8 is kept byte for byte"},
        {"\xE2/../x.y", "x.y", "an invalid byte is a component like any other"},
    };
    for (const Case& c : cases) {
        IMSTR<char> out;
        IMOS_SimplifyPath(out, View(c.path));
        EXPECT_EQ(Text(out), c.simplified) << c.why;
    }
}

TEST(ImPath, SimplifyingAgainChangesNothing) {
    const char* paths[] = {
        "C:/a/./b/../c",      // dots in the middle of a drive path
        "a/../../b/./c.d",    // a climbing relative path
        "\\\\server\\.\\x/",  // two leading and one trailing separator
        "C:/../x.y",          // a kept '..' after a drive
        " a /./\tb.c ",       // trimmed components
        "../../.",            // only '..' left
    };
    for (const char* path : paths) {
        IMSTR<char> once, twice;
        IMOS_SimplifyPath(once, IMPTR<char>(path));
        // The second pass can take two routes, and both must leave the text alone. "C:/a/./b/../c"
        // becomes "C:\a\c", which has no '.' left and is simply copied. "a/../../b/./c.d" becomes
        // "..\b\c.d", which still has dots and is rewritten in full again.
        IMOS_SimplifyPath(twice, once);
        EXPECT_EQ(Text(twice), Text(once)) << path;
    }
}

TEST(ImPath, SimplifyIntoItsOwnSource) {
    IMSTR<char> s;
    std::string text = "a/./b";
    s.Assign(View(text));
    // The components are read from the same holder that receives the result, so the text must not
    // be dropped or overwritten while components are still to be read.
    IMOS_SimplifyPath(s, s);
    EXPECT_EQ(Text(s), "a\\b");
}

// ---- directory creation -------------------------------------------------------------------

TEST(ImPath, CreateDirMakesTheLastComponent) {
    imtest::TempDir tmp;
    const std::string base = tmp.path();
    // This one-byte file lets a row below meet a name that is taken by something other than a
    // directory. The temporary stream closes at the end of the statement, so the file is complete
    // before the table runs.
    std::ofstream(base + "/file").put('x');
    struct Case {
        // The rows run in order against one directory and depend on each other: the first creates
        // "/new" and the second finds it there. Reordering them would swap their expected values.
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
        {base + std::string("/cut\0ignored", 12), 0, 0, "the path ends at its first 0 byte"},
        {base + "/\xFF\xFE", 0, 0, "invalid UTF-8 reaches the file system as the platform takes it"},
        {"/", 0, 1, "the root is not stripped to nothing"},
        {"", -1, -2, "empty path"},
        {std::string("\0/x", 3), -1, -2, "a 0 byte first leaves nothing"},
    };
    for (const Case& c : cases) {
        // The flag is set back to -2 for each row, a value CreateDir does not report in any of
        // them. This separates an empty path, which leaves the flag alone, from a failed creation
        // under an absent parent, which writes 0 and returns -1.
        int existed = -2;
        EXPECT_EQ(IMOS_CreateDir(View(c.path), &existed), c.result) << c.why;
        EXPECT_EQ(existed, c.existed) << c.why;
    }
    EXPECT_TRUE(std::filesystem::is_directory(base + "/new"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/slash"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/back")) << "the backslash was a separator";
    EXPECT_TRUE(std::filesystem::is_directory(base + "/cut"));
    EXPECT_TRUE(std::filesystem::is_directory(
        std::filesystem::u8path(base + imtest::FileSystemName("/\xFF\xFE"))));
    // A result of 0 covers both a new directory and an existing one, so a caller that passes null
    // for the flag gives up knowing which it was. The temporary path string lives until the call
    // has returned.
    EXPECT_EQ(IMOS_CreateDir(View(base + "/nullflag"), nullptr), 0) << "existed may be null";
}

// ---- file deletion --------------------------------------------------------------------------

TEST(ImPath, DelFileDeletesFilesOnly) {
    imtest::TempDir tmp;
    const std::string base = tmp.path();
    for (const char* name : {"/plain", "/back", "/cut"})
        std::ofstream(base + name).put('x');
    std::filesystem::create_directory(base + "/dir");
    struct Case {
        // Order matters here too: the first row deletes "/plain" and the second expects the same
        // path to fail because the file is gone. The loop and the directory above provide
        // everything the successful rows and the directory row need.
        std::string path;
        int result;
        const char* gone;  // the file that must be gone afterwards, or null
        const char* why;
    } cases[] = {
        {base + "/plain", 0, "/plain", "a file"},
        {base + "/plain", -1, nullptr, "already deleted"},
        {base + "\\back", 0, "/back", "backslashes become '/' on the file system"},
        {base + std::string("/cut\0.bak", 9), 0, "/cut", "the path ends at its first 0 byte"},
        {base + "/dir", -1, nullptr, "a directory is not deleted"},
        {base + "/missing/x", -1, nullptr, "a missing directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMOS_DelFile(View(c.path)), c.result) << c.why;
        if (c.gone) {
            EXPECT_FALSE(std::filesystem::exists(base + c.gone)) << c.why;
        }
    }
    // The result of -1 for "/dir" is not enough on its own; the directory must also still be there
    // after the refused deletion.
    EXPECT_TRUE(std::filesystem::is_directory(base + "/dir"));
}

TEST(ImPath, DelFileOfAnEmptyTextIsAnInternalCheckFailure) {
    // The log is put in place before the first call, so reports from all three calls would be
    // seen. The check for an empty report list must come before the third call, which is the one
    // that reports.
    imtest::ScopedLog log;
    EXPECT_EQ(IMOS_DelFile(IMPTR<char>()), -1);
    EXPECT_EQ(IMOS_DelFile(IMPTR<char>(const_cast<char*>("x"), 0)), -1);
    EXPECT_TRUE(log->Reports().empty()) << "an empty view is refused without a report";
    // This view has length 2 and data, so it is not refused as an empty view. Its text is empty
    // all the same because the first byte is 0, and that is noticed later by the check that
    // reports. The result is -1 on both routes.
    EXPECT_EQ(IMOS_DelFile(IMPTR<char>(const_cast<char*>("\0x"), 2)), -1);
    const std::vector<imtest::LogReport> reports = log->ReportsWithText("pathW.IsEmpty()");
    // This stops the test if the count is wrong, because the next lines index into the vector. The
    // reported file and line are compared literally, so they are part of the expected behaviour.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imos/imos");
    EXPECT_EQ(reports[0].line, 1201);
}

// ---- bad input ------------------------------------------------------------------------------

TEST(ImPath, EmptyViewsGetTheNeutralAnswer) {
    // The array holds a separator and a '.', so a function that ignored the zero or negative
    // length would find a directory, a name and an extension and give a visibly different answer.
    char text[] = "a/b.c";
    struct Case {
        IMPTR<char> path;
        const char* why;
    } cases[] = {
        {IMPTR<char>(), "{null, 0}"},
        {IMPTR<char>(nullptr, 7), "null data with a length"},
        {IMPTR<char>(text, 0), "zero length"},
        {IMPTR<char>(text, -3), "negative length"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMOS_HasBackSlash(c.path), 0) << c.why;
        EXPECT_EQ(IMOS_IsFullPath(c.path), 1) << c.why;
        IMSTR<char> out;
        IMOS_ReplaceBackSlash(c.path, out);
        EXPECT_EQ(out.m_data, nullptr) << c.why;
        IMOS_SimplifyPath(out, c.path);
        EXPECT_EQ(out.m_data, nullptr) << c.why;
        // GetParentDir and SplitPath treat their outputs differently for an empty path, and both
        // start from a non-null view to show it. The parent keeps its old value, while all three
        // split parts are overwritten with null views.
        IMPTR<char> parent(text, 1);
        IMOS_GetParentDir(c.path, parent);
        EXPECT_EQ(parent.m_data, text) << c.why << ": out left alone";
        IMPTR<char> dir(text, 1), name(text, 1), ext(text, 1);
        IMOS_SplitPath(c.path, &dir, &name, &ext);
        EXPECT_TRUE(dir.m_data == nullptr && name.m_data == nullptr && ext.m_data == nullptr)
            << c.why;
        EXPECT_EQ(IMOS_CreateDir(c.path, nullptr), -1) << c.why;
        EXPECT_EQ(IMOS_DelFile(c.path), -1) << c.why;
    }
}

// A length far past the text: every function stops at the text's 0 byte, so the answers are
// those for the text itself (ASan would catch a read past the array).
TEST(ImPath, AHugeLengthEndsAtTheText) {
    char text[] = "d\\./e.f";
    const IMPTR<char> exact(text, 7);
    // With INT_MAX the end of the view lies far beyond the array, so the 0 byte after the seven
    // characters of text is the only thing that stops a scan. Code that trusts the length, or
    // works from the end of the view backwards, would leave the array.
    const IMPTR<char> huge(text, INT_MAX);
    EXPECT_EQ(IMOS_HasBackSlash(huge), IMOS_HasBackSlash(exact));
    EXPECT_EQ(IMOS_IsFullPath(huge), IMOS_IsFullPath(exact));
    IMSTR<char> a, b;
    IMOS_SimplifyPath(a, huge);
    IMOS_SimplifyPath(b, exact);
    EXPECT_EQ(Text(a), Text(b));
    EXPECT_EQ(Text(a), "d\\e.f");
    IMOS_ReplaceBackSlash(huge, a);
    EXPECT_EQ(Text(a), "d/./e.f");
    IMPTR<char> parent, dir, name, ext;
    IMOS_GetParentDir(huge, parent);
    EXPECT_EQ(Text(parent), "d\\./");
    IMOS_SplitPath(huge, &dir, &name, &ext);
    EXPECT_EQ(Text(dir), "d\\./");
    EXPECT_EQ(Text(name), "e");
    EXPECT_EQ(Text(ext), ".f");
    IMList<IMPTR<char>> parts;
    parts.AddTail(huge);
    // A single part with no separator at either end and no flags comes back unchanged, dots and
    // mixed separators included. ConnectPath does not simplify; it only has to find where the
    // oversized part ends.
    IMOS_ConnectPath(a, parts, 0);
    EXPECT_EQ(Text(a), "d\\./e.f");
}

// ---- OS context ---------------------------------------------------------------------------

// Answers every question with a recognisable text and records what it was asked.
class FakeContext : public IImOSContext {
public:
    explicit FakeContext(const char* tag) : m_tag(tag) {}
    // Release counts and does not delete, because the tests create these contexts as local
    // variables. They can still read the count after the library has let go of the context.
    void Release() override { ++releases; }
    // This question carries no sub, so an empty view stands in for it and the answer ends with a
    // bare colon, as in "ctx:exe:".
    void GetExePath(IMSTR<char>& out) override { Answer(out, "exe", IMPTR<char>()); }
    void GetExeDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "exedir", sub); }
    void GetLogDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "logdir", sub); }
    void GetResDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "resdir", sub); }
    void GetDataDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "datadir", sub); }
    void GetTempDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "tempdir", sub); }
    void GetUsrResDir(IMSTR<char>& out, IMPTR<char> sub) override { Answer(out, "usrresdir", sub); }
    void GetUsrDataDir(IMSTR<char>& out, IMPTR<char> sub) override {
        Answer(out, "usrdatadir", sub);
    }
    int DelFile(IMPTR<char> path) override {
        deletedPath = Text(path);
        // The 5 here and the 7 from CreateDir differ from the 0 and -1 that the library gives in
        // these tests when it does the work itself. Seeing one of them in a result shows that the
        // context's answer was passed through.
        return 5;
    }
    int CreateDir(IMPTR<char> path, int* existed) override {
        createdPath = Text(path);
        // The pointer itself is kept, so a test can tell whether the library handed over the
        // caller's flag or one of its own. It is only compared, not read through later.
        existedSeen = existed;
        if (existed)
            *existed = 1;
        return 7;
    }

    int releases = 0;
    // This starts true and can only turn false: one answer into a holder that still has data is
    // remembered through all later questions, so a test can check it once at the end.
    bool outWasEmpty = true;
    std::string createdPath;
    std::string deletedPath;
    int* existedSeen = nullptr;

private:
    // Every answer has the form tag:question:sub, for example "ctx:logdir:s.log". One comparison
    // thus shows which context was asked, which question reached it and whether sub arrived whole.
    // An empty sub is handled apart because Text would turn a null view into "<null>".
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
    // The context must be declared before this object. Locals are destroyed in reverse order, and
    // the destructor below makes the library release the context, which therefore still has to
    // exist. Copying is disabled because the destructor of a copy would clear the context too
    // early.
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
    // Installing the same context twice must not count as replacing it. A plain "release the old
    // one, store the new one" would release b here and go on holding it.
    IMOS_SetOSContext(&b);
    EXPECT_EQ(b.releases, 0) << "installing the context already held keeps it";
    // A null pointer releases the last context and leaves none installed. This is also needed for
    // cleanup: a and b end with the test, and the library must not go on pointing to them.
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
    // The override is state of the whole process and would carry over into later tests. It is
    // cleared as soon as the answer is in out, which also prepares the second half, where the
    // context answers again.
    IMOS_SetLogDir(nullptr);
    EXPECT_EQ(Text(out), "D:/ra.log") << "nothing is inserted between override and sub";
    IMOS_GetLogDir(out, View(sub));
    EXPECT_EQ(Text(out), "ctx:logdir:a.log") << "a cleared override gives way to the context";
}

TEST(ImOSContext, CreateDirIsAnsweredByTheContextWithTheCallersFlag) {
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string path = "some\\dir\\";
    // The flag starts at 0 so that the 1 seen afterwards must have been written by the context
    // through this same pointer.
    int existed = 0;
    EXPECT_EQ(IMOS_CreateDir(View(path), &existed), 7);
    EXPECT_EQ(ctx.createdPath, "some\\dir\\") << "the path goes to the context unchanged";
    EXPECT_EQ(ctx.existedSeen, &existed);
    EXPECT_EQ(existed, 1);
    // The -1 comes from the library's own test for an empty path. Had the question been passed on,
    // the result would be 7.
    EXPECT_EQ(IMOS_CreateDir(IMPTR<char>(), &existed), -1) << "an empty path never reaches it";
}

TEST(ImOSContext, DelFileIsAnsweredByTheContext) {
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string path = "some\\file.txt";
    EXPECT_EQ(IMOS_DelFile(View(path)), 5);
    EXPECT_EQ(ctx.deletedPath, "some\\file.txt") << "the path goes to the context unchanged";
    // The recorded path is set to a marker first, since it still holds the path of the previous
    // call. If the empty path reached the context, the marker would be overwritten.
    ctx.deletedPath = "untouched";
    EXPECT_EQ(IMOS_DelFile(IMPTR<char>()), -1);
    EXPECT_EQ(ctx.deletedPath, "untouched") << "an empty path never reaches it";
}

using DirGetter = void (*)(IMSTR<char>&, IMPTR<char>);

struct NamedGetter {
    // All getters in the table share this signature. Calls through it have to pass sub explicitly,
    // because a function pointer carries no default arguments.
    DirGetter get;
    // The name equals the word that FakeContext puts into its answer for the same question, so
    // loops can build the expected text from the table row. A new getter needs the same word in
    // both places.
    const char* name;
};

const NamedGetter kAllGetters[] = {
    {&IMOS_GetExeDir, "exedir"},         {&IMOS_GetResDir, "resdir"},
    {&IMOS_GetDataDir, "datadir"},       {&IMOS_GetLogDir, "logdir"},
    {&IMOS_GetTempDir, "tempdir"},       {&IMOS_GetUsrResDir, "usrresdir"},
    {&IMOS_GetUsrDataDir, "usrdatadir"},
};

TEST(ImOSContext, AnswersEveryDirectoryQuestion) {
    imtest::DefaultLogDir defaults;  // no override may answer first
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string sub = "s.x";
    for (const NamedGetter& g : kAllGetters) {
        IMSTR<char> out;
        std::string stale = "stale";
        out.Assign(View(stale));
        g.get(out, View(sub));
        EXPECT_EQ(Text(out), std::string("ctx:") + g.name + ":s.x") << g.name;
    }
    EXPECT_TRUE(ctx.outWasEmpty) << "every getter empties out before asking";
}

// The four overridable directories, each with its setter.
struct Overridable {
    // The setter takes a C string; null and "" both remove the override. The other fields pair it
    // with the getter it affects and with that getter's word in FakeContext's answers.
    void (*set)(const char*);
    DirGetter get;
    const char* name;
};

const Overridable kOverridable[] = {
    {&IMOS_SetResDir, &IMOS_GetResDir, "resdir"},
    {&IMOS_SetDataDir, &IMOS_GetDataDir, "datadir"},
    {&IMOS_SetLogDir, &IMOS_GetLogDir, "logdir"},
    {&IMOS_SetTempDir, &IMOS_GetTempDir, "tempdir"},
};

TEST(ImOSContext, EachOverrideComesBeforeTheContext) {
    imtest::DefaultLogDir defaults;
    FakeContext ctx("ctx");
    ScopedContext scope(ctx);
    std::string sub = "a.png";
    for (const Overridable& o : kOverridable) {
        IMSTR<char> out;
        // The override is joined to sub as plain text, so "D:/r" and "a.png" give "D:/ra.png". A
        // caller that wants a directory has to end the override with a separator itself.
        o.set("D:/r");
        o.get(out, View(sub));
        EXPECT_EQ(Text(out), "D:/ra.png")
            << o.name << ": nothing is inserted between override and sub";
        for (const Overridable& other : kOverridable) {
            // Rows are told apart by their getter, which works because each getter occurs once in
            // the table. The three others must still be answered by the context while this
            // override is set.
            if (other.get == o.get)
                continue;
            other.get(out, View(sub));
            EXPECT_EQ(Text(out), std::string("ctx:") + other.name + ":a.png")
                << o.name << " overrides only itself";
        }
        o.set("");
        o.get(out, View(sub));
        EXPECT_EQ(Text(out), std::string("ctx:") + o.name + ":a.png") << o.name << ": empty clears";
        // The override is set again so that null has something to clear; after the empty string it
        // would be gone already. Each round also has to end with no override, because the next
        // round expects this directory to come from the context.
        o.set("D:/r");
        o.set(nullptr);
        o.get(out, View(sub));
        EXPECT_EQ(Text(out), std::string("ctx:") + o.name + ":a.png") << o.name << ": null clears";
    }
}

// Every getter empties out before it reads sub; a sub that views out must still arrive whole.
// (With ASan a freed read fails at once; without it the text is compared.)
TEST(ImStdDirs, SubMayViewOut) {
    imtest::DefaultLogDir defaults;
    // The expected text comes from the same getter with a sub that has storage of its own, so the
    // check works for whichever source is answering at the time. The argument source only labels
    // failures.
    auto check = [](const char* source) {
        for (const NamedGetter& g : kAllGetters) {
            IMSTR<char> expected;
            std::string sub = "x.log";
            g.get(expected, View(sub));
            IMSTR<char> out;
            std::string text = "junk/x.log";
            out.Assign(View(text));
            // The view covers the last five characters of "junk/x.log", that is "x.log" at offset
            // 5 inside out's own buffer. A getter that empties out first must have saved sub
            // before that.
            g.get(out, IMPTR<char>(out.m_data + 5, 5));
            EXPECT_EQ(Text(out), Text(expected)) << g.name << " answered by " << source;
            // Comparing two results of the same getter would also pass if both had lost sub.
            // Looking for "x.log" in the text rules that out.
            EXPECT_NE(Text(out).find("x.log"), std::string::npos)
                << g.name << " answered by " << source;
        }
    };
    // The three calls go through the sources from last to first in precedence: the plain layout,
    // then a context, then an override for the log directory on top of it. The first must run
    // before the context is installed.
    check("the layout");
    FakeContext ctx("ctx");
    {
        ScopedContext scope(ctx);
        check("the context");
        IMOS_SetLogDir("D:/r/");
        check("the override (logdir) and the context");
        IMOS_SetLogDir(nullptr);
    }
}

// ---- standard directories -----------------------------------------------------------------

// The library's file as the dynamic loader names it (found through an address inside it: its
// static empty string), simplified the way the library does: its '.' makes every separator a
// backslash.
std::string ExpectedExePath() {
    // Only the separators are rewritten below, so the comparison relies on a module path without
    // '.' or '..' components, which the library would resolve.
    std::string path = imtest::ModuleFileOf(IM_GetNullStr());
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST(ImStdDirs, ExePathIsTheLibrarysOwnFile) {
    const std::string expected = ExpectedExePath();
    // An empty expected path would make the comparisons below match empty answers, so the test
    // stops here if the module's file could not be named.
    ASSERT_FALSE(expected.empty());
    IMSTR<char> out;
    IMOS_GetExePath(out);
    EXPECT_EQ(Text(out), expected);
    IMOS_GetExeDir(out);
    // Adding 1 to the position of the last backslash keeps that separator in the directory. For
    // "\opt\lib.so" the position is 4, so five characters, "\opt\", remain. A sub can then be
    // appended without a separator of its own.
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
    // The expected text is built from the directory that the library reports, so the test holds
    // wherever the library was loaded from. The separator after "log" belongs to the layout, not
    // to sub.
    EXPECT_EQ(Text(logDir), Text(exeDir) + "log\\x.log");
}

TEST(ImStdDirs, LogOverrideIsKeptUnchangedAndClearedByEmpty) {
    imtest::DefaultLogDir defaults;
    const char* clears[] = {nullptr, ""};
    for (const char* clear : clears) {
        // The override is set anew in each round, so that null and "" each have something to
        // clear. Its forward slashes must come back as they are: unlike the exe path, an override
        // is not simplified.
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
    // One call determines the path, the directory and everything below it. The following checks
    // read all three levels, so a cache that was not replaced would show up.
    IMOS_SetExePath("C:\\app\\bin\\lib.dll");
    IMOS_GetExePath(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\lib.dll");
    IMOS_GetExeDir(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\");
    IMOS_GetLogDir(out, View(sub));
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\log\\x.log");

    // Here null and empty are ignored, in contrast to the directory overrides, where the same
    // values clear what was set.
    IMOS_SetExePath(nullptr);
    IMOS_SetExePath("");
    IMOS_GetExeDir(out);
    CHILD_CHECK(Text(out) == "C:\\app\\bin\\");  // null and empty change nothing

    // The given path is simplified before it is kept: '.' disappears and '..' takes lib with it,
    // which leaves \opt\app\bin\tool. This second path also shows that a directory already derived
    // from the first one is replaced.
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
    // The name must match the IMTEST_CHILD above. The child returns 0 when all its checks hold,
    // and its output is attached to a failure because the failed check is printed there.
    const imtest::ChildResult r = imtest::RunChild("SetExePath");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A failed check of a table row inside a child: print the row's reason, end with exit code 1.
#define CHILD_CHECK_ROW(cond, why)                                                         \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::printf("%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, why); \
            return 1;                                                                      \
        }                                                                                  \
    } while (0)

// The plain layout below a module at C:\app\bin\lib.dll, with no override and no context.
IMTEST_CHILD(PlainLayout) {
    imtest::TempDir cwd;  // a relative exe directory must find no "pkgdata" by chance
    // The working directory belongs to the process, so changing it in the child leaves the test
    // process where it was.
    CHILD_CHECK(chdir(cwd.path().c_str()) == 0);
    IMOS_SetExePath("C:\\app\\bin\\lib.dll");
    struct Case {
        DirGetter get;
        std::string sub;
        // The expected texts show plain appending at each step. The temp directory is the user
        // data directory plus "temp/", which explains the forward slash after backslashes, and sub
        // follows as given, even with '..' in it.
        const char* expected;
        const char* why;
    } cases[] = {
        {&IMOS_GetExeDir, "", "C:\\app\\bin\\", "the exe directory"},
        {&IMOS_GetLogDir, "x.log", "C:\\app\\bin\\log\\x.log", "log"},
        {&IMOS_GetTempDir, "", "C:\\app\\bin\\usr_data\\temp/", "temp: user data + temp/"},
        {&IMOS_GetTempDir, "t.tmp", "C:\\app\\bin\\usr_data\\temp/t.tmp", "temp with a sub"},
        {&IMOS_GetResDir, "a.png", "C:\\app\\bin\\res\\a.png", "resources"},
        {&IMOS_GetDataDir, "", "C:\\app\\bin\\data\\", "data"},
        {&IMOS_GetUsrResDir, "", "C:\\app\\bin\\usr_res\\", "user resources"},
        {&IMOS_GetUsrDataDir, "u", "C:\\app\\bin\\usr_data\\u", "user data"},
        {&IMOS_GetLogDir, std::string("x\0y", 3), "C:\\app\\bin\\log\\x",
         "sub ends at its first 0 byte"},
        {&IMOS_GetResDir, "../../etc", "C:\\app\\bin\\res\\../../etc", "sub is appended unchanged"},
    };
    for (const Case& c : cases) {
        IMSTR<char> out;
        c.get(out, View(c.sub));
        CHILD_CHECK_ROW(Text(out) == c.expected, c.why);
    }
    CHILD_CHECK(IMOS_GetUsePkgDir() == 0);

    IMOS_SetExePath("lib.so");  // no directory: every derived directory is empty
    for (const NamedGetter& g : kAllGetters) {
        IMSTR<char> out;
        std::string sub = "x";
        g.get(out, View(sub));
        // With no known exe directory the answer is null although sub is "x". Returning sub alone
        // would yield a relative path that resolves against the working directory.
        CHILD_CHECK_ROW(out.m_data == nullptr, g.name);
    }
    return 0;
}

TEST(ImStdDirs, PlainLayoutBelowTheExeDir) {
    const imtest::ChildResult r = imtest::RunChild("PlainLayout");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Resources and data below exe directory + pkgdata, as the package mode decides.
IMTEST_CHILD(PackageLayout) {
    imtest::TempDir tmp;
    const std::string base = tmp.path();
    IMOS_SetExePath((base + "/lib.so").c_str());
    IMSTR<char> exeDir;
    IMOS_GetExeDir(exeDir);
    const std::string e = Text(exeDir);
    CHILD_CHECK(!e.empty());
    // The package mode's answer and the resource, data and user resource directories.
    auto layout = [&e](int use, const char* res, const char* data) {
        IMSTR<char> out;
        if (IMOS_GetUsePkgDir() != use)
            return false;
        IMOS_GetResDir(out);
        if (Text(out) != e + res)
            return false;
        IMOS_GetDataDir(out);
        if (Text(out) != e + data)
            return false;
        IMOS_GetUsrResDir(out);
        return Text(out) == e + "usr_res\\";
    };
    const char* plainRes = "res\\";
    const char* plainData = "data\\";
    const char* pkgRes = "pkgdata\\res\\";
    const char* pkgData = "pkgdata\\data\\";

    CHILD_CHECK(layout(0, plainRes, plainData));  // no pkgdata: decided plain
    // The directory appears only after the first layout check has settled the mode as plain. The
    // next check therefore shows that an answer, once given, is not looked up again by itself.
    std::filesystem::create_directory(base + "/pkgdata");
    CHILD_CHECK(layout(0, plainRes, plainData));  // the decision is kept
    // The argument selects what happens: 1 looks for the directory now, 0 forces the plain layout
    // without regard to it, -1 leaves the decision to the next question, and 7 stands for other
    // values, which act like 0.
    IMOS_CheckAndSetUsePkgDir(1);
    CHILD_CHECK(layout(1, pkgRes, pkgData));  // asked again: it exists
    IMOS_CheckAndSetUsePkgDir(0);
    CHILD_CHECK(layout(0, plainRes, plainData));  // forced plain although it exists
    IMOS_CheckAndSetUsePkgDir(-1);
    CHILD_CHECK(layout(1, pkgRes, pkgData));  // undecided again: decided on first need
    IMOS_CheckAndSetUsePkgDir(7);
    CHILD_CHECK(layout(0, plainRes, plainData));  // any other value is plain
    // The directory has to go before a file can take its name. Asking with 1 afterwards must give
    // plain, because a matching name is not enough if it is no directory.
    std::filesystem::remove(base + "/pkgdata");
    std::ofstream(base + "/pkgdata").put('x');
    IMOS_CheckAndSetUsePkgDir(1);
    CHILD_CHECK(layout(0, plainRes, plainData));  // a file named pkgdata is no package

    // While the exe directory is unknown nothing is looked for in the working directory, and
    // the mode stays undecided until it is known.
    imtest::TempDir cwd;
    // This sets a trap: with an empty exe directory, a search for "pkgdata" would become a
    // relative one and find this directory in the working directory.
    std::filesystem::create_directory(cwd.path() + "/pkgdata");
    CHILD_CHECK(chdir(cwd.path().c_str()) == 0);
    IMOS_SetExePath("lib.so");
    IMOS_CheckAndSetUsePkgDir(-1);
    CHILD_CHECK(IMOS_GetUsePkgDir() == 0);
    IMOS_CheckAndSetUsePkgDir(1);
    CHILD_CHECK(IMOS_GetUsePkgDir() == 0);
    IMOS_CheckAndSetUsePkgDir(-1);
    CHILD_CHECK(IMOS_GetUsePkgDir() == 0);
    // The mode was last set to -1 and then answered 0 while the exe directory was unknown. Getting
    // 1 now, with no further call to set the mode, shows that the earlier 0 was a temporary answer
    // and was not stored.
    IMOS_SetExePath((cwd.path() + "/lib.so").c_str());
    CHILD_CHECK(IMOS_GetUsePkgDir() == 1);
    return 0;
}

TEST(ImStdDirs, PackageLayoutFollowsThePackageMode) {
    const imtest::ChildResult r = imtest::RunChild("PackageLayout");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A heap context of the host that says when it is released, and deletes itself.
class ReportingContext final : public IImOSContext {
public:
    // The counter may be null when a test goes by the printed line alone. If one is given, it must
    // outlive the context, since it is written during Release.
    explicit ReportingContext(int* releases) : m_releases(releases) {}
    void Release() override {
        if (m_releases)
            ++*m_releases;
        // The line goes straight to descriptor 1, so it does not depend on stdio buffers being
        // flushed when the release happens during unload. The length leaves out the literal's
        // terminating 0, because the parent compares the output exactly.
        const char line[] = "context released\n";
        (void)!write(1, line, sizeof line - 1);
        // The object must come from new, and nothing may use it after Release returns. A second
        // release would act on freed memory, which is why the library has to forget the pointer as
        // it releases.
        delete this;
    }

private:
    int* m_releases;
};

IMTEST_CHILD(ClearGlobalData) {
    imtest::TempDir tmp;
    std::filesystem::create_directory(tmp.path() + "/pkgdata");
    IMOS_SetExePath((tmp.path() + "/lib.so").c_str());
    // Each kind of state is set up before the clearing: the exe path, the package mode, an
    // override and a context. The checks afterwards then separate what is forgotten from what is
    // kept.
    IMOS_CheckAndSetUsePkgDir(1);
    CHILD_CHECK(IMOS_GetUsePkgDir() == 1);
    IMOS_SetResDir("D:/r/");
    int releases = 0;
    IMOS_SetOSContext(new ReportingContext(&releases));

    IMOS_ClearGlobalData();
    CHILD_CHECK(releases == 1);
    CHILD_CHECK(IMOS_GetOSContext() == nullptr);
    IMSTR<char> out;
    IMOS_GetExePath(out);
    CHILD_CHECK(Text(out) == ExpectedExePath());  // the cache refilled from the library's file
    IMOS_GetResDir(out);
    CHILD_CHECK(Text(out) == "D:/r/");      // overrides stay
    CHILD_CHECK(IMOS_GetUsePkgDir() == 1);  // so does the package mode
    // The second call runs with no context installed. The counter staying at 1 shows that the
    // pointer was dropped along with the first release.
    IMOS_ClearGlobalData();
    CHILD_CHECK(releases == 1);  // nothing left to release
    return 0;
}

TEST(ImStdDirs, ClearGlobalDataForgetsContextAndExeCaches) {
    const imtest::ChildResult r = imtest::RunChild("ClearGlobalData");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// At unload the context is released once and every held text is freed (a leak would fail the
// child under LeakSanitizer).
IMTEST_CHILD(UnloadReleasesTheState) {
    IMOS_SetExePath("C:\\app\\lib.dll");
    IMOS_SetResDir("r/");
    IMOS_SetDataDir("d/");
    IMOS_SetLogDir("l/");
    IMOS_SetTempDir("t/");
    // Nothing is cleared before the child returns. The context and the texts set above stay held
    // on purpose, so that only the library's own cleanup at unload can release them.
    IMOS_SetOSContext(new ReportingContext(nullptr));
    IMSTR<char> out;
    IMOS_GetExeDir(out);
    return 0;
}

TEST(ImStdDirs, UnloadReleasesTheContextOnce) {
    const imtest::ChildResult r = imtest::RunChild("UnloadReleasesTheState");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The exact comparison covers both errors: empty output would mean that the context was not
    // released, and a repeated line that it was released twice.
    EXPECT_EQ(r.output, "context released\n");
}

// ---- threads ------------------------------------------------------------------------------

// Starts n threads running body(i) at (nearly) the same moment and joins them.
void RunTogether(int n, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Each thread gets its own copy of i, since the loop variable changes while threads are
    // starting. The body and the counter are captured by reference, which is valid because the
    // function joins every thread before it returns.
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Each thread reports in and then spins until all n have done so. This brings the
            // first calls of body close together, which gives races a chance to show; without it
            // an early thread could finish before the last one starts.
            ++ready;
            while (ready.load() < n) {
            }
            body(i);
        });
    for (auto& t : threads)
        t.join();
}

// Concurrent first calls fill the caches harmlessly, also while other threads keep clearing them:
// every answer is the whole exe path or directory.
TEST(ImStdDirsThreads, ConcurrentFirstCallsAndClearsAgree) {
    // The expected texts are worked out before any thread runs, from the module's file and not
    // through the getters under test.
    const std::string exePath = ExpectedExePath();
    const std::string exeDir = exePath.substr(0, exePath.rfind('\\') + 1);
    // The threads only count mismatches in an atomic, and the one assertion is made after all of
    // them have been joined.
    std::atomic<int> wrong{0};
    for (int round = 0; round < 40; ++round) {
        // Every round starts with empty caches, so the eight threads compete to fill them again.
        // Without this only the first round would test first calls.
        IMOS_ClearGlobalData();
        RunTogether(8, [&](int i) {
            IMSTR<char> out;
            for (int k = 0; k < 20; ++k) {
                // Threads 0 and 1 clear the caches at k = 0, 4, 8, 12 and 16 and ask in their
                // other 15 steps, while the six other threads ask in all 20. Clearing thus
                // overlaps with both filling and reading.
                if (i < 2 && k % 4 == 0) {
                    IMOS_ClearGlobalData();
                    continue;
                }
                IMOS_GetExeDir(out);
                if (Text(out) != exeDir)
                    ++wrong;
                IMOS_GetExePath(out);
                if (Text(out) != exePath)
                    ++wrong;
            }
        });
    }
    EXPECT_EQ(wrong, 0);
}

// A host context that notes any question asked after its release. Contexts are kept alive by the
// test, so a late call is counted rather than crashing.
class CountingContext final : public IImOSContext {
public:
    explicit CountingContext(std::atomic<int>* late) : m_late(late) {}
    // Release only marks the object. The test owns the contexts and keeps them to the end, so a
    // question that comes too late finds a live object and can be counted.
    void Release() override { released = true; }
    void GetExePath(IMSTR<char>& out) override { Answer(out); }
    void GetExeDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetLogDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetResDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetDataDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetTempDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetUsrResDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    void GetUsrDataDir(IMSTR<char>& out, IMPTR<char>) override { Answer(out); }
    int DelFile(IMPTR<char>) override { return Answered(); }
    int CreateDir(IMPTR<char>, int*) override { return Answered(); }

    // The flag is atomic because the thread that replaces contexts sets it while other threads may
    // be reading it in a question.
    std::atomic<bool> released{false};

private:
    // Every question passes through here, the directory getters by way of Answer. A question that
    // overlaps a release counts as late if the flag is already set when it looks.
    int Answered() {
        if (released.load())
            ++*m_late;
        return 0;
    }
    void Answer(IMSTR<char>& out) {
        Answered();
        out.Assign(View("ctx"));
    }
    std::atomic<int>* m_late;
};

// Replacing or clearing the context waits for questions in flight: no context is asked anything
// after it was released.
TEST(ImStdDirsThreads, AContextIsNeverAskedAfterItsRelease) {
    std::atomic<int> late{0};
    std::vector<std::unique_ptr<CountingContext>> contexts;
    // All contexts exist before the threads start, and the vector does not change afterwards, so
    // get() can be used without a lock. Each one is installed at most once, so its released flag
    // needs no reset.
    for (int i = 0; i < 200; ++i)
        contexts.push_back(std::make_unique<CountingContext>(&late));
    std::atomic<bool> done{false};
    RunTogether(5, [&](int i) {
        // Thread 0 alone changes the context, and the four others keep asking until it is done.
        if (i == 0) {
            for (size_t k = 0; k < contexts.size(); ++k) {
                // Every third step clears the global data instead of installing a context. Context
                // 0 is thus released by being replaced with 1, and context 1 by the clearing at k
                // = 2; both ways of letting go are tested against running questions.
                if (k % 3 == 2)
                    IMOS_ClearGlobalData();
                else
                    IMOS_SetOSContext(contexts[k].get());
            }
            // The last context is released while the other threads are still asking, so this
            // release is tested as well. Setting done first would let them stop before it.
            IMOS_SetOSContext(nullptr);
            done = true;
            return;
        }
        IMSTR<char> out;
        while (!done.load()) {
            IMOS_GetExeDir(out);
            IMOS_GetUsrDataDir(out);
            // In the moments without a context the library carries out the deletion itself, so the
            // name must be one that does not exist in the working directory.
            IMOS_DelFile(View("no-such-file"));
        }
    });
    IMOS_ClearGlobalData();
    EXPECT_EQ(late, 0);
}

}  // namespace
