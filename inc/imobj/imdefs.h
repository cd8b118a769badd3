// Build-wide definitions shared by every public header: the export macro and the scalar types
// that the value handle stores inline.
#pragma once

// The public headers are C++17 (the CMake targets and the pkg-config files say so as well).
static_assert(__cplusplus >= 201703L,
              "imobj's headers need C++17: compile with -std=c++17 or later");

#include <cstddef>
#include <cstdint>

// IMOBJ_API marks every symbol that the shared library exports. The library is built with
// hidden visibility, so anything without the mark stays private to it.
#if defined(_WIN32)
#if defined(IMOBJ_BUILDING_LIBRARY)
#define IMOBJ_API __declspec(dllexport)
#else
#define IMOBJ_API __declspec(dllimport)
#endif
#define IMOBJ_LOCAL
#else
#define IMOBJ_API __attribute__((visibility("default")))
// Marks an internal function of the library: never exported.
#define IMOBJ_LOCAL __attribute__((visibility("hidden")))
#endif

// The library's own thread-local state on its hot paths is reached with one
// thread-pointer-relative load on ELF platforms.
#if defined(__ELF__)
#define IMOBJ_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define IMOBJ_TLS_MODEL
#endif

// Inline scalars of a value handle. The three 32-bit kinds are 32-bit on every platform; a
// parameter is pointer-sized and carries full addresses.
typedef int32_t IMOBJ_INT_T;
// The IMOBJ_UINT scalar.
typedef uint32_t IMOBJ_UINT_T;
// The IMOBJ_FLOAT scalar.
typedef float IMOBJ_FLOAT_T;
// The IMOBJ_PARAM scalar: pointer-sized.
typedef uintptr_t IMOBJ_PARAM_T;

// Nesting limit of Copy, Move, IsDataEqual, ToStr and printing of containers: past it the call
// gives its neutral result and the internal-check report says so once.
#define IMOBJ_MAX_DEPTH 1000
