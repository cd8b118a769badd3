// The engine's limits and libraries: script finalizers under the limits (in calls and while the
// state closes), the time limit, the memory limit's refused allocations, the libraries a script
// sees, text-only loaders, and the memory count.
#include "lua_support.h"

#include "support/child_process.h"
#include "support/quiet_alloc.h"

#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace imtest {
namespace {

// Drives engines into their limits and checks which limit is reported, how often, and that the
// engine still works afterwards. Most tests build an engine from Options or Libraries, run a
// script, and read the log through EngineReports; the fixture tests use Eval and TakeReports
// instead. Finalizers get the closest look, because they run at moments the script does not
// choose: during a collection, during a compile or while the state closes. The last tests make
// chosen allocations fail and compare the engine's memory count with Lua's own.
std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStrLen()); }

// A 0 leaves that limit off. Steps count Lua instructions, and memory is in bytes.
ImLuaOptions Options(unsigned long long steps, unsigned long long timeMs,
                     unsigned long long memory = 0) {
    ImLuaOptions o;
    o.instructionLimit = steps;
    o.timeLimitMs = timeMs;
    o.memoryLimit = memory;
    return o;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Finalizers

const char kEndlessFinalizer[] = "setmetatable({}, {__gc = function() while true do end end})";

// Run itself succeeds without a report, because the finalizers have not run by the time the script
// ends. Clearing the last handle closes the state, and closing runs them, so the single report
// must come from there.
TEST(EngineFinalizers, ClosingEndsWhateverTheScriptsFinalizersDo) {
    struct Case {
        ImLuaOptions options;
        // The row with 200 tables shares one budget of 100000 steps. With a budget for each
        // finalizer, closing could take 20 million steps and log 200 reports.
        const char* source;
        IMLUA_LINE line;
        // With no limits set, the expected text names 10000000 steps: the budget that closing
        // applies by itself, without which an endless finalizer would keep the host waiting
        // forever.
        const char* text;
        const char* why;
    } cases[] = {
        {Options(100000, 0), kEndlessFinalizer, IMLUA_LINE_STEPS, "instruction limit of 100000",
         "the instruction limit holds while closing"},
        {Options(0, 0), kEndlessFinalizer, IMLUA_LINE_STEPS, "instruction limit of 10000000",
         "without limits a finalizer still has a budget"},
        {Options(0, 50), kEndlessFinalizer, IMLUA_LINE_TIME, "time limit of 50 ms",
         "the time limit holds while closing"},
        {Options(100000, 0),
         "local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end",
         IMLUA_LINE_STEPS, "instruction limit", "__gc replaced after setmetatable"},
        {Options(100000, 0),
         "keep = {} for i = 1, 200 do "
         "keep[i] = setmetatable({}, {__gc = function() while true do end end}) end",
         IMLUA_LINE_STEPS, "instruction limit", "one budget for all: the rest are skipped"},
        {Options(100000, 0),
         "local t = setmetatable({}, {__gc = function() end}) "
         "setmetatable(t, {__gc = function() while true do end end}) keep = t",
         IMLUA_LINE_STEPS, "instruction limit", "the metatable the table has at the end"},
    };
    for (const Case& c : cases) {
        ScopedLog log;
        CImObT<IImLuaEngine> lua = ImLua_NewEngine(c.options);
        EXPECT_EQ(lua->Run(c.source, "test").GetType(), IMOBJ_NULL) << c.why;
        EXPECT_TRUE(EngineReports(log.log()).empty()) << c.why;
        lua.Clear();  // closes the state, running the finalizers
        std::vector<LogReport> reports = EngineReports(log.log());
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].line, c.line) << c.why;
        // The prefix tells a finalizer's failure from one of a call, and rfind from position 0
        // accepts it at the start alone.
        EXPECT_EQ(reports[0].text.rfind("in a finalizer: ", 0), 0u) << c.why;
        EXPECT_TRUE(Contains(reports[0].text, c.text)) << c.why << ": " << reports[0].text;
    }
}

// Closing by hand must end just as releasing the last handle does, and the memory count must reach
// 0 even though the finalizer was cut short.
TEST(EngineFinalizers, ExplicitCloseEndsToo) {
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine(Options(0, 0));
    lua->Run(kEndlessFinalizer, "test");
    lua->Close();
    EXPECT_EQ(lua->GetMemoryUsed(), 0u);
    std::vector<LogReport> reports = EngineReports(log.log());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_STEPS);
}

using Finalizers = LuaTest;

// setmetatable marks a table for finalization if the metatable has a __gc field at that moment,
// whatever its value; the function that runs is the one found there at collection. That is why
// __gc = true works as a placeholder and a __gc added later does nothing. collectgarbage() does a
// full cycle and runs the finalizers that are due before it returns.
TEST_F(Finalizers, KeepLuasRulesForWhatRunsAndWhen) {
    struct Case {
        // In the resurrection row the finalizer stores its table in `back`, and the table is no
        // longer marked when `back` is cleared, so n stays 1. The next row calls setmetatable on
        // the revived table, which marks it again, so n reaches 2.
        const char* source;
        const char* result;
        const char* why;
    } cases[] = {
        {"local t = setmetatable({name = 'it'}, {__gc = function(o) seen = o.name end}) t = nil "
         "collectgarbage() return seen",
         "it", "runs with its object once the object is garbage"},
        {"local mt = {} setmetatable({}, mt) mt.__gc = function() ran = 'yes' end "
         "collectgarbage() return tostring(ran)",
         "nil", "a __gc added after setmetatable never runs"},
        {"local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() r = 'new' end "
         "collectgarbage() return r",
         "new", "the __gc of the metatable at collection time runs"},
        {"local t = setmetatable({}, {__gc = function() removed = 'ran' end}) "
         "setmetatable(t, nil) t = nil collectgarbage() return tostring(removed)",
         "nil", "a removed metatable leaves nothing to run"},
        {"n = 0 local t = setmetatable({}, {__gc = function(o) n = n + 1 back = o end}) t = nil "
         "collectgarbage() back = nil collectgarbage() collectgarbage() return tostring(n)",
         "1", "a resurrected table is not finalized again"},
        {"n = 0 local mt = {__gc = function(o) n = n + 1 if n == 1 then back = o end end} "
         "local t = setmetatable({}, mt) t = nil collectgarbage() setmetatable(back, mt) "
         "back = nil collectgarbage() collectgarbage() return tostring(n)",
         "2", "setmetatable again after a finalizer arms it again"},
        {"local mt = {__gc = function() end} local t = {} "
         "return tostring(setmetatable(t, mt) == t and getmetatable(t) == mt and "
         "rawget(mt, '__gc') ~= nil)",
         "true", "setmetatable answers its table and leaves the metatable whole"},
        {"local t = setmetatable({}, {__metatable = 'locked'}) "
         "return select(2, pcall(setmetatable, t, {}))",
         "cannot change a protected metatable", "a protected metatable stays"},
        {"return select(2, pcall(setmetatable, {}, 5))", "bad argument #2 to 'setmetatable'",
         "the metatable is a table or nil"},
        {"order = '' for i = 1, 3 do setmetatable({}, {__gc = function() order = order .. i end}) "
         "end collectgarbage() return order",
         "321", "in the reverse order of marking"},
    };
    for (const Case& c : cases) {
        // Text reads a string result, which is why scripts with a number, a boolean or a possible
        // nil wrap it in tostring.
        std::string got = Text(Eval(c.source));
        EXPECT_TRUE(Contains(got, c.result)) << c.why << ": " << got;
        EXPECT_TRUE(TakeReports().empty()) << c.why;
    }
}

// The finalizer runs inside collectgarbage(), yet its error does not reach that call: the script
// goes on to return 7, and the error shows up in the log alone.
TEST_F(Finalizers, AFinalizersErrorIsReportedAndTheCallGoesOn) {
    CImObj v = Eval(
        "setmetatable({}, {__gc = function() error('oops') end}) "
        "collectgarbage() return 7");
    EXPECT_EQ(v.GetInt(), 7);
    std::vector<LogReport> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_RUNTIME);
    EXPECT_EQ(reports[0].text.rfind("in a finalizer: ", 0), 0u) << reports[0].text;
    EXPECT_TRUE(Contains(reports[0].text, "oops")) << reports[0].text;
}

// An ordinary error in a finalizer leaves the call alone, but reaching a limit there must fail the
// whole call. Otherwise a script could use a finalizer to run past its budget and still return a
// result.
TEST(EngineFinalizers, AFinalizerThatNeverEndsFailsTheCallAtItsLimit) {
    struct Case {
        ImLuaOptions options;
        // In the first row almost nothing follows the finalizer, so the failure cannot rely on
        // later steps to notice the limit. The second row has a long loop after it, and the call
        // must still give one report and not two.
        const char* source;
        IMLUA_LINE line;
        const char* why;
    } cases[] = {
        {Options(200000, 0),
         "setmetatable({}, {__gc = function() while true do end end}) "
         "collectgarbage() return 1",
         IMLUA_LINE_STEPS, "the script ends right after the finalizer"},
        {Options(200000, 0),
         "setmetatable({}, {__gc = function() while true do end end}) "
         "collectgarbage() for i = 1, 1e9 do end return 1",
         IMLUA_LINE_STEPS, "the script goes on after the finalizer"},
        {Options(0, 50),
         "setmetatable({}, {__gc = function() while true do end end}) "
         "collectgarbage() return 1",
         IMLUA_LINE_TIME, "under the time limit"},
    };
    for (const Case& c : cases) {
        ScopedLog log;
        CImObT<IImLuaEngine> lua = ImLua_NewEngine(c.options);
        EXPECT_EQ(lua->Run(c.source, "test").GetType(), IMOBJ_NULL) << c.why;
        std::vector<LogReport> reports = EngineReports(log.log());
        ASSERT_EQ(reports.size(), 1u) << c.why;  // the call's report only
        EXPECT_EQ(reports[0].line, c.line) << c.why << ": " << reports[0].text;
        EXPECT_EQ(lua->Run("return 5", "next").GetInt(), 5) << "usable after: " << c.why;
    }
}

TEST(EngineFinalizers, OutsideACallAFinalizerGetsABudgetOfItsOwn) {
    // Garbage that a compile collects runs its finalizers there, outside any call.
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine(Options(100000, 0));
    // Leaves a dead table behind: the script ends before a collection reaches it, so its finalizer
    // is still due.
    EXPECT_EQ(lua->Run(kEndlessFinalizer, "test").GetType(), IMOBJ_NULL);
    std::string big = "return {";
    // 20000 different string constants make the compiler allocate enough to set off a collection,
    // and that runs the waiting finalizer.
    for (int i = 0; i < 20000; ++i)
        big += "'" + std::to_string(i) + "',";
    big += "}";
    // Stopping the finalizer must not fail the compile in which it happened to run.
    EXPECT_TRUE(lua->Compile(big.c_str(), "big").IsNotNull());
    std::vector<LogReport> reports = EngineReports(log.log());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_STEPS);
    EXPECT_EQ(reports[0].text.rfind("in a finalizer: ", 0), 0u) << reports[0].text;
    EXPECT_EQ(lua->Run("return 5", "next").GetInt(), 5);
}

// ---------------------------------------------------------------------------------------------
// Time limit and refused allocations

TEST(EngineLimits, ScriptsStopAtTheTimeOrInstructionLimit) {
    // A script that catches the memory limit's error in a loop: every allocation it tries is
    // refused; it must still stop at its limit, and say which.
    const char kFailingAllocations[] = "while true do pcall(string.rep, 'x', 1 << 20) end";
    struct Case {
        ImLuaOptions options;
        // 1 << 20 bytes is twice the memory limit of 512 KiB, so string.rep fails on each pass and
        // pcall lets the loop go on. The row that fills t keeps its tables reachable, so
        // collecting frees little and the time limit must still be noticed. The coroutine row
        // loops on a Lua thread of its own, where the limit has to hold too.
        const char* source;
        IMLUA_LINE line;
        // Compared as a whole, so both the kind of limit and its value must be right.
        const char* text;
        const char* why;
    } cases[] = {
        {Options(1000000, 0, 512 * 1024), kFailingAllocations, IMLUA_LINE_STEPS,
         "instruction limit of 1000000 reached", "refused allocations under an instruction limit"},
        {Options(0, 100, 512 * 1024), kFailingAllocations, IMLUA_LINE_TIME,
         "time limit of 100 ms reached", "refused allocations under a time limit"},
        {Options(0, 100, 512 * 1024),
         "local t = {} for i = 1, 1e9 do pcall(function() t[#t + 1] = {i} end) end",
         IMLUA_LINE_TIME, "time limit of 100 ms reached", "memory full of live data"},
        {Options(0, 100), "while true do end", IMLUA_LINE_TIME, "time limit of 100 ms reached",
         "endless loop"},
        {Options(0, 100), "while true do pcall(function() while true do end end) end",
         IMLUA_LINE_TIME, "time limit of 100 ms reached", "loop that catches the limit's error"},
        {Options(0, 100), "local co = coroutine.wrap(function() while true do end end) co()",
         IMLUA_LINE_TIME, "time limit of 100 ms reached", "endless loop in a coroutine"},
    };
    for (const Case& c : cases) {
        ScopedLog log;
        CImObT<IImLuaEngine> lua = ImLua_NewEngine(c.options);
        EXPECT_EQ(lua->Run(c.source, "test").GetType(), IMOBJ_NULL) << c.why;
        std::vector<LogReport> reports = EngineReports(log.log());
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].line, c.line) << c.why << ": " << reports[0].text;
        EXPECT_EQ(reports[0].text, c.text) << c.why;
        EXPECT_EQ(lua->Run("return 5", "next").GetInt(), 5) << "usable after: " << c.why;
    }
}

TEST(EngineLimits, GarbageWaitingForFinalizersDoesNotFillTheMemoryLimit) {
    // Each refused string.rep leaves a buffer object with a finalizer behind. Lua's emergency
    // collections at the limit run no finalizers, so unless the engine collects normally such
    // garbage piles up across calls until allocations that would fit are refused.
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine(Options(0, 0, 512 * 1024));
    // The final string of 150 KiB fits into 512 KiB if the buffers left by the refused calls are
    // gone. Running the script four times lets garbage of one call weigh on the next.
    CImObj script = lua->Compile(
        "for i = 1, 30000 do pcall(string.rep, 'x', 1 << 20) end "
        "return #string.rep('x', 150 * 1024)",
        "fill");
    for (int run = 0; run < 4; ++run)
        EXPECT_EQ(lua->CallScript(script, CImObj()).GetInt(), 150 * 1024) << "run " << run;
    // Script finalizers run by those collections too.
    EXPECT_GT(lua->Run("ran = 0 for i = 1, 3000 do "
                       "setmetatable({}, {__gc = function() ran = ran + 1 end}) "
                       "pcall(string.rep, 'x', 1 << 20) end return ran",
                       "finalized")
                  .GetInt(),
              0);
    // The refused allocations were caught by pcall inside the scripts, so they must not be logged.
    EXPECT_TRUE(EngineReports(log.log()).empty());
}

// A new time limit applies to the next call of an engine that already exists, and 0 takes it away
// again.
TEST(EngineLimits, TheTimeLimitCanBeSetLater) {
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    lua->SetTimeLimit(50);
    EXPECT_EQ(lua->Run("while true do end", "loop").GetType(), IMOBJ_NULL);
    std::vector<LogReport> reports = EngineReports(log.log());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_TIME);
    lua->SetTimeLimit(0);
    EXPECT_EQ(lua->Run("for i = 1, 100000 do end return 2", "short").GetInt(), 2);
}

// ---------------------------------------------------------------------------------------------
// Libraries

ImLuaOptions Libraries(unsigned extra, int open = 1) {
    ImLuaOptions o;
    o.openLibs = open;
    // These flags add to the default set; with openLibs at 0 they open nothing.
    o.extraLibs = extra;
    return o;
}

// The globals a script sees, as a comma-separated list of those of names that are not nil.
std::string Present(CImObT<IImLuaEngine>& lua, const std::vector<const char*>& names) {
    // Writes one statement per name, such as if os ~= nil then found[#found + 1] = 'os' end. A
    // global that does not exist reads as nil without an error, and the answer keeps the order of
    // `names`. table.concat must exist, so the engine needs its libraries open.
    std::string source = "local found = {}\n";
    for (const char* name : names)
        source +=
            std::string("if ") + name + " ~= nil then found[#found + 1] = '" + name + "' end\n";
    source += "return table.concat(found, ',')";
    return Text(lua->Run(source.c_str(), "present"));
}

TEST(EngineLibraries, ScriptsSeeTheSafeSetUnlessTheHostAddsMore) {
    const std::vector<const char*> names = {"os",    "io",     "package", "require",
                                            "debug", "dofile", "loadfile"};
    struct Case {
        unsigned extra;
        // Listed in the order of `names` and not of the flags, since the two strings are compared
        // as a whole.
        const char* present;
        const char* why;
    } cases[] = {
        {0, "", "the default set"},
        {IMLUA_LIB_IO, "io,dofile,loadfile", "io brings the file loaders"},
        {IMLUA_LIB_OS, "os", "os alone"},
        {IMLUA_LIB_PACKAGE, "package,require", "package alone"},
        {IMLUA_LIB_DEBUG, "debug", "debug alone"},
        {IMLUA_LIB_IO | IMLUA_LIB_OS | IMLUA_LIB_PACKAGE | IMLUA_LIB_DEBUG,
         "os,io,package,require,debug,dofile,loadfile", "everything"},
    };
    for (const Case& c : cases) {
        CImObT<IImLuaEngine> lua = ImLua_NewEngine(Libraries(c.extra));
        EXPECT_EQ(Present(lua, names), c.present) << c.why;
        // Adding libraries must leave the default set complete, so the same names are checked in
        // each row.
        EXPECT_EQ(Present(lua, {"string", "table", "math", "utf8", "coroutine", "load", "pcall",
                                "print", "setmetatable", "collectgarbage"}),
                  "string,table,math,utf8,coroutine,load,pcall,print,setmetatable,collectgarbage")
            << c.why;
    }
}

// Even with the os flag given, nothing is opened. The script gets by with operators alone, because
// there is no function it could call.
TEST(EngineLibraries, WithoutLibrariesAScriptSeesNone) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine(Libraries(IMLUA_LIB_OS, 0));
    EXPECT_EQ(lua->Run("return string == nil and os == nil and print == nil and "
                       "setmetatable == nil",
                       "none")
                  .GetInt(),
              1);
}

// os.exit in a script must not end the host: by default there is no os to call.
IMTEST_CHILD(LuaScriptCallsOsExit) {
    // Declared first so that it is destroyed last, after the engine and the log.
    CCoreInit runtime;
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    lua->Run("os.exit(3)", "exit");
    std::vector<LogReport> reports = EngineReports(log.log());
    // Without os, indexing it is a runtime error with one report, which gives exit code 0. Had
    // os.exit run, the process would have ended with 3.
    return reports.size() == 1 && reports[0].line == IMLUA_LINE_RUNTIME ? 0 : 1;
}

TEST(EngineLibraries, OsExitInAScriptDoesNotEndTheHost) {
    ChildResult r = RunChild("LuaScriptCallsOsExit");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

using Loaders = LuaTest;

TEST_F(Loaders, LoadReadsTextAndKeepsItsEnvironmentArgument) {
    struct Case {
        // Two rows ask for mode 'b': one with source text, which still loads, and one with a
        // dumped function, which does not, so the content decides and not the mode. The row with
        // the nil environment checks only that load succeeds, since its chunk would fail when run.
        // A reader function hands over the source in pieces and ends it with nil.
        const char* source;
        const char* result;
        const char* why;
    } cases[] = {
        {"return tostring(load('return math.pi')() == math.pi)", "true",
         "without an environment the chunk sees the globals"},
        {"return tostring(load('return math.pi', 'n', 'bt')() == math.pi)", "true",
         "a mode without an environment"},
        {"return tostring(load('return x', 'n', 't', {x = 5})())", "5", "a given environment"},
        {"return tostring(load('return x', 'n', 'b', nil) ~= nil)", "true",
         "an explicit nil environment is passed on"},
        {"local f, e = load(string.dump(function() return 1 end)) return e", "binary",
         "a binary chunk without a mode"},
        {"local f, e = load(string.dump(function() return 1 end), 'n', 'b') return e", "binary",
         "a binary chunk in binary mode"},
        {"local s = string.dump(function() return 1 end) local done "
         "local f, e = load(function() if not done then done = true return s end end) return e",
         "binary", "a binary chunk from a reader function"},
        {"local parts = {'return ', '6 * 7'} local k = 0 "
         "return tostring(load(function() k = k + 1 return parts[k] end)())",
         "42", "source text from a reader function"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Contains(Text(Eval(c.source)), c.result)) << c.why;
    EXPECT_TRUE(TakeReports().empty());
}

class FileLoaders : public LuaTest {
protected:
    FileLoaders() : LuaTest(Libraries(IMLUA_LIB_IO)) {}
    TempDir dir;
};

TEST_F(FileLoaders, ReadSourceTextOnly) {
    std::string text = dir.path() + "/text.lua";
    std::string binary = dir.path() + "/binary.luac";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Lua opens it. The chunk gives 42 when called with 2, and 40 under dofile, which passes no
    // arguments.
    std::ofstream(text) << "return (... or 0) + 40";
    // The script writes the binary file itself, so its content is a real chunk of the Lua version
    // in use.
    EXPECT_EQ(Eval("local f = io.open(..., 'wb') "
                   "f:write(string.dump(function() return 1 end)) f:close()",
                   {CImObj(binary.c_str())})
                  .GetType(),
              IMOBJ_NULL);
    struct Case {
        // The text path is the first argument and the binary path the second: (...) cuts the list
        // to the first and select(2, ...) gives the second. loadfile returns nil and a message,
        // while dofile raises an error and so needs pcall.
        const char* source;
        const char* result;
        const char* why;
    } cases[] = {
        {"return tostring(loadfile((...))(2))", "42", "loadfile reads text"},
        {"return tostring(dofile((...)))", "40", "dofile runs text"},
        {"return select(2, loadfile(select(2, ...)))", "binary", "loadfile refuses binary"},
        {"return select(2, loadfile(select(2, ...), 'b'))", "binary",
         "loadfile refuses binary in binary mode"},
        {"return select(2, pcall(dofile, select(2, ...)))", "binary", "dofile refuses binary"},
        {"return tostring(getmetatable(io.stdout))", "FILE*",
         "file handles keep their metatable from scripts"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Contains(Text(Eval(c.source, {CImObj(text.c_str()), CImObj(binary.c_str())})),
                             c.result))
            << c.why;
    EXPECT_TRUE(TakeReports().empty());
}

// ---------------------------------------------------------------------------------------------
// Memory count

TEST(EngineMemory, TheCountMatchesLuasWhenAllocationsFail) {
    // Lua counts what it believes each block holds; once every block kept after a failed shrink
    // is freed again, the engine's count of bytes held must agree with it exactly.
    ScopedLog log;
    QuietAllocFailures quiet;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    // The collections come first so that dead blocks do not blur the comparison.
    // collectgarbage('count') gives KiB with a fraction; times 1024 it is a whole number of bytes,
    // which math.tointeger needs.
    CImObj luaCount = lua->Compile(
        "collectgarbage() collectgarbage() return math.tointeger(collectgarbage('count') * 1024)",
        "count");
    std::string source = "local t = {}\n";
    // Forty functions in one table give the compile many separate allocations, so different values
    // of n fail at different points.
    for (int i = 0; i < 40; ++i)
        source += "t[" + std::to_string(i) + "] = function(a, b) return a * b + " +
                  std::to_string(i) + " end\n";
    source += "return t";
    int compiled = 0;
    for (int n = 0; n < 600; ++n) {
        IMOS_FailAllocAfter(n);
        CImObj f = lua->Compile(source.c_str(), "chunk");
        // Failures must be off before the counting script runs, or it could fail itself.
        IMOS_FailAllocAfter(-1);
        compiled += f.IsNotNull();
        // Released before counting, so that the compiled function is garbage by the time the
        // script collects.
        f.Clear();
        CImObj counted = lua->CallScript(luaCount, CImObj());
        ASSERT_EQ(static_cast<unsigned long long>(counted.GetInt()), lua->GetMemoryUsed())
            << "failing request " << n;
    }
    // Guards against a loop in which each compile failed and the case of a tolerated failure was
    // never reached.
    EXPECT_GT(compiled, 0);
}

TEST(EngineMemory, AKeptBlockStaysCountedThroughARefusedGrowth) {
    // A table's array part shrinks (64 -> 32 slots) and grows back, with one request failing
    // in each step: the shrink may keep its block and the growth of that block be refused.
    ScopedLog log;
    QuietAllocFailures quiet;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj luaCount = lua->Compile(
        "collectgarbage() collectgarbage() return math.tointeger(collectgarbage('count') * 1024)",
        "count");
    // Reading o.shrink or o.grow calls the host, which arms a failure right before the step that
    // should meet it. Clearing 33 to 64 frees no slots by itself; the new key x forces the rehash
    // that cuts the array part to 32. Storing index 33 again then forces the next one. pcall keeps
    // a refused growth from ending the script.
    CImObj script = lua->Compile(
        "local o = ... local t = {} for i = 1, 64 do t[i] = i end\n"
        "for i = 33, 64 do t[i] = nil end\n"
        "local grow = function() for i = 33, 64 do t[i] = i end end\n"
        "local _ = o.shrink t.x = 1\n"  // the rehash shrinks the array part
        "_ = o.grow pcall(grow)\n",     // and this one grows it again
        "resize");
    // Static, because the onRead lambda captures nothing. Index 0 holds the number for the
    // shrinking step and index 1 the one for the growing step.
    static int s_failures[2];
    FieldObject* arming = nullptr;
    CImObj host = NewFieldObject({{"shrink", CImObj()}}, &arming);  // read through _AttrGet
    arming->onRead = [](const std::string& name) {
        IMOS_FailAllocAfter(s_failures[name == "shrink" ? 0 : 1]);
        return CImObj();
    };
    // Tries the 64 pairs of 0 to 7, because it depends on both numbers whether the shrink keeps
    // its block and the growth is then refused.
    for (int shrink = 0; shrink < 8; ++shrink) {
        for (int grow = 0; grow < 8; ++grow) {
            s_failures[0] = shrink;
            s_failures[1] = grow;
            // The result is ignored on purpose: with a failure armed the script may end in an
            // error, and what matters is that the two counts agree afterwards.
            lua->CallScript(script, Array({host}));
            IMOS_FailAllocAfter(-1);
            CImObj counted = lua->CallScript(luaCount, CImObj());
            ASSERT_EQ(static_cast<unsigned long long>(counted.GetInt()), lua->GetMemoryUsed())
                << "failing requests " << shrink << " and " << grow;
        }
    }
}

}  // namespace
}  // namespace imtest
