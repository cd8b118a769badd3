// Paths and standard directories.
//
// All paths are UTF-8 text: IMPTR<char> views in, IMSTR<char> holders or views out. Path text
// keeps the separators it was given ('\\' or '/'; the directory layout texts use '\\'); where a
// path reaches the file system on POSIX every backslash becomes '/'. Views returned by
// IMOS_GetParentDir and IMOS_SplitPath point into the caller's path and live as long as it does.
// Every function that fills an IMSTR builds its result aside and then replaces the holder's old
// text, so its inputs may view that holder; on failure the holder is left {null, 0}.
//
// Bad input is never an error: a null or empty view, a view whose text ends early at a 0 byte,
// invalid UTF-8 or a length that the text ends before: every function reads path text up to its
// first 0 byte (never past m_len) and gives the neutral answer its line names.
//
// The standard directories derive from the library's own file (the "exe path"): its directory
// with a fixed relative part. In the plain layout ("package mode" not 1):
//   resources "res\\", data "data\\", user resources "usr_res\\", user data "usr_data\\",
//   log "log\\", temp: user data + "temp/".
// In the package layout (package mode 1) resources are "pkgdata\\res\\" and data
// "pkgdata\\data\\"; the others stay. A host may override the resource, data, log and temp
// directories one by one, or answer every path question itself by installing an OS context; an
// override comes before the context. The process-wide path state takes no lock: set overrides,
// the package mode and the context during start-up, before several threads ask for directories.
// It lives from load to unload; at unload the context is released and every cached text freed.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

// Host object that answers path questions in place of the library. The library owns the one it
// holds: it calls Release when the context is replaced and at unload. The default bodies leave
// out untouched and answer -1.
class IMOBJ_API IImOSContext {
public:
    // Called when the library lets the context go (replaced, or at unload); nothing by default.
    virtual void Release() {}
    // Fills out with the exe path, answering for IMOS_GetExePath.
    virtual void GetExePath(IMSTR<char>& out) { (void)out; }
    // Fills out with the exe directory followed by sub, answering for IMOS_GetExeDir.
    virtual void GetExeDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the resource directory followed by sub, answering for IMOS_GetResDir.
    virtual void GetResDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the data directory followed by sub, answering for IMOS_GetDataDir.
    virtual void GetDataDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the log directory followed by sub, answering for IMOS_GetLogDir.
    virtual void GetLogDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the temp directory followed by sub, answering for IMOS_GetTempDir.
    virtual void GetTempDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the user resource directory followed by sub, answering for IMOS_GetUsrResDir.
    virtual void GetUsrResDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // Fills out with the user data directory followed by sub, answering for IMOS_GetUsrDataDir.
    virtual void GetUsrDataDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // 0 when the directory exists or was created, else -1; *existed (when given) tells which.
    virtual int CreateDir(IMPTR<char> path, int* existed) {
        (void)path, (void)existed;
        return -1;
    }
    // 0 when the file was deleted, else -1.
    virtual int DelFile(IMPTR<char> path) {
        (void)path;
        return -1;
    }

protected:
    ~IImOSContext() = default;
};

// ---- path text ----------------------------------------------------------------------------
// Separators are '\\' and '/'. Text is read up to its first 0 byte; valid multi-byte UTF-8
// sequences are stepped over whole (no byte of one can be a separator, a '.' or a 0).

// 1 when the text of path holds a backslash, else 0 (0 for an empty path).
IMOBJ_API int IMOS_HasBackSlash(IMPTR<char> path);
// out = a copy of the text of path with every backslash replaced by '/'; {null, 0} when the text
// is empty. path may view out.
IMOBJ_API void IMOS_ReplaceBackSlash(IMPTR<char> path, IMSTR<char>& out);
// 1 when the text of path starts with a drive (its second byte is ':', as in C:x) or with '/';
// 0 otherwise (\\server\share is 0). An empty path gives 1.
IMOBJ_API int IMOS_IsFullPath(IMPTR<char> path);

// out = the parent directory of path, with its trailing separator: a/b/c gives a/b/, a/b/ gives
// a/. A path without such a separator (or an empty one) leaves out unchanged.
IMOBJ_API void IMOS_GetParentDir(IMPTR<char> path, IMPTR<char>& out);

// Views of the directory (through the last separator), the name and the extension (from the
// last '.' of the name part, included). A missing part is {null, 0}; each out pointer may be
// null. A '.' in a directory component does not start an extension: a\.b\c gives dir a\.b\ and
// name c. C:\dir\file.txt gives C:\dir\, file, .txt; .profile gives no name and ext .profile.
IMOBJ_API void IMOS_SplitPath(IMPTR<char> path, IMPTR<char>* dir, IMPTR<char>* name,
                              IMPTR<char>* ext);

// Joins the parts with '\\'. First every part that starts or ends with separators is replaced, in
// parts itself, by its text without them (a part of separators only becomes {null, 0}); so a
// part is also cut at its first 0 byte. flags as IMOS_Connect: IMOS_CONNECT_SEPLAST (0x01) puts
// a separator after the last part, IMOS_CONNECT_SEPFIRST (0x02) one before the first. An empty
// result leaves out {null, 0}. Returns out's new length. The parts may view out.
IMOBJ_API int IMOS_ConnectPath(IMSTR<char>& out, IMList<IMPTR<char>>& parts, unsigned flags);

// A path without '.' is copied unchanged. Otherwise it is split at separators (empty components
// dropped, each trimmed of "\r\n\t "), "." components removed, each ".." removes the component
// before it (when there is one and it is not ".."), and the rest is joined with '\\', keeping one
// leading and one trailing separator when the path had them: C:/a/./b/../c gives C:\a\c.
// A relative path may climb: a/../../b gives ..\b. A drive is a root: when the path does not
// start with a separator and its first component's second byte is ':' (C:, C:x), ".." never
// removes that component and stays after it, so C:/a/../../b gives C:\..\b, never the relative b.
// A component of blanks only is kept as an empty one (a/ /b. gives a\\b.); apart from that,
// simplifying a result again changes nothing. path may view out.
IMOBJ_API void IMOS_SimplifyPath(IMSTR<char>& out, IMPTR<char> path);

// Creates the last component of path (one trailing separator ignored; missing parents make it
// fail). 0 when the path already exists (file or directory; *existed = 1) or was created
// (*existed = 0); -1 otherwise. existed may be null. With an OS context installed the context
// answers, and existed is passed on to it. The root alone ("/") keeps its separator: it exists.
IMOBJ_API int IMOS_CreateDir(IMPTR<char> path, int* existed);

// Deletes the file at path (not a directory). 0 when deleted, -1 otherwise (an empty path, a
// missing file, a directory). With an OS context installed the context answers. A path whose
// text is empty (a 0 byte first) is also an internal-check failure ("pathW.IsEmpty()").
IMOBJ_API int IMOS_DelFile(IMPTR<char> path);

// ---- standard directories -----------------------------------------------------------------
// Getters first empty out (an OS context is handed an empty out). sub is appended unchanged, up
// to its first 0 byte (no separator inserted); an empty sub appends nothing. sub may view out:
// it is copied aside first. When the exe directory is unknown every derived directory is empty.

// Sets the exe path (simplified) and the exe directory (its parent). Null or empty: nothing.
IMOBJ_API void IMOS_SetExePath(const char* path);
// The OS context's answer, else the library's own file (found on first use, then cached).
IMOBJ_API void IMOS_GetExePath(IMSTR<char>& out);
// The OS context's answer, else the exe path's directory (cached) + sub; empty (sub too) while
// the exe directory is unknown.
IMOBJ_API void IMOS_GetExeDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());

// Stores a copy of dir as the log directory override, unchanged (no separator added). Null or
// empty clears the override.
IMOBJ_API void IMOS_SetLogDir(const char* dir);
// The override + sub, else the OS context's answer, else exe directory + "log\\" + sub.
IMOBJ_API void IMOS_GetLogDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());

// The same for the resource, data and temp directory overrides.
IMOBJ_API void IMOS_SetResDir(const char* dir);
// As IMOS_SetResDir, for the data directory.
IMOBJ_API void IMOS_SetDataDir(const char* dir);
// As IMOS_SetResDir, for the temp directory.
IMOBJ_API void IMOS_SetTempDir(const char* dir);
// The override + sub, else the OS context's answer, else exe directory + "res\\" + sub
// ("pkgdata\\res\\" in the package layout).
IMOBJ_API void IMOS_GetResDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());
// The override + sub, else the OS context's answer, else exe directory + "data\\" + sub
// ("pkgdata\\data\\" in the package layout).
IMOBJ_API void IMOS_GetDataDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());
// The override + sub, else the OS context's answer, else exe directory + "usr_data\\temp/" + sub.
IMOBJ_API void IMOS_GetTempDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());
// The OS context's answer, else exe directory + "usr_res\\" + sub (no override).
IMOBJ_API void IMOS_GetUsrResDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());
// The OS context's answer, else exe directory + "usr_data\\" + sub (no override).
IMOBJ_API void IMOS_GetUsrDataDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());

// Package mode. v = 1: the mode becomes 1 when the directory exe directory + "pkgdata" exists,
// else 0. Any other v is stored as it is: 0 (or any value but 1) forces the plain layout, -1
// makes the mode undecided again.
IMOBJ_API void IMOS_CheckAndSetUsePkgDir(int v);
// 1 in the package layout, else 0. An undecided mode is decided here (and kept) by looking for
// the "pkgdata" directory; while the exe directory is unknown the answer is 0 and the mode stays
// undecided.
IMOBJ_API int IMOS_GetUsePkgDir();

// Releases the context held (its Release) and stores ctx without taking a further reference.
// Installing the context already held changes nothing.
IMOBJ_API void IMOS_SetOSContext(IImOSContext* ctx);
// The context held, or null. Borrowed.
IMOBJ_API IImOSContext* IMOS_GetOSContext();
// Releases and forgets the OS context and empties the exe path and exe directory caches (they
// refill from the library's own file on next use). The four overrides and the package mode stay.
IMOBJ_API void IMOS_ClearGlobalData();
