// Registration of the kit's modules.
#include "imobj_hostkit/hostkit.h"

#include <new>

namespace {

// Registers a new module of class M under its interface's id; null when the id is taken (the
// module is then deleted again) or the module cannot be made.
template <class M>
M* Register() {
    M* module = new (std::nothrow) M();
    if (!module)
        return nullptr;
    const unsigned id = M::ModuleId;
    g_moduleMgr->SetModule(id, module);
    if (g_moduleMgr->GetModule(id) != module) {
        module->Delete();
        return nullptr;
    }
    return module;
}

const unsigned kKitIds[] = {IMMODULE_LOG, IMMODULE_MKSET, IMMODULE_MEMPROC, IMMODULE_STRFORMAT,
                            IMMODULE_HEX2STR};

}  // namespace

CImKitLog* ImKit_InstallLog() { return Register<CImKitLog>(); }
CImKitSetMaker* ImKit_InstallSetMaker() { return Register<CImKitSetMaker>(); }
CImKitMemProc* ImKit_InstallMemProc() { return Register<CImKitMemProc>(); }
CImKitFormatter* ImKit_InstallFormatter() { return Register<CImKitFormatter>(); }
CImKitHex* ImKit_InstallHex() { return Register<CImKitHex>(); }

int ImKit_Install() {
    int n = 0;
    n += ImKit_InstallLog() ? 1 : 0;
    n += ImKit_InstallSetMaker() ? 1 : 0;
    n += ImKit_InstallMemProc() ? 1 : 0;
    n += ImKit_InstallFormatter() ? 1 : 0;
    n += ImKit_InstallHex() ? 1 : 0;
    return n;
}

IImModule* ImKit_Installed(unsigned id) {
    IImModule* module = g_moduleMgr->GetModule(id);
    return module && module->QueryModule(IMKIT_MODULE_TAG) ? module : nullptr;
}

int ImKit_Uninstall() {
    int n = 0;
    for (unsigned id : kKitIds) {
        if (!ImKit_Installed(id))
            continue;
        g_moduleMgr->SetModule(id, nullptr);
        n += g_moduleMgr->GetModule(id) ? 0 : 1;
    }
    return n;
}
