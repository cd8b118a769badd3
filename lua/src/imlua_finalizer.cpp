// Script finalizers. Lua runs no hooks while it runs a finalizer, so a __gc that never ends
// would stop neither at a limit nor when the state closes. The engine's setmetatable keeps Lua's
// rule for which tables are finalized (their metatable has a __gc field when it is set), but
// the engine runs their __gc itself, in a coroutine that has the limits' hook.
//
// A table given such a metatable gets a sentinel instead of being marked by Lua: an empty
// userdata whose one user value is the table, held in a weak-keyed registry table under the
// table. While the table lives, so does the sentinel (an ephemeron entry: its value lives while
// its key does). Once the table is garbage, the sentinel is too, and Lua finalizes it, bringing
// the table back for that: the sentinel's own __gc (a C function) fetches the table's __gc as
// Lua would, from the metatable the table has then, and runs it (LuaState::RunFinalizer).
// Afterwards the table is forgotten, so a finalizer runs once unless setmetatable is called
// again, as in Lua.
#include "imlua_state.h"

namespace imlua {

namespace {

const char kSentinelMeta[] = "imlua.finalizer";
const char kSentinelsKey = 0;  // registry key (its address) of the table -> sentinel table

void PushSentinels(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &kSentinelsKey); }

// Gives the table at idx (an absolute index) a sentinel unless it has one.
void EnsureSentinel(lua_State* L, int idx) {
    PushSentinels(L);
    lua_pushvalue(L, idx);
    int has = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 1);
    if (!has) {
        lua_pushvalue(L, idx);
        lua_newuserdatauv(L, 0, 1);
        lua_pushvalue(L, idx);
        lua_setiuservalue(L, -2, 1);
        luaL_setmetatable(L, kSentinelMeta);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

int SentinelGc(lua_State* L) {
    if (lua_getiuservalue(L, 1, 1) != LUA_TTABLE)  // 2: the table
        return 0;
    PushSentinels(L);  // 3
    lua_pushvalue(L, 2);
    lua_pushnil(L);
    lua_rawset(L, 3);
    LuaState* state = LuaState::From(L);
    if (!lua_getmetatable(L, 2) || !state->FinalizersMayRun())  // 4: its metatable now
        return 0;
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 4) == LUA_TNIL)  // 5: its finalizer
        return 0;
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 5);
    lua_pushvalue(L, 2);
    lua_xmove(L, co, 2);
    state->RunFinalizer(L, co);
    return 0;
}

// setmetatable(table, metatable or nil), as the base library's, but a metatable with a __gc
// field gives the table a sentinel instead of Lua's mark.
int SetMetatable(lua_State* L) {
    int mtType = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, mtType == LUA_TNIL || mtType == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_pushliteral(L, "__gc");  // 3: pushed before the steps below, which must not collect
    if (mtType == LUA_TNIL || (lua_pushvalue(L, 3), lua_rawget(L, 2)) == LUA_TNIL) {
        lua_settop(L, 2);
        lua_setmetatable(L, 1);
        return 1;
    }
    // 4: the finalizer. The sentinel comes first: making it may raise, and the metatable is
    // still whole then.
    EnsureSentinel(L, 1);
    // The metatable is set while its __gc field is empty, so that Lua does not mark the table.
    // Emptying a field keeps its key, and neither these calls nor filling it again allocate or
    // collect, so the field comes back in the same slot and nothing can raise in between.
    lua_pushvalue(L, 3);
    lua_pushnil(L);
    lua_rawset(L, 2);
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 1);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    lua_rawset(L, 2);
    lua_settop(L, 1);
    return 1;
}

}  // namespace

void RegisterFinalizers(lua_State* L) {
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSentinelsKey);
    luaL_newmetatable(L, kSentinelMeta);
    lua_pushcfunction(L, SentinelGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_pushcfunction(L, SetMetatable);
    lua_setglobal(L, "setmetatable");
}

}  // namespace imlua
