// A call of a two-argument Lua function adding two ints, next to a plain wrapper that takes a
// mutex, pushes the two ints, calls lua_pcall and pops the result:
// - BM_LuaEngineCallPrepared: the engine's call with a ready argument array (lock, conversions,
//   limits, error handling);
// - BM_LuaEngineCall: core function 10 as a script function calls it, with a new argument list and
//   a new argument array each time (BM_LuaEngineCallArgumentsAlone: making those alone);
// - BM_LuaScriptFunction: the whole path of a script function defined by core function 9 and
//   called by key.
#include "imobj/imobj.h"
#include "imobj/imset_i.h"
#include "imobj_lua/imlua.h"

#include <lua.hpp>

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

const char kAdd[] = "local a, b = ...; return a + b";

// The peer: the least a thread-safe call of a Lua function can do.
class PlainWrapper {
public:
    PlainWrapper() : m_L(luaL_newstate()) {
        luaL_openlibs(m_L);
        luaL_loadstring(m_L, kAdd);
        m_ref = luaL_ref(m_L, LUA_REGISTRYINDEX);
    }
    ~PlainWrapper() { lua_close(m_L); }

    long long Add(int a, int b) {
        std::lock_guard<std::mutex> guard(m_mutex);
        lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_ref);
        lua_pushinteger(m_L, a);
        lua_pushinteger(m_L, b);
        long long sum = 0;
        if (lua_pcall(m_L, 2, 1, 0) == LUA_OK)
            sum = lua_tointeger(m_L, -1);
        lua_pop(m_L, 1);
        return sum;
    }

private:
    lua_State* m_L;
    int m_ref = LUA_NOREF;
    std::mutex m_mutex;
};

void BM_LuaPlainWrapper(benchmark::State& state) {
    PlainWrapper lua;
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lua.Add(++i, 2));
}
BENCHMARK(BM_LuaPlainWrapper);

// A two-element argument array, made the way a script function makes it.
CImObj TwoInts(int a, int b);

void BM_LuaEngineCall(benchmark::State& state) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj add = lua->Compile(kAdd, "add");
    int i = 0;
    for (auto _ : state) {
        mkparamobj args(CImObj(), add, TwoInts(++i, 2));
        benchmark::DoNotOptimize(lua->CallFunc(args).GetInt());
    }
}
BENCHMARK(BM_LuaEngineCall);

// What BM_LuaEngineCall spends before the engine is reached: the argument list and array made
// and released, without the call.
void BM_LuaEngineCallArgumentsAlone(benchmark::State& state) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj add = lua->Compile(kAdd, "add");
    int i = 0;
    for (auto _ : state) {
        mkparamobj args(CImObj(), add, TwoInts(++i, 2));
        benchmark::DoNotOptimize(args.GetCount());
    }
}
BENCHMARK(BM_LuaEngineCallArgumentsAlone);

void BM_LuaScriptFunction(benchmark::State& state) {
    CImObT<IImLuaEngine> lua = ImLua_Install();
    mkparamobj define(CImObj("add"), lua->Compile(kAdd, "add"), CImObj());
    ImObj_CoreLib().CallCoreFunc(CImObj(9), define);
    IImCoreLib& core = ImObj_CoreLib();
    CImObj key("add");
    int i = 0;
    for (auto _ : state) {
        mkparamobj args(CImObj(++i), CImObj(2), CImObj());
        benchmark::DoNotOptimize(core.CallCoreFunc(key, args).GetInt());
    }
    core.SetCoreFunc(key, CImObT<IImCoreFunc>());
    core.SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>());
}
BENCHMARK(BM_LuaScriptFunction);

void BM_LuaEngineCallPrepared(benchmark::State& state) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj add = lua->Compile(kAdd, "add");
    CImObj two = TwoInts(40, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(lua->CallScript(add, two).GetInt());
}
BENCHMARK(BM_LuaEngineCallPrepared);

CImObj TwoInts(int a, int b) {
    mkparamobj params(CImObj(4), CImObj(-1), CImObj(-1));
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(params));
    array->Add(CImObj(a));
    array->Add(CImObj(b));
    return array;
}

}  // namespace
