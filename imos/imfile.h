// The file-system calls of the path functions and the leak report (library only), one
// implementation per platform: imos/posix/imfile_posix.cpp and imos/win32/imfile_win32.cpp.
//
// Paths are the library's UTF-8 texts, zero-terminated, with the separators the platform
// accepts ('/' on POSIX; '/' or '\' on Windows, where they reach the wide-character calls as
// UTF-16). None of these report or allocate from the tracked allocator, except ImFile_ModulePath,
// whose result is a library text.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

#include <cstdio>

// Whether path names an existing directory.
IMOBJ_LOCAL bool ImFile_IsDir(const char* path);
// Whether anything exists under path.
IMOBJ_LOCAL bool ImFile_Exists(const char* path);
// Creates one directory: 0 on success, -1 on failure.
IMOBJ_LOCAL int ImFile_MakeDir(const char* path);
// Deletes one file: 0 on success, -1 on failure.
IMOBJ_LOCAL int ImFile_Delete(const char* path);
// Opens a C stream on path with a fopen mode; null on failure.
IMOBJ_LOCAL std::FILE* ImFile_Open(const char* path, const char* mode);
// out = the absolute path of the module (shared library or DLL) that holds anchor, in the
// platform's own spelling; empty when the platform cannot name it.
IMOBJ_LOCAL void ImFile_ModulePath(IMSTR<char>& out, const void* anchor);
