// Module registry and start-up.
//
// The registry holds numbered modules and owns them: replacing or removing a module, and
// UnloadAll, send OnUnload and then Delete. Ids below 128 live in an array, higher ids in an
// ordered map. An occupied id is never overwritten, and after Freeze nothing can be removed.
// The registry takes no lock: hosts register modules during start-up, before other threads run.
//
// CCoreInit starts the runtime (registers the core library as module 3) and stops it (unloads
// every module and closes the object memory pool). Only the first CCoreInit ever constructed
// starts anything; every destructor stops.
#pragma once

#include "imobj/immodule.h"
#include "imos/imos_mem.h"

#include <new>
#include <utility>

class CImObj;
class IImFetch;

// A module that scripts and hosts call by method number.
class IMOBJ_API IImObjModule : public IImModule {
public:
    // Runs the module's operation methodId with args; null by default (and for unknown ids).
    virtual CImObj Call(unsigned methodId, IImFetch& args);

protected:
    ~IImObjModule() = default;
};

// The module registry (see above); g_moduleMgr is the one instance.
class IMOBJ_API IImModuleMgr {
public:
    // Notices to every module first (high ids ascending, then ids 127 down to 0), then deletion.
    virtual void UnloadAll() = 0;
    // Registers m under id, or removes the module under id when m is null. Refusals are silent
    // and leave the caller owning m.
    virtual void SetModule(unsigned id, IImModule* m) = 0;
    // The module under id, borrowed; null when the id is empty.
    virtual IImModule* GetModule(unsigned id) = 0;
    // From now on SetModule removes nothing (and, as always, overwrites no occupied id); new ids
    // may still be registered.
    virtual void Freeze() = 0;
    // 1 after Freeze, else 0.
    virtual int IsFrozen() = 0;

protected:
    ~IImModuleMgr() = default;
};

// The one registry of the process.
extern IMOBJ_API IImModuleMgr* g_moduleMgr;

// The module registered under id, asked for interface id; null when either answer is null.
IMOBJ_API void* ImObj_QueryModule(unsigned id);

// The interface T registered under T::ModuleId, or the static default object of T.
template <class T>
T& ImObj_GetModule() {
    void* found = ImObj_QueryModule(T::ModuleId);
    return found ? *static_cast<T*>(found) : T::GetDefault();
}

// Supplies the module operations for a module class T: Delete destroys and frees the object,
// QueryModule answers T::ModuleId with the object, GetFlags and IsNull answer 0.
template <class T>
class CImModuleNew final : public T {
public:
    using T::T;

    // Makes a module in a tracked block with the given tag; null when the allocation fails.
    template <class... Args>
    static CImModuleNew* New(const char* file, int line, Args&&... args);

    // Destroys the module and frees its tracked block.
    void Delete() override;
    // The module for T::ModuleId; null for any other id.
    void* QueryModule(unsigned id) override {
        return id == static_cast<unsigned>(T::ModuleId) ? static_cast<T*>(this) : nullptr;
    }
    // 0.
    int GetFlags() override { return 0; }
    // Nothing.
    void OnUnload() override {}
    // 0: a real module.
    int IsNull() override { return 0; }

protected:
    ~CImModuleNew() = default;
};

// Constructs the module from args in a tracked block tagged with file and line; null when the
// block cannot be allocated (a constructor that throws frees the block and passes it on).
template <class T>
template <class... Args>
CImModuleNew<T>* CImModuleNew<T>::New(const char* file, int line, Args&&... args) {
    void* block = IM_AllocMemory(sizeof(CImModuleNew), file, line, IM_TRACK_MARKER);
    if (!block)
        return nullptr;
    try {
        return new (block) CImModuleNew(std::forward<Args>(args)...);
    } catch (...) {
        IM_FreeMemory(block);
        throw;
    }
}

template <class T>
void CImModuleNew<T>::Delete() {
    this->~CImModuleNew();
    IM_FreeMemory(this);
}

// Starts the runtime in its constructor and stops it in its destructor (see above).
class IMOBJ_API CCoreInit {
public:
    CCoreInit();
    ~CCoreInit();
    // Changes nothing: the runtime's state is not the object's.
    CCoreInit& operator=(const CCoreInit&) { return *this; }
};
