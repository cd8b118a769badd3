// Script functions and script modules, and the two core functions that define them.
#include "imobj/imscriptfunc_i.h"

#include "imobj/imclasses.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imset_i.h"

#include <new>

namespace {

const char* const kScriptFile = "imobj/imscriptfunc";

// A new array of every remaining argument of args (empty when there are none).
CImObj ArgumentArray(IImCoreLib& core, IImFetch& args) {
    mkparamobj params(CImObj(4), CImObj(-1), CImObj(-1));
    CImObT<IImArray> array(core.NewArray(params));
    while (!args.IsEnd())
        array->Add(args.Fetch(0));
    return array;
}

// The script engine's result for script with arguments (an array, or null for none at all).
CImObj RunScript(IImCoreLib& core, const CImObj& script, const CImObj& arguments) {
    mkparamobj call(CImObj(), script, arguments);
    return core.CallCoreFunc(CImObj(IMSCRIPT_ENGINE), call);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Script functions

CImObj CImScriptFunction::CallFunc(IImFetch& args) {
    if (_IsNull())
        return CImObj();
    IImCoreLib& core = ImObj_CoreLib();
    return RunScript(core, m_script, ArgumentArray(core, args));
}

// ---------------------------------------------------------------------------------------------
// Script modules

CImScriptModule* CImScriptModule::New(unsigned moduleId) {
    void* block = IM_AllocMemory(sizeof(CImScriptModule), kScriptFile, 72, IM_TRACK_MARKER);
    return block ? new (block) CImScriptModule(moduleId) : nullptr;
}

void CImScriptModule::Delete() {
    this->~CImScriptModule();
    IM_FreeMemory(this);
}

void* CImScriptModule::QueryModule(unsigned id) {
    return id == m_moduleId && id != 0 ? this : nullptr;
}

void CImScriptModule::Store(unsigned key, CImObj value) {
    if (m_items.IsNull())
        m_items = ImObj_CoreLib().NewIMap();
    m_items->Set(CImObj(key), value);
}

CImObj CImScriptModule::Call(unsigned key, IImFetch& args) {
    if (IsNull())
        return CImObj();
    CImObj item = m_items->Get(CImObj(key));
    if (item.IsNull())
        return CImObj();
    IImCoreLib& core = ImObj_CoreLib();
    return RunScript(core, item, ArgumentArray(core, args));
}

void CImScriptModule::OnUnload() {
    CImObj item = m_items->Get(CImObj(IMSCRIPT_UNLOAD_KEY));
    if (item.IsNotNull())
        RunScript(ImObj_CoreLib(), item, CImObj());
}

// ---------------------------------------------------------------------------------------------
// The defining core functions

CImObj ImScript_DefineFunction(IImFetch& args) {
    CImObj key = args.Fetch(0);
    CImObj script = args.Fetch(0);
    CImObj function = ImObj_NewObject<CImScriptFunction>(ImObj_GetNulFetch());
    CImObT<CImScriptFunction> typed(function);
    if (typed.IsNotNull())
        typed->SetScript(script);
    ImObj_CoreLib().SetCoreFunc(key, CImObT<IImCoreFunc>(function));
    return CImObj();
}

CImObj ImScript_DefineModule(IImFetch& args) {
    unsigned id = args.Fetch(0).GetUint();
    if (id == 0)
        return CImObj();
    g_moduleMgr->SetModule(id, nullptr);
    CImObT<IImMap> items(args.Fetch(0));
    if (items.IsNull())
        return CImObj();
    CImScriptModule* module = CImScriptModule::New(id);
    if (!module)
        return CImObj();
    for (CImObT<IImIter> it = items->NewIter(); !it->IsEnd(); it->Next())
        module->Store(it->GetKey().GetUint(), it->GetValue());
    g_moduleMgr->SetModule(id, module);
    if (g_moduleMgr->GetModule(id) != module)
        module->Delete();  // refused (a frozen registry keeps its module): ours is not kept
    return CImObj();
}
