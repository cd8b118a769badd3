// The base interface of every numbered module of the registry.
//
// Modules are not reference-counted: the registry owns what it holds and destroys it with
// Delete. The static default object of each module interface answers IsNull with 1; a real
// module answers 0.
#pragma once

#include "imobj/imdefs.h"

// Module ids that the library looks up.
enum IMMODULEID : unsigned {
    IMMODULE_LOG = 2,
    IMMODULE_CORELIB = 3,
    IMMODULE_MKSET = 4,
    IMMODULE_MEMPROC = 5,
    IMMODULE_STRFORMAT = 6,
    IMMODULE_HEX2STR = 7,
};

// A numbered module of the registry (see above).
class IMOBJ_API IImModule {
public:
    // Destroys the module object and frees its memory.
    virtual void Delete() {}
    // The interface the module offers under id, or null; a module answers its own id with itself.
    virtual void* QueryModule(unsigned id) {
        (void)id;
        return nullptr;
    }
    // Free for the module's own use; the core library answers 0, script modules 1.
    virtual int GetFlags() { return 0; }
    // Sent before Delete when the module is removed or every module is unloaded.
    virtual void OnUnload() {}
    // 1 for the static default object of an interface, 0 for a real module.
    virtual int IsNull() { return 1; }

protected:
    ~IImModule() = default;
};
