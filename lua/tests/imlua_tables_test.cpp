// The engine's table conversion both ways: sequences, maps, sharing, cycles, the depth limit,
// bytes, user attributes; and script functions and modules running Lua code, to the unload.
#include "lua_support.h"

#include "support/child_process.h"
#include "support/counting_object.h"

#include "imobj/imset_i.h"
#include "imobj/imscriptfunc_i.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace imtest {
namespace {

// Whether integer-keyed maps key by 64-bit patterns (pointer-sized keys on a 64-bit platform).
constexpr bool kWideKeys = sizeof(uintptr_t) >= sizeof(long long);

using Tables = LuaTest;

// Uses the stored length, so a text with zero bytes inside comes out whole rather than ending at
// the first one.
std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStrLen()); }

// The typed handle is there to reach the map's own Set; the return turns it into a plain object
// handle on the same map.
CImObj SMap(const std::vector<std::pair<const char*, CImObj>>& entries) {
    CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
    for (const auto& e : entries)
        map->Set(CImObj(e.first), e.second);
    return map;
}

// Keys are unsigned so that 4294967295 can be given as it is, without passing through a negative
// int.
CImObj IMap(const std::vector<std::pair<unsigned, CImObj>>& entries) {
    CImObT<IImMap> map(ImObj_CoreLib().NewIMap());
    for (const auto& e : entries)
        map->Set(CImObj(e.first), e.second);
    return map;
}

CImObj List(const std::vector<CImObj>& values) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (const CImObj& v : values)
        list->AddTail(v, 0);
    return list;
}

// The set is created with its final size and the slots are then filled by index, from 0. A script
// sees slot 0 as t[1].
CImObj Set(const std::vector<CImObj>& values) {
    CImObj set = ImObj_CoreLib().NewSet(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        set.AttrSet(CImObj(static_cast<int>(i)), values[i]);
    return set;
}

// Each row pairs a host container with a Lua condition over the table it turned into. A null
// element leaves a hole: t[3] is nil while the value after it stays at t[4], so positions are not
// closed up.
TEST_F(Tables, HostContainersBecomeTables) {
    struct Case {
        CImObj value;
        const char* check;  // Lua code over t, true when the table is right
        const char* why;
    } cases[] = {
        {Array({CImObj(1), CImObj("two"), CImObj(), CImObj(4.5f)}),
         "t[1] == 1 and t[2] == 'two' and t[3] == nil and t[4] == 4.5", "array with a hole"},
        {Array({}), "next(t) == nil", "empty array"},
        {List({CImObj(1), CImObj(2)}), "t[1] == 1 and t[2] == 2 and t[3] == nil", "list"},
        {Set({CImObj(7), CImObj(8)}), "t[1] == 7 and t[2] == 8", "set"},
        {SMap({{"a", CImObj(1)}, {"b", CImObj("x")}}), "t.a == 1 and t.b == 'x'", "string map"},
        {IMap({{0, CImObj("zero")}, {4294967295u, CImObj("max")}}),
         "t[0] == 'zero' and t[4294967295] == 'max'", "integer map"},
        {SMap({{"list", Array({CImObj(1), SMap({{"deep", CImObj(2)}})})}}), "t.list[2].deep == 2",
         "nested"},
    };
    for (const Case& c : cases) {
        // For the empty array this builds "local t = ...; return next(t) == nil". The boolean
        // result reads back as the integer 1 when true.
        std::string source = std::string("local t = ...; return ") + c.check;
        EXPECT_EQ(Eval(source.c_str(), {c.value}).GetInt(), 1) << c.why;
    }
    EXPECT_TRUE(TakeReports().empty());
}

// Identity has to hold inside one container and also between two arguments of the same call, so
// both are checked with rawequal, which ignores metamethods.
TEST_F(Tables, SharedHostContainersBecomeOneTable) {
    CImObj shared = SMap({{"n", CImObj(1)}});
    EXPECT_EQ(
        Eval("local t = ...; return rawequal(t[1], t[2])", {Array({shared, shared})}).GetInt(), 1);
    EXPECT_EQ(Eval("local a, b = ...; return rawequal(a, b)", {shared, shared}).GetInt(), 1);
    // An array holding itself becomes a table holding itself.
    CImObT<IImArray> cyclic(Array({CImObj(1)}));
    // The array is now [1, itself], so in Lua t[2] is t again and t[2][2][1] gets back to the 1.
    cyclic->Add(cyclic);
    EXPECT_EQ(
        Eval("local t = ...; return rawequal(t, t[2]) and t[2][2][1] == 1", {cyclic}).GetInt(), 1);
    cyclic.Uninit();  // breaks the cycle
}

// The keys alone choose the kind of container: exactly 1..n gives an array, integer keys otherwise
// give an integer map, and a single key of another sort turns the whole table into a string map.
TEST_F(Tables, LuaTablesBecomeArraysAndMapsByTheirKeys) {
    struct Case {
        const char* source;
        IMOBJEXT kind;
        int count;
        const char* why;
    } cases[] = {
        {"return {}", IMOBJEXT_SET, 0, "empty: an array"},
        {"return {10, 20, 30}", IMOBJEXT_SET, 3, "keys 1..n: an array"},
        {"return {[1] = 'a', [3] = 'c'}", IMOBJEXT_IMAP, 2, "integer keys with a gap"},
        {"return {[0] = 'a', [1] = 'b'}", IMOBJEXT_IMAP, 2, "integer keys from 0"},
        {"return {[-1] = 'neg'}", kWideKeys ? IMOBJEXT_IMAP : IMOBJEXT_SMAP, 1,
         "negative key: a 64-bit pattern, or text where map keys are 32 bits"},
        {"return {x = 1, 2}", IMOBJEXT_SMAP, 2, "mixed keys"},
        {"return {[true] = 1, [2.5] = 2, [{}] = 3}", IMOBJEXT_SMAP, 3, "other keys as text"},
    };
    for (const Case& c : cases) {
        CImObj v = Eval(c.source);
        EXPECT_EQ(v.GetExtType(), c.kind) << c.why;
        // The count is of entries, not of the highest key: {[1] = 'a', [3] = 'c'} gives 2. In {x =
        // 1, 2} the bare 2 sits at key 1, so that table has two entries as well.
        EXPECT_EQ(v.AttrCount(), c.count) << c.why;
    }
    CImObT<IImArray> array(Eval("return {10, 'b', 2.5, {1}}"));
    ASSERT_EQ(array->GetCount(), 4);
    // Lua's position 1 is the host's index 0. Further down, 2.5 can be compared exactly because a
    // float holds it without rounding.
    EXPECT_EQ(array->GetAt(0).GetInt(), 10);
    EXPECT_EQ(Text(array->GetAt(1)), "b");
    EXPECT_EQ(array->GetAt(2).GetFloat(), 2.5f);
    EXPECT_EQ(array->GetAt(3).GetExtType(), IMOBJEXT_SET);

    // -1 and 2^32 - 1 are one key where map keys are 32 bits: such a table keeps them apart as
    // text instead.
    CImObT<IImMap> imap(Eval("return {[1] = 'a', [4294967295] = 'max', [-1] = 'neg'}"));
    if (kWideKeys) {
        EXPECT_EQ(imap.GetExtType(), IMOBJEXT_IMAP);
        EXPECT_EQ(Text(imap->Get(CImObj(1u))), "a");
        EXPECT_EQ(Text(imap->Get(CImObj(4294967295u))), "max");
        // The key is built from a pointer-sized value to get all 64 bits set. An unsigned -1 would
        // be 4294967295, the key of the entry checked just before.
        EXPECT_EQ(Text(imap->Get(CImObj(reinterpret_cast<void*>(static_cast<uintptr_t>(-1))))),
                  "neg");
    } else {
        // The fallback covers the whole table, so even the harmless key 1 has to be looked up as
        // the text "1".
        EXPECT_EQ(imap.GetExtType(), IMOBJEXT_SMAP);
        EXPECT_EQ(Text(imap->Get(CImObj("1"))), "a");
        EXPECT_EQ(Text(imap->Get(CImObj("4294967295"))), "max");
        EXPECT_EQ(Text(imap->Get(CImObj("-1"))), "neg");
    }

    CImObT<IImMap> smap(Eval("return {x = 1, [2] = 'two', [true] = 't', [2.5] = 'f'}"));
    EXPECT_EQ(smap->Get(CImObj("x")).GetInt(), 1);
    EXPECT_EQ(Text(smap->Get(CImObj("2"))), "two");
    EXPECT_EQ(Text(smap->Get(CImObj("true"))), "t");
    EXPECT_EQ(Text(smap->Get(CImObj("2.5"))), "f");
    EXPECT_TRUE(TakeReports().empty());
}

// Conversion must remember the tables it has already met. Otherwise {s, s} would yield two
// separate arrays, and following t[1] = t would never reach a bottom.
TEST_F(Tables, ATableSeenTwiceIsOneObjectAndCyclesEnd) {
    CImObT<IImArray> pair(Eval("local s = {1}; return {s, s}"));
    ASSERT_EQ(pair->GetCount(), 2);
    EXPECT_TRUE(pair->GetAt(0).IsEqual(pair->GetAt(1)));

    CImObT<IImArray> cycle(Eval("local t = {}; t[1] = t; return t"));
    ASSERT_EQ(cycle->GetCount(), 1);
    EXPECT_TRUE(cycle->GetAt(0).IsEqual(cycle));
    cycle.Uninit();  // breaks the cycle, as the header says a host must

    // Functions are shared in the same way as tables, and the resulting object can still be called
    // after the chunk that created it has returned.
    CImObT<IImMap> both(Eval("local f = function() return 7 end; return {a = f, b = f}"));
    EXPECT_TRUE(ImLua_IsScriptValue(both->Get(CImObj("a"))));
    EXPECT_TRUE(both->Get(CImObj("a")).IsEqual(both->Get(CImObj("b"))));
    EXPECT_EQ(Call(both->Get(CImObj("a"))).GetInt(), 7);
}

class ShallowTables : public LuaTest {
protected:
    // Static because it supplies the base constructor's argument, at a time when the derived
    // object does not exist yet.
    static ImLuaOptions Shallow() {
        ImLuaOptions o;
        o.maxDepth = 5;
        return o;
    }
    ShallowTables() : LuaTest(Shallow()) {}
};

// The limit is tried in both directions, each time with the deepest value that passes and then one
// level more.
TEST_F(ShallowTables, NestingPastTheDepthLimitFailsTheCall) {
    const char* nest =
        "local n = ...; local t = {}; local c = t; "
        "for i = 2, n do c[1] = {}; c = c[1] end; return t";
    // With n = 5 the loop runs for i = 2 to 5 and hangs four tables below the outer one, five
    // levels in all. With n = 6 there are six, so the call gives null and leaves one report.
    EXPECT_EQ(Eval(nest, {CImObj(5)}).GetExtType(), IMOBJEXT_SET);
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(Eval(nest, {CImObj(6)}).GetType(), IMOBJ_NULL);
    std::vector<LogReport> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_CONVERT);
    EXPECT_NE(reports[0].text.find("deeper than 5"), std::string::npos) << reports[0].text;

    // Five arrays end up around the number 1. The number adds no level of its own, so this still
    // passes, and one more Array around it does not.
    CImObj deep = CImObj(1);
    for (int i = 0; i < 5; ++i)
        deep = Array({deep});
    EXPECT_EQ(Eval("return 1", {deep}).GetInt(), 1);
    EXPECT_EQ(Eval("return 1", {Array({deep})}).GetType(), IMOBJ_NULL);
    reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_CONVERT);
    // A field read past the limit is a Lua error the script may catch.
    CImObj holder = NewFieldObject({{"deep", Array({deep})}});
    EXPECT_EQ(Eval("local o = ...; return pcall(function() return o.deep end)", {holder}).GetInt(),
              0);
    EXPECT_TRUE(TakeReports().empty());
}

class LimitedTables : public LuaTest {
protected:
    // The text used below is 1 MiB, twice this limit, so it cannot fit however little else the
    // state holds.
    static ImLuaOptions Limits() {
        ImLuaOptions o;
        o.memoryLimit = 512 * 1024;
        return o;
    }
    LimitedTables() : LuaTest(Limits()) {}
};

TEST_F(LimitedTables, ATableThatDoesNotFitGivesBackWhatItHeld) {
    // The field's array is described (its objects kept) before Lua runs out of memory pushing
    // it; the kept objects are still released.
    Counts counts;
    {
        // The counted object stands before the large text, so it is already held when the push
        // fails.
        CImObj host = NewFieldObject(
            {{"big", Array({NewCounting(&counts), CImObj(std::string(1024 * 1024, 'x'))})}});
        EXPECT_EQ(Eval("local o = ...; return #o.big", {host}).GetType(), IMOBJ_NULL);
        std::vector<LogReport> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].line, IMLUA_LINE_MEMORY);
        // This also shows that the engine still runs scripts after a memory error. Two collections
        // are asked for because Lua calls an object's finalizer in one cycle and frees its memory
        // in a later one.
        EXPECT_EQ(Eval("collectgarbage() collectgarbage() return 1").GetInt(), 1);
    }
    // The host went with the inner scope, taking its own reference along, so anything still alive
    // here would be held by the engine.
    EXPECT_EQ(counts.alive, 0);
}

TEST_F(Tables, BytesWithZerosTravelAsBuffers) {
    // The doubled backslash leaves the escape for Lua to read, which makes three bytes: 'a', zero,
    // 'b'.
    CImObj back = Eval("return 'a\\0b'");
    ASSERT_EQ(back.GetExtType(), IMOBJEXT_BUF);
    CImObT<IImBuf> buf(back);
    ASSERT_EQ(buf->GetSize(), 3);
    // Both strings are given their length of 3; built from a bare pointer they would end at the
    // zero and compare only "a".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->GetData()), 3), std::string("a\0b", 3));
    EXPECT_EQ(Eval("local s = ...; return #s == 3 and s:byte(2) == 0", {back}).GetInt(), 1);
}

// The writes land in the object's user attributes, where the host can read them. The table given
// to o.size is stored as a string map and converted again on reading, so o.size.w * 21 is 2 * 21 =
// 42.
TEST_F(Tables, ObjectsWithoutAttributesUseTheirUserAttributes) {
    CImObj obj = ImObj_CoreLib().NewEmptyObj();
    EXPECT_EQ(Eval("local o = ...; o.name = 'box'; o.size = {w = 2}", {obj}).GetType(), IMOBJ_NULL);
    EXPECT_EQ(Text(obj.GetUserObj(CImObj("name"))), "box");
    EXPECT_EQ(obj.GetUserObj(CImObj("size")).GetExtType(), IMOBJEXT_SMAP);
    EXPECT_EQ(Eval("local o = ...; return o.size.w * 21", {obj}).GetInt(), 42);
    EXPECT_TRUE(TakeReports().empty());
}

// ---------------------------------------------------------------------------------------------
// Script functions and modules through the real engine

class Scripts : public LuaTest {
protected:
    // Core function 10 has to be the engine before any script is defined through the core library,
    // so the fixture registers it for every test here.
    Scripts() { ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>(lua)); }
    // An empty handle takes the engine out of the slot again, so the core library does not go on
    // holding it after the test.
    ~Scripts() override { ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>()); }
};

// The script is compiled, defined under a name through core function 9, and then called by that
// name like any other core function. The result is 4 * 10 plus the 2 tags, 42.
TEST_F(Scripts, AScriptFunctionRunsLuaWithAHostObjectAndAMap) {
    CImObj script = lua->Compile("local p, m = ...; return p.x * m.factor + #m.tags", "scale");
    mkparamobj define(CImObj("scale"), script, CImObj());
    ImObj_CoreLib().CallCoreFunc(CImObj(9), define);
    CImObj point = NewFieldObject({{"x", CImObj(4)}});
    CImObj map = SMap({{"factor", CImObj(10)}, {"tags", Array({CImObj("a"), CImObj("b")})}});
    mkparamobj args(point, map, CImObj());
    // Three arguments in the list: the third, a null handle, arrives as nil.
    EXPECT_EQ(ImObj_CoreLib().CallCoreFunc(CImObj("scale"), args).GetInt(), 42);
    ImObj_CoreLib().SetCoreFunc(CImObj("scale"), CImObT<IImCoreFunc>());
    EXPECT_TRUE(TakeReports().empty());
}

// Core function 11 makes a module from an id and a map of functions. Keys 1 and 7 leave a gap,
// which is what makes the returned table an integer map and not an array.
TEST_F(Scripts, AScriptModuleCallsItsItemsByKey) {
    CImObj items = lua->Run(
        "return { [1] = function(a, b) return a .. b end, "
        "[7] = function(...) return select('#', ...) end }",
        "module");
    ASSERT_EQ(items.GetExtType(), IMOBJEXT_IMAP);
    mkparamobj define(CImObj(321u), items, CImObj());
    ImObj_CoreLib().CallCoreFunc(CImObj(11), define);
    auto* module = static_cast<IImObjModule*>(g_moduleMgr->GetModule(321));
    ASSERT_NE(module, nullptr);
    mkparamobj args(CImObj("x"), CImObj("y"), CImObj("z"));
    // The function takes two parameters, so Lua drops the third argument and "z" does not show up
    // in the result.
    EXPECT_EQ(Text(module->Call(1, args)), "xy");
    // The null fetch stands for an empty argument list, so select('#', ...) counts 0. A key with
    // no item, such as 3 below, gives null without a report.
    EXPECT_EQ(module->Call(7, ImObj_GetNulFetch()).GetInt(), 0);
    EXPECT_EQ(module->Call(3, ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    // The raw module pointer must not be used from here on, since the manager has let go of the
    // module.
    g_moduleMgr->SetModule(321, nullptr);
    EXPECT_TRUE(TakeReports().empty());
}

// Unloading runs a module's unload item while the engine is still there, and then closes the Lua
// state with the core library, before the leak report is written at exit.
IMTEST_CHILD(LuaUnloadOrder) {
    // Set before the runtime starts, so that whatever is logged up to process exit goes to the
    // parent's directory. The parent test must supply the variable; a null getenv result cannot
    // become a std::string.
    IMOS_SetLogDir((std::string(std::getenv("IMLUA_TEST_DIR")) + "/").c_str());
    FieldObject* witness = nullptr;
    // The witness has to outlive the runtime scope to be inspected afterwards. The handle is on
    // the heap, so no static destructor touches it at exit.
    static CImObj* s_keep = new CImObj(NewFieldObject({{"unloaded", CImObj(0)}}, &witness));
    {
        // Declared first and so destroyed last: the local handles to the engine and the items are
        // released before the runtime shuts down.
        CCoreInit runtime;
        CImObT<IImLuaEngine> lua = ImLua_Install();
        if (lua.IsNull())
            return 2;
        // Gives Lua a reference of its own to the witness, which lasts until the state closes.
        lua->SetGlobal("witness", *s_keep);
        CImObj items = lua->Run(
            "return { [1] = function() return 1 end, "
            "[0xFFFFFFFF] = function() witness.unloaded = 1 end }",
            "module");
        mkparamobj define(CImObj(500u), items, CImObj());
        ImObj_CoreLib().CallCoreFunc(CImObj(11), define);
        if (!g_moduleMgr->GetModule(500))
            return 3;
    }  // the engine's last handle is the core library's
    // Each failure has its own exit code, so the parent's message tells which step went wrong: 2
    // install, 3 module definition, 4 unload item, 5 a reference left behind.
    if (witness->fields["unloaded"].GetInt() != 1)
        return 4;
    if (s_keep->GetRefCount() != 1)
        return 5;  // Lua's userdata was collected when the state closed
    // Drops the last reference by hand, since nothing else will release a handle that is never
    // deleted.
    s_keep->Clear();
    return 0;
}

// A child process is needed because the leak report is written only at exit; the parent waits for
// that and then reads the files.
TEST(ScriptUnload, TheUnloadItemRunsAndTheStateClosesWithTheCoreLibrary) {
    TempDir dir;
    ChildResult r = RunChild("LuaUnloadOrder", {{"IMLUA_TEST_DIR", dir.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string report;
    // Every file in the directory is joined into one text, so the check does not depend on the
    // names of the logs.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::ifstream in(entry.path());
        report.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(report.find("imobj_lua/imlua"), std::string::npos) << report.substr(0, 400);
}

}  // namespace
}  // namespace imtest
