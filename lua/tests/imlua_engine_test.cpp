// The Lua engine as core function 10: script values, calls, scalar conversion, errors, limits,
// threads and memory.
#include "lua_support.h"

#include "support/child_process.h"
#include "support/counting_object.h"

#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace imtest {
namespace {

using Engine = LuaTest;

// Runs short Lua chunks through the engine and checks two things after each step: the handle that
// comes back and the reports the engine logged. The fixture tests use the engine `lua` and drain
// its reports with TakeReports, so a count covers just what happened since the last drain.
// LimitedEngine is the same fixture with a memory and an instruction limit. The EngineState tests
// make engines of their own, because they close them, count live blocks around them, leave one
// open in a child process or call one from several threads.
std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStrLen()); }

// A chunk is a vararg function, so the values of the argument array arrive as `...`. The sum of 2
// and 40 must come back as a plain int, which is why the type is checked as well as the value.
TEST_F(Engine, CallsACompiledChunkWithItsArguments) {
    CImObj add = lua->Compile("local a, b = ...; return a + b", "add");
    ASSERT_TRUE(ImLua_IsScriptValue(add));
    CImObj sum = Call(add, {CImObj(2), CImObj(40)});
    EXPECT_EQ(sum.GetType(), IMOBJ_INT);
    EXPECT_EQ(sum.GetInt(), 42);
    // Missing arguments are nil, extra ones are dropped.
    EXPECT_EQ(Eval("local a, b = ...; return b == nil", {CImObj(1)}).GetInt(), 1);
    // select('#', ...) counts the arguments that arrived, nils included, so the call without
    // arguments must give 0 and not 1.
    EXPECT_EQ(Eval("return select('#', ...)", {CImObj(1), CImObj(2), CImObj(3)}).GetInt(), 3);
    EXPECT_EQ(Eval("return select('#', ...)").GetInt(), 0);
    EXPECT_TRUE(TakeReports().empty());
}

// The checks run inside Lua: `kind` asks for the number's subtype and `same` compares it with the
// expected 64-bit integer. A conversion that lost high bits or the sign would make `same` false.
TEST_F(Engine, ScalarsGoInAsLuaIntegersAndNumbers) {
    struct Case {
        CImObj arg;
        const char* luaType;
        // Compared for the integer rows only; the float row's 0 is not used.
        long long value;
        const char* why;
    } cases[] = {
        {CImObj(-5), "integer", -5, "int"},
        {CImObj(4000000000u), "integer", 4000000000LL, "unsigned above the int range"},
        {CImObj(1LL << 40), "integer", 1LL << 40, "64-bit integer object"},
        {CImObj(-(1LL << 40)), "integer", -(1LL << 40), "negative 64-bit integer object"},
        {CImObj(reinterpret_cast<void*>(uintptr_t{0x1234})), "integer", 0x1234, "parameter"},
        {CImObj(2.5f), "float", 0, "float"},
    };
    // math.type tells "integer" from "float", where type would answer "number" for both.
    CImObj kind = lua->Compile("return math.type(...)", "kind");
    CImObj same = lua->Compile("return (...) == select(2, ...)", "same");
    for (const Case& c : cases) {
        EXPECT_EQ(Text(Call(kind, {c.arg})), c.luaType) << c.why;
        if (std::strcmp(c.luaType, "integer") == 0) {
            EXPECT_EQ(Call(same, {c.arg, CImObj(c.value)}).GetInt(), 1) << c.why;
        }
    }
    // type raises an error when it gets no argument, so the answer "nil" shows that a null handle
    // arrives as a real nil argument.
    EXPECT_EQ(Text(Call(lua->Compile("return type(...)", "t"), {CImObj()})), "nil");
}

// Integers take the first kind that holds them: int, then unsigned, then a 64-bit object. So
// 2147483647 stays an int, 2147483648 becomes unsigned and 4294967296 needs the object. Negative
// values have no unsigned step, so -2147483649 goes straight to 64 bits.
TEST_F(Engine, LuaValuesComeBackAsTheNarrowestKind) {
    struct Case {
        const char* source;
        IMOBJTYPE type;
        // What GetInt64 reads from the result: 0 for a null handle, 1 or 0 for a boolean, and 0
        // for 0.25.
        long long value;
        // Tells apart the results that share IMOBJ_OBJ: booleans, 64-bit integers and doubles.
        IMOBJEXT kind;
        const char* why;
    } cases[] = {
        {"return nil", IMOBJ_NULL, 0, IMOBJEXT_NONE, "nil is a null handle"},
        {"return", IMOBJ_NULL, 0, IMOBJEXT_NONE, "no result"},
        {"return true", IMOBJ_OBJ, 1, IMOBJEXT_BOOL, "true"},
        {"return false", IMOBJ_OBJ, 0, IMOBJEXT_BOOL, "false"},
        {"return -2147483648", IMOBJ_INT, INT32_MIN, IMOBJEXT_NONE, "lowest int"},
        {"return 2147483647", IMOBJ_INT, INT32_MAX, IMOBJEXT_NONE, "highest int"},
        {"return 2147483648", IMOBJ_UINT, 2147483648LL, IMOBJEXT_NONE, "just above int: unsigned"},
        {"return 4294967295", IMOBJ_UINT, 4294967295LL, IMOBJEXT_NONE, "highest unsigned"},
        {"return 4294967296", IMOBJ_OBJ, 4294967296LL, IMOBJEXT_INT64, "just above 32 bits"},
        {"return -2147483649", IMOBJ_OBJ, -2147483649LL, IMOBJEXT_INT64, "just below int"},
        {"return math.mininteger", IMOBJ_OBJ, INT64_MIN, IMOBJEXT_INT64, "lowest Lua integer"},
        {"return 1, 2", IMOBJ_INT, 1, IMOBJEXT_NONE, "only the first result"},
        {"return 0.25", IMOBJ_OBJ, 0, IMOBJEXT_DOUBLE, "a float is a Double"},
    };
    for (const Case& c : cases) {
        CImObj v = Eval(c.source);
        EXPECT_EQ(v.GetType(), c.type) << c.why;
        EXPECT_EQ(v.GetExtType(), c.kind) << c.why;
        EXPECT_EQ(v.GetInt64(), c.value) << c.why;
    }
    // GetInt64 sees just 0 in this value, so the fraction needs a check of its own.
    EXPECT_EQ(Eval("return 0.25").GetDouble(), 0.25);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Engine, StringsKeepTheirBytes) {
    // 0xff and 0xfe never occur in UTF-8 and 0x80 is a continuation byte without a lead byte, so a
    // re-encoding on the way in or out would change the text.
    const char raw[] = "\xff\xfe\x80 not UTF-8";
    CImObj echo = lua->Compile("return ...", "echo");
    CImObj back = Call(echo, {CImObj(raw)});
    EXPECT_EQ(back.GetExtType(), IMOBJEXT_STR);
    EXPECT_EQ(Text(back), raw);
    // The engine keeps the first result, the length in bytes. sizeof also counts the closing zero,
    // hence the - 1.
    EXPECT_EQ(Eval("return #(...), string.byte(...)", {CImObj(raw)}).GetInt(),
              static_cast<int>(sizeof raw - 1));
    // Bytes are unsigned in Lua, so the first one reads as 255 and not as -1.
    EXPECT_EQ(Eval("return string.byte(...)", {CImObj(raw)}).GetInt(), 0xff);
    // An empty string must stay a string of length 0 and not turn into a null handle.
    CImObj empty = Eval("return ''");
    EXPECT_EQ(empty.GetExtType(), IMOBJEXT_STR);
    EXPECT_EQ(empty.GetStrLen(), 0);
    // The doubled backslash leaves the escape to Lua, which writes U+00E9 as the two UTF-8 bytes
    // c3 a9.
    EXPECT_EQ(Text(Eval("return 'caf\\u{E9}'")), "caf\xc3\xa9");
}

TEST_F(Engine, ErrorsEndTheCallWithANullHandleAndOneReport) {
    struct Case {
        // The recursion row adds 1 to the result of f(), so it is no tail call: each level keeps
        // its frame until Lua's stack limit stops it.
        const char* source;
        IMLUA_LINE line;
        // Searched for anywhere in the report, so the wording around it may differ.
        const char* text;
        const char* why;
    } cases[] = {
        {"error('boom')", IMLUA_LINE_RUNTIME, "test:1: boom", "error with a message"},
        {"local a = ...; return a + 1", IMLUA_LINE_RUNTIME, "arithmetic", "runtime fault"},
        {"error({})", IMLUA_LINE_RUNTIME, "(error object is a table value)", "error object"},
        {"error(42)", IMLUA_LINE_RUNTIME, "42", "numeric error object"},
        {"return ('x'):nothing()", IMLUA_LINE_RUNTIME, "nothing", "missing method"},
        {"local function f() return f() + 1 end return f()", IMLUA_LINE_RUNTIME, "stack overflow",
         "deep recursion"},
    };
    // Compiled before the failures, so the calls at the end of each round also show that an older
    // script value survives the error.
    CImObj add = lua->Compile("local a, b = ...; return a + b", "add");
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.source).GetType(), IMOBJ_NULL) << c.why;
        std::vector<LogReport> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].line, c.line) << c.why;
        EXPECT_NE(reports[0].text.find(c.text), std::string::npos)
            << c.why << ": " << reports[0].text;
        EXPECT_EQ(reports[0].file, "imobj_lua/imlua");
        EXPECT_EQ(reports[0].a, 1);
        EXPECT_EQ(reports[0].b, 1);
        EXPECT_EQ(Call(add, {CImObj(2), CImObj(3)}).GetInt(), 5) << "usable after: " << c.why;
    }
}

// A chunk that does not parse gives no script value. rfind from position 0 can match at the start
// alone, so the report must begin with the chunk name and the line number.
TEST_F(Engine, SyntaxErrorsAreReportedWithTheChunkName) {
    EXPECT_EQ(lua->Compile("return +", "broken").GetType(), IMOBJ_NULL);
    std::vector<LogReport> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_COMPILE);
    EXPECT_EQ(reports[0].text.rfind("broken:1:", 0), 0u) << reports[0].text;
    // Precompiled chunks are refused: only source text is loaded.
    EXPECT_EQ(lua->Compile(IMPTR<char>(const_cast<char*>("\x1bLua"), 4), "binary").GetType(),
              IMOBJ_NULL);
    EXPECT_EQ(TakeReports().size(), 1u);
}

TEST_F(Engine, ScriptsLoadSourceTextOnly) {
    // A script may still compile text, but a binary chunk (which Lua never checks) is refused
    // whatever mode the script asks for.
    EXPECT_EQ(Eval("return load('return 6 * 7')()").GetInt(), 42);
    // On refusal load returns nil and a message instead of raising an error, so the script can
    // test both. The last 'b' asks for binary mode, and the chunk is still turned down.
    EXPECT_EQ(Eval("local f, e = load(string.dump(function() return 1 end), 'b', 'b')\n"
                   "return f == nil and e:find('binary') ~= nil")
                  .GetInt(),
              1);
    EXPECT_TRUE(TakeReports().empty());
}

// A Lua function belongs to one state, so a function of another engine is refused just like null,
// a number, source text or a plain host object.
TEST_F(Engine, RefusesScriptValuesThatAreNotItsFunctions) {
    CImObT<IImLuaEngine> other = ImLua_NewEngine();
    CImObj foreign = other->Compile("return 1", "other");
    // Shows that `foreign` really is a script value, so its refusal below comes from its owner and
    // not from its kind.
    ASSERT_TRUE(ImLua_IsScriptValue(foreign));
    const CImObj notFunctions[] = {CImObj(), CImObj(5), CImObj("return 1"), foreign,
                                   NewFieldObject({})};
    for (const CImObj& v : notFunctions) {
        EXPECT_EQ(Call(v, {}).GetType(), IMOBJ_NULL);
        std::vector<LogReport> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].line, IMLUA_LINE_ARGUMENTS);
    }
}

// CallFunc takes one parameter object that must hold three values: null in these calls, then the
// script value, then its arguments.
TEST_F(Engine, EntryPointTakesExactlyThreeArguments) {
    CImObj one = lua->Compile("return 1", "one");
    mkparamobj single(one);
    EXPECT_EQ(lua->CallFunc(single).GetType(), IMOBJ_NULL);
    EXPECT_EQ(lua->CallFunc(ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    std::vector<LogReport> reports = TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_ARGUMENTS);
    // The third value is the argument array or null (the unload call); anything else is refused.
    mkparamobj noArgs(CImObj(), one, CImObj());
    // Null in the third place means no arguments, and the script still runs.
    EXPECT_EQ(lua->CallFunc(noArgs).GetInt(), 1);
    mkparamobj scalarArgs(CImObj(), one, CImObj(7));
    EXPECT_EQ(lua->CallFunc(scalarArgs).GetType(), IMOBJ_NULL);
    ASSERT_EQ(TakeReports().size(), 1u);
}

// GetGlobal hands out functions only: the undefined name and the number `counter` both give a null
// handle, with one report each.
TEST_F(Engine, GlobalsAreFunctionsByNameAndHostValues) {
    EXPECT_EQ(lua->Run("function twice(x) return 2 * x end counter = 0", "defs").GetType(),
              IMOBJ_NULL);
    CImObj twice = lua->GetGlobal("twice");
    EXPECT_EQ(Call(twice, {CImObj(21)}).GetInt(), 42);
    EXPECT_EQ(lua->GetGlobal("missing").GetType(), IMOBJ_NULL);
    EXPECT_EQ(lua->GetGlobal("counter").GetType(), IMOBJ_NULL);
    EXPECT_EQ(TakeReports().size(), 2u);
    EXPECT_EQ(lua->SetGlobal("limit", CImObj(7)), 1);
    // Chunks of one engine share its globals, so a value set by the host is visible to a chunk run
    // later: 7 * 6 = 42.
    EXPECT_EQ(lua->Run("return limit * 6", "use").GetInt(), 42);
    // A script value of the engine becomes its Lua function again.
    EXPECT_EQ(lua->SetGlobal("double", twice), 1);
    // Functions compare by identity in Lua, so true means the same function came back and not a
    // wrapper around it.
    EXPECT_EQ(lua->Run("return double == twice", "same").GetInt(), 1);
    // Functions coming back are script values of the engine.
    CImObj made = lua->Run("return function(x) return x + 1 end", "maker");
    ASSERT_TRUE(ImLua_IsScriptValue(made));
    EXPECT_EQ(Call(made, {CImObj(1)}).GetInt(), 2);
}

// ---------------------------------------------------------------------------------------------
// Host objects

TEST_F(Engine, HostObjectFieldsGoThroughTheirAttributes) {
    // Points into the object that `p` keeps alive, so that the test can look at the stored fields
    // without going through the engine.
    FieldObject* point = nullptr;
    CImObj p = NewFieldObject({{"x", CImObj(3)}, {"y", CImObj(4)}}, &point);
    EXPECT_EQ(Eval("local p = ...; return p.x * p.y", {p}).GetInt(), 12);
    // The script replaces x and adds z, so the object ends up with x, y and z, the 3 that # gives
    // below.
    EXPECT_EQ(Eval("local p = ...; p.x = 'three'; p.z = 2.5", {p}).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Text(point->fields["x"]), "three");
    EXPECT_EQ(point->fields["z"].GetFloat(), 2.5f);
    EXPECT_EQ(Eval("return #(...)", {p}).GetInt(), 3);
    EXPECT_EQ(Eval("local p = ...; return p.missing == nil", {p}).GetInt(), 1);
    // The same object comes back, and two userdata of it compare equal.
    CImObj back = Eval("return ...", {p});
    EXPECT_TRUE(back.IsEqual(p));
    // rawequal skips metamethods, so true here means that both arguments of the call share one
    // userdata.
    EXPECT_EQ(Eval("local a, b = ...; return rawequal(a, b)", {p, p}).GetInt(), 1);
    EXPECT_EQ(Eval("kept = ...", {p}).GetType(), IMOBJ_NULL);
    // A later call makes a new userdata while `kept` still holds the old one. rawequal is
    // therefore false, and == has to be answered through the metatable.
    EXPECT_EQ(
        Eval("local again = ...; return again == kept and not rawequal(again, kept)", {p}).GetInt(),
        1);
    Eval("kept = nil");
    EXPECT_EQ(Eval("local a = ...; return tostring(a):find('FieldObject') ~= nil", {p}).GetInt(),
              1);
    EXPECT_TRUE(TakeReports().empty());
    // A key that is neither a string nor an integer is a Lua error.
    EXPECT_EQ(Eval("local p = ...; return p[{}]", {p}).GetType(), IMOBJ_NULL);
    ASSERT_EQ(TakeReports().size(), 1u);
    // Scripts get a string instead of the metatable itself, so they cannot change how host objects
    // behave.
    EXPECT_EQ(Eval("return getmetatable(...)", {p}).GetExtType(), IMOBJEXT_STR);
}

// The inner scope drops the host's handle, which leaves the global `kept` as the one thing holding
// the object.
TEST_F(Engine, UserdataHoldsAReferenceUntilLuaCollectsIt) {
    Counts counts;
    {
        CImObj obj = NewCounting(&counts);
        EXPECT_EQ(Eval("kept = ...", {obj}).GetType(), IMOBJ_NULL);
    }
    EXPECT_EQ(counts.alive, 1);  // Lua's userdata holds it
    // Clearing the global makes the userdata unreachable; collecting it gives its reference back,
    // and that destroys the object.
    EXPECT_EQ(Eval("kept = nil; collectgarbage(); collectgarbage()").GetType(), IMOBJ_NULL);
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 1);
}

// A field read runs host code in the middle of a script, and here that code calls the same engine
// again on the same thread. Calls must therefore nest: a lock that cannot be taken twice by its
// owner would hang. The reads answer 10 times the length of the name, so abc gives 30 and de gives
// 20.
TEST_F(Engine, HostCodeMayCallTheEngineFromAFieldRead) {
    static LuaTest* s_test;
    // The lambda has no captures and reaches the fixture through this static. It outlives the
    // test, so it is set again on each run.
    s_test = this;
    FieldObject* obj = nullptr;
    CImObj host = NewFieldObject({{"a", CImObj(1)}}, &obj);
    obj->onRead = [](const std::string& name) {
        return s_test->Eval("return #(...) * 10", {CImObj(name.c_str())});
    };
    EXPECT_EQ(Eval("local o = ...; return o.abc + o.de", {host}).GetInt(), 50);
    EXPECT_TRUE(TakeReports().empty());
}

// ---------------------------------------------------------------------------------------------
// Limits

class LimitedEngine : public LuaTest {
protected:
    // Static, because the constructor calls it before the base class exists.
    static ImLuaOptions Limits() {
        ImLuaOptions o;
        o.memoryLimit = 512 * 1024;
        o.instructionLimit = 200000;
        return o;
    }
    LimitedEngine() : LuaTest(Limits()) {}
};

TEST_F(LimitedEngine, RunawayScriptsStopAtTheirLimits) {
    struct Case {
        // In the second row pcall catches the limit's error and the outer loop starts again, so
        // raising that error just once would not end the script.
        const char* source;
        IMLUA_LINE line;
        const char* why;
    } cases[] = {
        {"while true do end", IMLUA_LINE_STEPS, "endless loop"},
        {"while true do pcall(function() while true do end end) end", IMLUA_LINE_STEPS,
         "loop that catches the limit's error"},
        {"local t = {} for i = 1, 1e7 do t[i] = {} end", IMLUA_LINE_MEMORY, "endless growth"},
        {"return string.rep('x', 4 * 1024 * 1024)", IMLUA_LINE_MEMORY, "one big string"},
    };
    CImObj add = lua->Compile("local a, b = ...; return a + b", "add");
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.source).GetType(), IMOBJ_NULL) << c.why;
        std::vector<LogReport> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].line, c.line) << c.why << ": " << reports[0].text;
        EXPECT_EQ(Call(add, {CImObj(2), CImObj(3)}).GetInt(), 5) << "usable after: " << c.why;
        EXPECT_LE(lua->GetMemoryUsed(), Limits().memoryLimit);
    }
    // Each call gets the whole instruction budget again.
    CImObj loop = lua->Compile("for i = 1, 50000 do end return 1", "loop");
    // Ten runs take at least 500000 steps together, above the limit of 200000, so this fails if
    // steps carry over from call to call.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Call(loop).GetInt(), 1);
    // Limits can be changed later.
    lua->SetInstructionLimit(0);
    // A million iterations would exceed the old limit, so the result 2 shows that 0 switches it
    // off.
    EXPECT_EQ(Eval("for i = 1, 1000000 do end return 2").GetInt(), 2);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(LimitedEngine, AFieldValueThatDoesNotFitLeaksNothing) {
    // Pushing the field's value raises Lua's memory error inside the field read; every handle
    // the read took must still be given back.
    Counts counts;
    // 1 MiB is twice the fixture's memory limit, so the text can never become a Lua string there.
    CImObj big(std::string(1024 * 1024, 'x'));
    FieldObject* holder = nullptr;
    CImObj host = NewFieldObject({{"big", big}, {"other", NewCounting(&counts)}}, &holder);
    // o.other is read first, so a userdata already holds the counting object when the read of
    // o.big fails.
    EXPECT_EQ(Eval("local o = ...; local keep = o.other; return #o.big", {host}).GetType(),
              IMOBJ_NULL);
    std::vector<LogReport> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_MEMORY);
    EXPECT_EQ(Eval("collectgarbage() collectgarbage() return 1").GetInt(), 1);
    EXPECT_EQ(big.GetRefCount(), 2u);   // this handle and the field
    EXPECT_EQ(host.GetRefCount(), 1u);  // Lua's userdata was collected
    // The field holds the last reference to the counting object, so clearing the fields must
    // destroy it.
    holder->fields.clear();
    EXPECT_EQ(counts.alive, 0);
}

// ---------------------------------------------------------------------------------------------
// Memory, state and threads

TEST(EngineState, LuaMemoryIsTrackedAndFreedWithTheEngine) {
    auto useAnEngine = [](long long before) {
        CImObT<IImLuaEngine> lua = ImLua_NewEngine();
        EXPECT_GT(IMOS_LiveBlockCount(), before + 100);  // Lua's blocks come from the library
        EXPECT_GT(lua->GetMemoryUsed(), 0u);
        CImObj f = lua->Compile("return 1", "f");
        lua.Clear();  // the script value keeps the (closed) state alive
        EXPECT_TRUE(ImLua_IsScriptValue(f));
    };
    useAnEngine(IMOS_LiveBlockCount());  // makes what lives on: class ids, prototypes, caches
    long long before = IMOS_LiveBlockCount();
    useAnEngine(before);
    // The script value goes at the end of the lambda and takes the rest of the state with it, so
    // the count must be back where it began.
    EXPECT_EQ(IMOS_LiveBlockCount(), before);
}

// A Lua state the host never releases is still open at exit: its blocks are in the leak report.
IMTEST_CHILD(LuaStateLeftOpen) {
    // The parent names the directory through the environment and reads the logs there once the
    // child has ended.
    IMOS_SetLogDir((std::string(std::getenv("IMLUA_TEST_DIR")) + "/").c_str());
    CCoreInit* runtime = new CCoreInit();
    // The handle itself is on the heap and is never deleted, so no static destructor releases the
    // engine at exit.
    static CImObj* s_neverReleased = new CImObj(ImLua_NewEngine());
    (void)s_neverReleased;
    delete runtime;
    return 0;
}

TEST(EngineState, AStateLeftOpenShowsInTheLeakReport) {
    TempDir dir;
    ChildResult r = RunChild("LuaStateLeftOpen", {{"IMLUA_TEST_DIR", dir.path()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string report;
    // No log file name is assumed: the text of every file in the directory is joined and searched.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::ifstream in(entry.path());
        report.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(report.find("imobj_lua/imlua"), std::string::npos) << report.substr(0, 400);
}

// Close ends the state while handles to the engine and to a script value still exist. Calling and
// compiling must then fail with a report each, and the memory count is 0 at once.
TEST(EngineState, AClosedEngineRefusesCalls) {
    ScopedLog log;
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj f = lua->Compile("return 1", "f");
    lua->Close();
    EXPECT_EQ(lua->GetMemoryUsed(), 0u);
    mkparamobj args(CImObj(), f, CImObj());
    EXPECT_EQ(lua->CallFunc(args).GetType(), IMOBJ_NULL);
    EXPECT_EQ(lua->Compile("return 1", "g").GetType(), IMOBJ_NULL);
    std::vector<LogReport> reports = EngineReports(log.log());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_STATE);
}

TEST(EngineState, CallsFromSeveralThreadsAreSerialised) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    lua->Run("count = 0", "init");
    // Reads the count, spends some steps and then writes it back, so two calls that overlapped
    // would lose an update. Four threads with 300 calls each must reach 1200.
    CImObj bump = lua->Compile("local n = count; for i = 1, 10 do end; count = n + (...)", "bump");
    const int kThreads = 4, kCalls = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                lua->CallScript(bump, Array({CImObj(1)}));
        });
    // The threads use `lua` and `bump` by reference, so they must end before the count is read and
    // before those handles go away.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(lua->Run("return count", "read").GetInt(), kThreads * kCalls);
}

TEST(EngineState, InstallRegistersCoreFunctionTen) {
    CImObT<IImLuaEngine> lua = ImLua_Install();
    ASSERT_TRUE(lua.IsNotNull());
    CImObj twice = lua->Compile("return 2 * ...", "twice");
    mkparamobj args(CImObj(), twice, Array({CImObj(8)}));
    EXPECT_EQ(ImObj_CoreLib().CallCoreFunc(CImObj(10), args).GetInt(), 16);
    // Empties slot 10 again, so that later tests in this process do not find this engine there.
    ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>());
}

}  // namespace
}  // namespace imtest
