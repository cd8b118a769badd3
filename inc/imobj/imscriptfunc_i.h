// Script functions and script modules: code of a host's script engine published as core
// functions and as modules. Every call goes to the script engine, the core function under the
// key IMOBJ_INT 10, with three arguments: a null handle, the script value, and an array of the
// call's arguments (empty when there are none; a null handle for a module's unload call).
//
// Start-up registers two core functions that make them (IMSCRIPT_DEFINE_FUNCTION: key, script
// value; IMSCRIPT_DEFINE_MODULE: module id, integer-keyed map of script values). Nothing here
// reports or throws: a missing core library or engine makes every call answer a null handle.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"
#include "imobj/imfunc_i.h"
#include "imobj/immap_i.h"

// Keys of the core functions involved.
enum IMSCRIPTKEY : int {
    IMSCRIPT_DEFINE_FUNCTION = 9,  // (key, script value): registers a script function under key
    IMSCRIPT_ENGINE = 10,          // the host's script engine
    IMSCRIPT_DEFINE_MODULE = 11,   // (module id, map of script values): registers a module
};

// The item of a script module that runs when the module is unloaded.
#define IMSCRIPT_UNLOAD_KEY 0xFFFFFFFFu

// A core function that runs a script value. Invariant: the script value is set once, by the
// definition, and kept until the object is destroyed.
class IMOBJ_API CImScriptFunction : public IImCoreFunc {
public:
    IMOBJ_DECLARE_CLASS(CImScriptFunction, IImCoreFunc, IMOBJ_NS_IMCORE)

    // Core function 10 with (null, the script value, an array of every argument of args); a null
    // object (the prototype included) calls nothing.
    CImObj CallFunc(IImFetch& args) override;
    // The prototype forgets its script value at every fetch.
    void _ResetNull() override { m_script.Clear(); }

    // A copy of the script value.
    CImObj GetScript() { return m_script; }
    // Stores a copy of script (the definition does this right after creation).
    void SetScript(const CImObj& script) { m_script = script; }

private:
    CImObj m_script;
};

// A module whose items are script values by unsigned key. Not reference counted: the module
// registry owns it. Invariant: items is null until the first item is stored.
class IMOBJ_API CImScriptModule final : public IImObjModule {
public:
    // A new module for id in a tracked block; null when it cannot be allocated.
    static CImScriptModule* New(unsigned moduleId);

    void Delete() override;
    // The module for its own id (never for 0), else null.
    void* QueryModule(unsigned id) override;
    int GetFlags() override { return 1; }
    // Runs the item under IMSCRIPT_UNLOAD_KEY, if any, with a null argument array.
    void OnUnload() override;
    int IsNull() override { return 0; }
    // Runs the item under key with an array of args; null without calling when there is none.
    CImObj Call(unsigned key, IImFetch& args) override;

    // Stores value under key (a null value removes the key).
    void Store(unsigned key, CImObj value);
    // The module id the module was made for.
    unsigned GetModuleId() const { return m_moduleId; }

private:
    explicit CImScriptModule(unsigned moduleId) : m_moduleId(moduleId) {}
    ~CImScriptModule() = default;

    unsigned m_moduleId;
    CImObT<IImMap> m_items;
};
