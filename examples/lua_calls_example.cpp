// The README's example of Lua calls both ways, built and run with the examples.
#include "imobj/imobj.h"
#include "imobj_lua/imlua.h"

#include <cstdio>
#include <string>

int main() {
    CCoreInit runtime;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    // Host to Lua: a script function called with its arguments in one call.
    CImObj area = lua->Compile("local w, h = ...; return w * h", "area");
    std::printf("area: %d\n", ImLua_Call(area, 6, 7).GetInt());
    // An argument array the host keeps: calls only read it.
    CImObj args = ImObj_Array({2, 3});
    std::printf("again: %d %d\n", ImLua_CallWith(area, args).GetInt(),
                ImLua_CallWith(area, args).GetInt());
    // Lua to host: a C++ callable under a global name; its arguments arrive as one array.
    ImLua_SetFunction(lua, "greet", [](CImObj args) {
        return CImObj(std::string("hello, ") + static_cast<const char*>(args[0]));
    });
    CImObj greeting = lua->Run("return greet('Lua') .. '!'", "greet");
    std::printf("%s\n", static_cast<const char*>(greeting));
    lua.Clear();  // closes the Lua state before CCoreInit stops the runtime
    return 0;
}
