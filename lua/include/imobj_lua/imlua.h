// imobj_lua: a Lua 5.4 script engine for imobj, installed as the core function under key
// IMOBJ_INT 10, so that script functions and script modules run Lua code.
//
// Use:
//   CCoreInit runtime;
//   CImObT<IImLuaEngine> lua = ImLua_Install(ImLuaOptions());   // core function 10
//   CImObj add = lua->Compile("local a, b = ...; return a + b", "add");
//   CImObj r = ImObj_CoreLib().CallCoreFunc(CImObj(10), args);  // args: null, add, [2, 3]
//
// Script values. Compile turns source text into a Lua function (the chunk, which receives its
// arguments as `...`); GetGlobal takes a global function by name. Either is a host object
// (class "CImLuaFunc@IMLUA") that holds the function through a Lua registry reference and keeps
// the engine's state alive. Core function 10 accepts only script values of its own engine;
// anything else fails the call with a report.
//
// Core function 10 is called with three arguments: a null handle, the script value, and an array
// of arguments (or a null handle for none). The Lua function runs with the converted arguments;
// its first result, converted back, is the call's result.
//
// Host to Lua: null and the null value -> nil; IMOBJ_INT, IMOBJ_UINT, IMOBJ_PARAM and 64-bit
// integers -> integers (the 64-bit pattern read signed); IMOBJ_FLOAT and Doubles -> numbers;
// Booleans -> booleans; strings -> strings with their bytes
// exactly; byte buffers -> strings of their bytes; lists, sets and arrays -> sequences
// {v1, ..., vn} (null elements leave holes); string- and integer-keyed maps and
// insertion-ordered maps -> tables; a script
// value of the same engine -> its Lua function; every other object (host extension objects
// included) -> a userdata holding one reference, released when Lua collects it. Reading p.k or
// p[k] on such a userdata gives AttrGet(k) when the object's _AttrCount is above 0, otherwise
// its user attribute GetUserObj(k); assigning goes to AttrSet or SetUserObj in the same way.
// Keys are strings or integers (passed as they are, not shifted). `#p` is _AttrCount; two
// userdata of one object compare equal.
//
// Lua to host: nil -> null handle; booleans -> the shared Booleans (ImObj_True, ImObj_False);
// integers in the int32 range -> IMOBJ_INT, in [2^31, 2^32) -> IMOBJ_UINT, others -> 64-bit
// integer objects; other numbers -> Doubles (every bit kept); strings -> strings (bytes exactly; "" is the shared empty string; a string holding
// a 0 byte becomes a byte buffer, as library strings end at their first 0 byte); a table whose
// keys are exactly 1..n (or none) -> an array; a table whose keys are all integers that the
// integer-keyed map holds apart (every integer on 64-bit platforms, [0, 2^32) on 32-bit ones) ->
// an integer-keyed map (keys in [0, 2^32) as IMOBJ_UINT, others as IMOBJ_PARAM of their bit
// pattern); any other table -> a string-keyed map (other keys by their text: integers in
// decimal, numbers as "%.14g", booleans as true/false, other values as "<type>: <address>");
// a host object's userdata -> that object; a function -> a new script value; anything else
// (coroutines, foreign userdata) -> null. A table reached twice becomes one shared object; a
// cycle comes back as a cycle of host objects (break it with Uninit on one of them).
// Nesting deeper than the depth limit, either way, fails the conversion. (So a table of script
// module items keyed exactly 1..n arrives as an array, which core function 11 does not take:
// key such items otherwise, or build the integer-keyed map on the host.)
//
// Errors never throw. A compile error, a Lua error, a runtime error in the called code, an
// exhausted memory limit, an exhausted instruction or time limit, a conversion failure or a
// closed state ends the call with a null handle and one report to the log module (module 2):
// tag "ERR", the message as text, category "lua", 1, 1, file "imobj_lua/imlua", and the line
// that names the reason (IMLUA_LINE_*). The engine stays usable for the next call.
//
// Limits. The memory limit holds for the whole state; the instruction and time limits for each
// outermost call (a host callback that calls the engine again shares its caller's budget). A
// script that catches a limit's error cannot go on: once a limit is reached every further
// instruction fails. At the memory limit a refused allocation is cheap to retry: the engine
// collects the state's garbage, including objects waiting for their finalizers, at its next
// check, which also stops a script that keeps failing allocations at its time limit.
//
// Libraries. A script sees the base library without dofile and loadfile, and string, table,
// math, utf8 and coroutine; io, os, package and debug only when the host asks (extraLibs).
// The base loaders read source text only: load, and loadfile and dofile when present, refuse
// binary chunks, which Lua does not check and which can crash the interpreter (require, with
// package, loads whatever its search paths hold: it is for trusted scripts only).
//
// Finalizers. A script's __gc metamethod (on a table given to setmetatable while its metatable
// has a __gc field, as in Lua) runs in a coroutine of its own under the limits, since Lua runs
// no hooks in finalizers: during a call it spends the call's budget; outside one (while
// compiling, converting, or closing the state) it gets a fresh budget of the instruction and
// time limits, or of IMLUA_FINALIZER_STEPS instructions when neither is set. The finalizers that
// run while the state closes share one such budget, so closing always ends. Once a budget is
// spent, the finalizers still due are skipped. A finalizer's error is reported (line
// IMLUA_LINE_RUNTIME, or the limit's line) with the text "in a finalizer: " and its message;
// a limit a finalizer reaches during a call fails that call, with the call's one report.
//
// Memory. Lua's memory comes from the library's tracked allocator (blocks tagged
// "imobj_lua/imlua"), so a Lua state left open shows in the leak report. Releasing the engine's
// last handle closes its state; the engine installed as core function 10 is released when the
// core library is unloaded, so hosts should drop their own handles before CCoreInit stops.
//
// Threads. One Lua state per engine, guarded by the engine's own recursive lock: calls from
// several threads run one at a time; a host callback made from Lua on the same thread may call
// the engine again.
#pragma once

#include "imobj/imobj.h"

#include <new>
#include <optional>

#if defined(_WIN32)
#if defined(IMLUA_BUILDING_LIBRARY)
#define IMLUA_API __declspec(dllexport)
#else
#define IMLUA_API __declspec(dllimport)
#endif
#else
// Marks the Lua engine's exported classes and functions.
#define IMLUA_API __attribute__((visibility("default")))
#endif

// The namespace word of the engine's class ids.
#define IMLUA_NS "IMLUA"

// The lines that the engine's reports carry, one per reason.
enum IMLUA_LINE : int {
    IMLUA_LINE_COMPILE = 1,    // the source did not compile
    IMLUA_LINE_RUNTIME = 2,    // the Lua code raised an error
    IMLUA_LINE_MEMORY = 3,     // the memory limit (or the allocator) refused memory
    IMLUA_LINE_STEPS = 4,      // the instruction limit was reached
    IMLUA_LINE_CONVERT = 5,    // a value could not be converted (depth limit, allocation)
    IMLUA_LINE_ARGUMENTS = 6,  // core function 10 was called with wrong arguments
    IMLUA_LINE_STATE = 7,      // the state is closed or could not be made
    IMLUA_LINE_TIME = 8,       // the time limit was reached
};

// The libraries a host may add to a script's default set (ImLuaOptions::extraLibs).
enum IMLUA_LIB : unsigned {
    IMLUA_LIB_IO = 1,       // io, and the base library's loadfile and dofile (text only)
    IMLUA_LIB_OS = 2,       // os, os.exit and os.execute included
    IMLUA_LIB_PACKAGE = 4,  // package and require: Lua modules (binary ones too) and C modules
    IMLUA_LIB_DEBUG = 8,    // debug, with which a script can remove the limits' hook
};

// Instructions of the budget a finalizer gets outside a call when no limit is set.
#define IMLUA_FINALIZER_STEPS 10000000ull

// The settings of a new engine: limits and the libraries its scripts see.
struct ImLuaOptions {
    // Bytes the whole Lua state may hold (its libraries take about 25 KB); 0: no limit.
    unsigned long long memoryLimit = 0;
    // Lua VM instructions one outermost call may run; 0: no limit.
    unsigned long long instructionLimit = 0;
    // Wall-clock milliseconds one outermost call may run; 0: no limit (the default). Checked
    // every few thousand instructions and at each allocation the memory limit refuses.
    unsigned long long timeLimitMs = 0;
    // Deepest nesting of tables or containers a conversion follows (1 .. IMOBJ_MAX_DEPTH).
    int maxDepth = 100;
    // Opens the default libraries when non-zero: base without dofile and loadfile, string,
    // table, math, utf8 and coroutine. With 0 a script sees no library at all, and the host
    // registers only what its scripts may use.
    int openLibs = 1;
    // IMLUA_LIB_* flags of the libraries opened beside the default set (with openLibs only);
    // 0 (the default): none of io, os, package, debug, which reach the file system, end the
    // process or lift the limits.
    unsigned extraLibs = 0;
};

// The engine: an IImCoreFunc whose CallFunc is core function 10. The defaults answer for a
// handle that holds no engine: null handles, nothing stored, 0.
class IMLUA_API IImLuaEngine : public IImCoreFunc {
public:
    IMOBJ_CLASS_ID(IImLuaEngine, IMLUA_NS)
    IMOBJ_QUERY_STEP(IImLuaEngine, IImCoreFunc)

    // A script value for source compiled as one chunk named chunkName (null: "script"); only
    // text is accepted, never precompiled chunks. Null, with a report, when it does not compile.
    virtual CImObj Compile(IMPTR<char> source, const char* chunkName) {
        (void)source, (void)chunkName;
        return CImObj();
    }
    // Compile of the text of source (a null source as "").
    CImObj Compile(const char* source, const char* chunkName) {
        return Compile(IMPTR<char>(source ? source : ""), chunkName);
    }
    // A script value for the global function name; null, with a report, when it is no function.
    virtual CImObj GetGlobal(const char* name) {
        (void)name;
        return CImObj();
    }
    // Sets the global name to value converted to Lua. 1 on success, 0 (reported) otherwise.
    virtual int SetGlobal(const char* name, CImObj value) {
        (void)name, (void)value;
        return 0;
    }
    // Compiles source and runs it without arguments: its first result, or null (reported).
    virtual CImObj Run(IMPTR<char> source, const char* chunkName) {
        (void)source, (void)chunkName;
        return CImObj();
    }
    // Run of the text of source (a null source as "").
    CImObj Run(const char* source, const char* chunkName) {
        return Run(IMPTR<char>(source ? source : ""), chunkName);
    }
    // Calls a script value with the elements of args (an array, list or set; null for none).
    // Both are borrowed (unlike the library's by-value arguments): the hot path of every call.
    virtual CImObj CallScript(const CImObj& script, const CImObj& args) {
        (void)script, (void)args;
        return CImObj();
    }
    // Sets the memory limit of the Lua state, in bytes (0: none), as ImLuaOptions::memoryLimit.
    virtual void SetMemoryLimit(unsigned long long bytes) { (void)bytes; }
    // Sets the instruction limit of later calls (0: none), as ImLuaOptions::instructionLimit.
    virtual void SetInstructionLimit(unsigned long long count) { (void)count; }
    // Bytes the Lua state holds now; 0 once it is closed.
    virtual unsigned long long GetMemoryUsed() { return 0; }
    // Closes the Lua state (refused during a call on it); later calls fail with a report.
    virtual void Close() {}
    // Sets the time limit of later calls, in milliseconds (0: none).
    virtual void SetTimeLimit(unsigned long long milliseconds) { (void)milliseconds; }
};

// Makes an engine with options and registers it as core function 10 (replacing the one there;
// before CCoreInit there is no core library to register with). Returns a handle on it, or a
// null handle, reported, when no Lua state can be made.
IMLUA_API CImObT<IImLuaEngine> ImLua_Install(const ImLuaOptions& options = ImLuaOptions());

// Makes an engine without registering it.
IMLUA_API CImObT<IImLuaEngine> ImLua_NewEngine(const ImLuaOptions& options = ImLuaOptions());

// 1 when v is a script value made by some engine, else 0.
IMLUA_API int ImLua_IsScriptValue(CImObj v);

// ---------------------------------------------------------------------------------------------
// Calls both ways
//
// Host to Lua. ImLua_Call(script, a, b, ...) calls a script value of any engine with the given
// values (anything a CImObj is made from) as its arguments, converted as above; its first
// result, or null with one report when the call fails (also when the arguments cannot be made,
// or script is no script value). ImLua_CallWith(script, args) takes the arguments as an array,
// list or set (null for none) that the call only reads: a host that keeps one calls again with
// it, changed or not.
//
// Lua to host. A function object (IImFunc, e.g. ImObj_CoreLib().NewFuncObj() with SetProc)
// that reaches Lua is a userdata that Lua calls as a function: f(a, b) converts the arguments
// to host values and calls Invoke with an array of them (empty for none, at most 64), and the
// result converted back is the call's one result. A host function that throws raises a Lua error
// "the host function failed: <what>" that the script can catch with pcall; uncaught, it fails
// the script's call with one report, as any Lua error does. The host function may call the
// engine again (ImLua_Call) on the same thread; that call shares its caller's limits.
//
// ImLua_SetFunction(engine, "name", fn) makes fn, a C++ callable CImObj(CImObj args), into such
// a function object and sets it as the global name in one call.

// Calls script with the elements of args; both are borrowed.
IMLUA_API CImObj ImLua_CallWith(const CImObj& script, const CImObj& args);

// Calls script with the given values as its arguments (see above): its first result, or null
// with one report.
template <typename... Args>
CImObj ImLua_Call(const CImObj& script, Args&&... args) {
    CImBuilt array = ImObj_Array({CImBuildItem(static_cast<Args&&>(args))...});
    if (array.Failed())
        return CImObj();
    return ImLua_CallWith(script, array);
}

// A function object over a C++ callable CImObj(CImObj args): the callable lives in the object
// and is destroyed with it.
template <typename F>
class CImLuaHostFunc : public IImFunc {
public:
    CImLuaHostFunc() = default;  // the prototype: no callable, Invoke answers null
    // Takes fn over.
    explicit CImLuaHostFunc(F fn) : m_fn(static_cast<F&&>(fn)) {}
    // fn's result for the argument array args.
    CImObj Invoke(CImObj args) override { return m_fn ? (*m_fn)(args) : CImObj(); }

private:
    std::optional<F> m_fn;
};

// A new function object over fn; null when memory runs out.
template <typename F>
CImObj ImLua_NewFunction(F fn) {
    auto* p = new (std::nothrow) CImObTReleaser<CImLuaHostFunc<F>>(static_cast<F&&>(fn));
    return p ? CImObj::Adopt(p) : CImObj();
}

// Sets the global name of engine's state to a function object over fn. 1 on success, 0
// (reported by SetGlobal, or with nothing made when memory ran out) otherwise.
template <typename F>
int ImLua_SetFunction(CImObT<IImLuaEngine>& engine, const char* name, F fn) {
    CImObj function = ImLua_NewFunction(static_cast<F&&>(fn));
    return function.IsNull() ? 0 : engine->SetGlobal(name, function);
}
