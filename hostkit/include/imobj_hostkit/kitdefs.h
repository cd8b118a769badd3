// Build-wide definitions of the host kit: its export macro and the module base it shares.
//
// The host kit (library imobj_hostkit) is host code: it links against libimobj and implements the
// modules a host supplies. libimobj never depends on it. It is built with hidden visibility like
// the library; everything marked IMKIT_API is exported.
#pragma once

#include "imobj/imobj.h"

#if defined(_WIN32)
#if defined(IMKIT_BUILDING_LIBRARY)
#define IMKIT_API __declspec(dllexport)
#else
#define IMKIT_API __declspec(dllimport)
#endif
#else
// Marks the host kit's exported classes and functions.
#define IMKIT_API __attribute__((visibility("default")))
#endif

// The module id every kit module also answers in QueryModule (with itself), so that the kit can
// tell its own modules from a host's when it removes them.
enum : unsigned { IMKIT_MODULE_TAG = 0x4B495400u };

// Supplies the module operations for a kit module implementing interface I: Delete destroys the
// object (kit modules are allocated with new), QueryModule answers I::ModuleId and
// IMKIT_MODULE_TAG with the object, IsNull answers 0. GetFlags keeps I's answer.
template <class I>
class CImKitModule : public I {
public:
    // Destroys the module object (kit modules are allocated with new).
    void Delete() override { delete this; }
    // The module for I::ModuleId and IMKIT_MODULE_TAG; null for any other id.
    void* QueryModule(unsigned id) override {
        return id == static_cast<unsigned>(I::ModuleId) || id == IMKIT_MODULE_TAG
                   ? static_cast<I*>(this)
                   : nullptr;
    }
    // 0: a kit module is never the null module.
    int IsNull() override { return 0; }

    CImKitModule() = default;
    CImKitModule(const CImKitModule&) = delete;
    CImKitModule& operator=(const CImKitModule&) = delete;

protected:
    virtual ~CImKitModule() = default;
};
