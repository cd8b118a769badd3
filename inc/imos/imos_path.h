// Paths and standard directories.
//
// All paths are UTF-8 text: IMPTR<char> views in, IMSTR<char> holders or views out. Path text
// keeps the separators it was given ('\\' or '/'; the directory layout texts use '\\'); where a
// path reaches the file system on POSIX every backslash becomes '/'. Views returned by
// IMOS_GetParentDir and IMOS_SplitPath point into the caller's path and live as long as it does.
// Every function that fills an IMSTR first empties it, so on failure it is left {null, 0}.
//
// The standard directories derive from the library's own file (the "exe path"): its directory
// with a fixed relative part ("log\\" for the log directory). A host may override a directory
// (IMOS_SetLogDir) or answer every path question itself by installing an OS context. The
// process-wide path state takes no lock: set overrides and the context during start-up, before
// several threads ask for directories.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

// Host object that answers path questions in place of the library. The library owns the one it
// holds: it calls Release when the context is replaced and at unload. The default bodies leave
// out untouched and answer -1.
class IMOBJ_API IImOSContext {
public:
    virtual void Release() {}
    virtual void GetExePath(IMSTR<char>& out) { (void)out; }
    virtual void GetExeDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetResDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetDataDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetLogDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetTempDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetUsrResDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    virtual void GetUsrDataDir(IMSTR<char>& out, IMPTR<char> sub) { (void)out, (void)sub; }
    // 0 when the directory exists or was created, else -1; *existed (when given) tells which.
    virtual int CreateDir(IMPTR<char> path, int* existed) { (void)path, (void)existed; return -1; }
    // 0 when the file was deleted, else -1.
    virtual int DelFile(IMPTR<char> path) { (void)path; return -1; }

protected:
    ~IImOSContext() = default;
};

// ---- path text ----------------------------------------------------------------------------
// Separators are '\\' and '/'. Text is read up to its first 0 byte; valid multi-byte UTF-8
// sequences are stepped over whole (no byte of one can be a separator, a '.' or a 0).

// out = the parent directory of path, with its trailing separator: a/b/c gives a/b/, a/b/ gives
// a/. A path without such a separator (or an empty one) leaves out unchanged.
IMOBJ_API void IMOS_GetParentDir(IMPTR<char> path, IMPTR<char>& out);

// Views of the directory (through the last separator), the name and the extension (from the
// last '.' of the name part, included). A missing part is {null, 0}; each out pointer may be
// null. A '.' in a directory component does not start an extension: a\.b\c gives dir a\.b\ and
// name c. C:\dir\file.txt gives C:\dir\, file, .txt; .profile gives no name and ext .profile.
IMOBJ_API void IMOS_SplitPath(IMPTR<char> path, IMPTR<char>* dir, IMPTR<char>* name, IMPTR<char>* ext);

// A path without '.' is copied unchanged. Otherwise it is split at separators (empty components
// dropped, each trimmed of "\r\n\t "), "." components removed, each ".." removes the component
// before it (when there is one and it is not ".."), and the rest is joined with '\\', keeping one
// leading and one trailing separator when the path had them: C:/a/./b/../c gives C:\a\c.
IMOBJ_API void IMOS_SimplifyPath(IMSTR<char>& out, IMPTR<char> path);

// Creates the last component of path (one trailing separator ignored; missing parents make it
// fail). 0 when the path already exists (file or directory; *existed = 1) or was created
// (*existed = 0); -1 otherwise. existed may be null. With an OS context installed the context
// answers, and existed is passed on to it.
IMOBJ_API int IMOS_CreateDir(IMPTR<char> path, int* existed);

// ---- standard directories -----------------------------------------------------------------
// Getters first empty out, so sub must not point into out. sub is appended unchanged (no
// separator inserted); an empty sub appends nothing. When the exe directory is unknown every
// derived directory is empty.

// Sets the exe path (simplified) and the exe directory (its parent). Null or empty: nothing.
IMOBJ_API void IMOS_SetExePath(const char* path);
// The OS context's answer, else the library's own file (found on first use, then cached).
IMOBJ_API void IMOS_GetExePath(IMSTR<char>& out);
// The OS context's answer, else the exe path's directory (cached) + sub.
IMOBJ_API void IMOS_GetExeDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());

// Stores a copy of dir as the log directory override, unchanged (no separator added). Null or
// empty clears the override.
IMOBJ_API void IMOS_SetLogDir(const char* dir);
// The override + sub, else the OS context's answer, else exe directory + "log\\" + sub.
IMOBJ_API void IMOS_GetLogDir(IMSTR<char>& out, IMPTR<char> sub = IMPTR<char>());

// Releases the context held (its Release) and stores ctx without taking a further reference.
// Installing the context already held changes nothing.
IMOBJ_API void IMOS_SetOSContext(IImOSContext* ctx);
// The context held, or null. Borrowed.
IMOBJ_API IImOSContext* IMOS_GetOSContext();
