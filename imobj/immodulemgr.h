// The module registry's implementation (internal): one instance lives in the load-time state.
#pragma once

#include "imobj/_modulemgr_i.h"

#include <map>

class IMOBJ_LOCAL CImModuleMgr final : public IImModuleMgr {
public:
    CImModuleMgr() = default;
    CImModuleMgr(const CImModuleMgr&) = delete;
    CImModuleMgr& operator=(const CImModuleMgr&) = delete;
    // Unload empties the registry without notifying or deleting modules: a host must destroy
    // its CCoreInit (or call UnloadAll) before the library goes.
    ~CImModuleMgr() = default;

    void UnloadAll() override;
    void SetModule(unsigned id, IImModule* m) override;
    IImModule* GetModule(unsigned id) override;
    void Freeze() override { m_frozen = 1; }
    int IsFrozen() override { return m_frozen; }

    static constexpr unsigned kLowCount = 128;

private:
    static void Drop(IImModule* old) {
        old->OnUnload();
        old->Delete();
    }

    std::map<unsigned, IImModule*> m_high;  // ids from 128, keyed by id - 128
    IImModule* m_low[kLowCount] = {};
    int m_frozen = 0;
};
