// Runs any Lua source in an engine without its standard libraries and under tight limits, and
// takes whatever comes back through the conversions both ways: no input may crash the engine,
// leave it unusable or make it throw.
#include "fuzz_support.h"

#include "imobj/imobj.h"
#include "imobj_lua/imlua.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

// A new engine for every input, so that no input sees what another left in its globals.
CImObT<IImLuaEngine> NewEngine() {
    static CCoreInit runtime;
    ImLuaOptions options;
    options.memoryLimit = 1 << 20;
    options.instructionLimit = 100000;
    options.maxDepth = 20;
    options.openLibs = 0;
    return ImLua_NewEngine(options);
}

// Uninit on every container reachable from v, so that cycles made from Lua tables are broken.
void BreakCycles(CImObj v, std::unordered_set<IImObj*>& seen, std::vector<CImObj>& all) {
    IImObj* p = v;
    IMOBJEXT kind = v.GetExtType();
    if (kind != IMOBJEXT_SET && kind != IMOBJEXT_IMAP && kind != IMOBJEXT_SMAP)
        return;
    if (!seen.insert(p).second)
        return;
    all.push_back(v);
    if (kind == IMOBJEXT_SET) {
        for (int i = 0; i < v.AttrCount(); ++i)
            BreakCycles(v.AttrGet(CImObj(i)), seen, all);
        return;
    }
    CImObT<IImMap> map(v);
    for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next())
        BreakCycles(it->GetValue(), seen, all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    CImObT<IImLuaEngine> engine = NewEngine();
    IImLuaEngine& lua = *engine.GetInterface();
    CImObj result = lua.Run(input.Rest(), "fuzz");
    // Back into Lua as an argument, and out again.
    CImObj echo = lua.Compile("return ...", "echo");
    CImObj arguments = ImObj_CoreLib().NewSet(1);
    arguments.AttrSet(CImObj(0), result);
    CImObj back = lua.CallScript(echo, arguments);
    // The engine stays usable, unless the input's globals hold all of its memory.
    if (lua.GetMemoryUsed() < 512 * 1024)
        fuzz::Check(lua.Run("return 1 + 1", "check").GetInt() == 2);
    std::unordered_set<IImObj*> seen;
    std::vector<CImObj> all;
    BreakCycles(result, seen, all);
    BreakCycles(back, seen, all);
    for (CImObj& v : all)
        v.Uninit();
    return 0;
}
