// The libraries a script sees: a default set that neither reaches the file system nor ends the
// process, the ones a host adds, and loaders that read source text only.
#include "imlua_state.h"

namespace imlua {

namespace {

struct Library {
    const char* name;
    lua_CFunction open;
    unsigned flag;  // IMLUA_LIB_* that asks for it; 0: in the default set
};

const Library kLibraries[] = {
    {LUA_GNAME, luaopen_base, 0},
    {LUA_COLIBNAME, luaopen_coroutine, 0},
    {LUA_TABLIBNAME, luaopen_table, 0},
    {LUA_STRLIBNAME, luaopen_string, 0},
    {LUA_MATHLIBNAME, luaopen_math, 0},
    {LUA_UTF8LIBNAME, luaopen_utf8, 0},
    {LUA_IOLIBNAME, luaopen_io, IMLUA_LIB_IO},
    {LUA_OSLIBNAME, luaopen_os, IMLUA_LIB_OS},
    {LUA_LOADLIBNAME, luaopen_package, IMLUA_LIB_PACKAGE},
    {LUA_DBLIBNAME, luaopen_debug, IMLUA_LIB_DEBUG},
};

// Lua does not check binary chunks, and a crafted one can crash the interpreter. This calls the
// loader in upvalue 1 with the caller's arguments, the mode argument (at the position in
// upvalue 2) replaced by "t"; the arguments after it stay as given, absent ones absent.
int TextOnlyLoader(lua_State* L) {
    int modeArg = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (lua_gettop(L) < modeArg)
        lua_settop(L, modeArg);
    lua_pushliteral(L, "t");
    lua_replace(L, modeArg);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// dofile reading source text only.
int TextDoFile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

void WrapLoader(lua_State* L, const char* name, int modeArg) {
    if (lua_getglobal(L, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushinteger(L, modeArg);
    lua_pushcclosure(L, TextOnlyLoader, 2);
    lua_setglobal(L, name);
}

// The file loaders go with io; without it the base library's are removed.
void SetFileLoaders(lua_State* L, unsigned libs) {
    if (!(libs & IMLUA_LIB_IO)) {
        lua_pushnil(L);
        lua_setglobal(L, "dofile");
        lua_pushnil(L);
        lua_setglobal(L, "loadfile");
        return;
    }
    WrapLoader(L, "loadfile", 2);
    lua_pushcfunction(L, TextDoFile);
    lua_setglobal(L, "dofile");
    // File handles have a __gc that a script could otherwise replace by one that never ends
    // (Lua runs no hooks in finalizers): their metatable is kept from scripts.
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_pushliteral(L, "FILE*");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

}  // namespace

void OpenLibraries(lua_State* L, unsigned extraLibs) {
    for (const Library& lib : kLibraries) {
        if (lib.flag && !(extraLibs & lib.flag))
            continue;
        luaL_requiref(L, lib.name, lib.open, 1);
        lua_pop(L, 1);
    }
    WrapLoader(L, "load", 3);
    SetFileLoaders(L, extraLibs);
    RegisterFinalizers(L);
}

}  // namespace imlua
