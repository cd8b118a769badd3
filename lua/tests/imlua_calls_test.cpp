// Calls both ways: a host calls a script value with arguments in one call (or with an argument
// array it keeps), and Lua calls host function objects and C++ callables; errors either way.
#include "lua_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace imtest {
namespace {

using Calls = LuaTest;

std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStrLen()); }

TEST_F(Calls, AHostCallsAScriptWithItsArgumentsInOneCall) {
    CImObj f = lua->Compile("local a, b, c = ...; return a * b + c", "f");
    EXPECT_EQ(ImLua_Call(f, 6, 7, 0).GetInt(), 42);
    CImObj describe = lua->Compile(
        "local s, t, n = ...; return s .. #t .. tostring(n) .. select('#', ...)", "describe");
    EXPECT_EQ(Text(ImLua_Call(describe, "list of ", ImObj_List({1, 2, 3}), CImObj())),
              "list of 3nil3");
    CImObj count = lua->Compile("return select('#', ...)", "count");
    EXPECT_EQ(ImLua_Call(count).GetInt(), 0);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Calls, AnArgumentArrayIsOnlyReadSoAHostKeepsIt) {
    CImObj sum = lua->Compile(
        "local s = 0; for i = 1, select('#', ...) do s = s + select(i, ...) end; return s", "sum");
    CImObj args =
        ImObj_Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    EXPECT_EQ(ImLua_CallWith(sum, args).GetInt(), 210);
    EXPECT_EQ(ImLua_CallWith(sum, args).GetInt(), 210);  // the same list again
    CImObT<IImArray>(args)->SetAt(0, CImObj(101));
    EXPECT_EQ(ImLua_CallWith(sum, args).GetInt(), 310);  // changed between calls
    EXPECT_EQ(CImObT<IImArray>(args)->GetCount(), 20);
    EXPECT_EQ(ImLua_CallWith(sum, CImObj()).GetInt(), 0);
}

TEST_F(Calls, AScriptValueOfAnEngineThatIsNotInstalledIsCalledByItsOwn) {
    CImObT<IImLuaEngine> other = ImLua_NewEngine();
    CImObj f = other->Compile("return (...) + 1", "other");
    EXPECT_EQ(ImLua_Call(f, 41).GetInt(), 42);
}

TEST_F(Calls, CallingAValueThatIsNoScriptFailsWithOneReport) {
    const CImObj notScripts[] = {CImObj(), CImObj(5), CImObj("return 1"), ImObj_List({})};
    for (const CImObj& v : notScripts) {
        EXPECT_TRUE(ImLua_Call(v, 1).IsNull());
        auto reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].line, IMLUA_LINE_ARGUMENTS);
        EXPECT_EQ(reports[0].text, "ImLua_Call: the value is not a script value");
    }
}

// A core-library function object: Invoke passes a copy of the context and the argument array.
CImObj Scale(CImObj context, CImObj args) {
    CImObj list = ImObj_List({});
    for (int i = 0; i < args.AttrCount(); ++i)
        CImObT<IImList>(list)->AddTail(CImObj(args[i].GetInt() * context.GetInt()), 0);
    return list;
}

TEST_F(Calls, LuaCallsAFunctionObjectWithTheValueMapping) {
    CImObT<IImFunc> scale(ImObj_CoreLib().NewFuncObj());
    scale->SetProc(&Scale, CImObj(10));
    ASSERT_EQ(lua->SetGlobal("scale", scale), 1);
    // Arguments arrive as one array; a host list comes back as a sequence.
    CImObj r = Eval("local t = scale(1, 2, 3); return #t * 1000 + t[1] + t[2] + t[3]");
    EXPECT_EQ(r.GetInt(), 3060);
    EXPECT_EQ(Eval("return #scale()").GetInt(), 0);
    // A function object passed as an argument is callable too.
    CImObj apply = lua->Compile("local f, x = ...; return f(x)[1]", "apply");
    EXPECT_EQ(ImLua_Call(apply, scale, 4).GetInt(), 40);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Calls, AHostExposesACallableByNameInOneCall) {
    int calls = 0;
    ASSERT_EQ(ImLua_SetFunction(lua, "add",
                                [&calls](CImObj args) {
                                    ++calls;
                                    return CImObj(args[0].GetInt() + args[1].GetInt());
                                }),
              1);
    EXPECT_EQ(Eval("return add(40, 2) + add(-1, 1)").GetInt(), 42);
    EXPECT_EQ(calls, 2);
    // Tables convert as arguments do everywhere: a string map reaches the callable.
    ASSERT_EQ(ImLua_SetFunction(lua, "name",
                                [](CImObj args) { return args[0].GetValue()["name"].GetValue(); }),
              1);
    EXPECT_EQ(Text(Eval("return name({name = 'Ada', born = 1815})")), "Ada");
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Calls, AHostFunctionThatFailsRaisesALuaError) {
    ASSERT_EQ(ImLua_SetFunction(lua, "fail",
                                [](CImObj) -> CImObj { throw std::runtime_error("bad input"); }),
              1);
    // Uncaught: the call fails with one report naming the host function's failure.
    EXPECT_TRUE(Eval("return fail(1)").IsNull());
    auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, IMLUA_LINE_RUNTIME);
    EXPECT_NE(reports[0].text.find("the host function failed: bad input"), std::string::npos)
        << reports[0].text;
    // Caught: the script goes on with the message.
    CImObj caught = Eval("local ok, e = pcall(fail); return (ok and 'ok: ' or 'caught: ') .. e");
    EXPECT_EQ(Text(caught).rfind("caught: ", 0), 0u) << Text(caught);
    EXPECT_NE(Text(caught).find("bad input"), std::string::npos);
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(Eval("return 1 + 1").GetInt(), 2);  // usable after
}

TEST_F(Calls, AScriptThatErrorsInsideAHostCallFailsOnlyItself) {
    CImObj inner = lua->Compile("error('inner boom')", "inner");
    int innerNull = 0;
    ASSERT_EQ(ImLua_SetFunction(lua, "host",
                                [&](CImObj) {
                                    innerNull = ImLua_Call(inner).IsNull();
                                    return CImObj("host done");
                                }),
              1);
    EXPECT_EQ(Text(Eval("return host()")), "host done");
    EXPECT_EQ(innerNull, 1);
    auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);  // the inner call's, and none for the outer
    EXPECT_NE(reports[0].text.find("inner boom"), std::string::npos) << reports[0].text;
}

TEST_F(Calls, MisusedHostFunctionsAreLuaErrors) {
    struct Case {
        const char* source;
        const char* text;
        const char* why;
    } cases[] = {
        {"local o = ...; return o()", "the host object is not a function", "a plain host object"},
        {"local t = {} for i = 1, 65 do t[i] = i end return count(table.unpack(t))",
         "a host function takes at most 64 arguments", "too many arguments"},
    };
    ASSERT_EQ(ImLua_SetFunction(lua, "count", [](CImObj args) { return CImObj(args.AttrCount()); }),
              1);
    EXPECT_EQ(
        Eval("local t = {} for i = 1, 64 do t[i] = i end return count(table.unpack(t))").GetInt(),
        64);
    for (const Case& c : cases) {
        EXPECT_TRUE(Eval(c.source, {NewFieldObject({{"x", CImObj(1)}})}).IsNull()) << c.why;
        auto reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_NE(reports[0].text.find(c.text), std::string::npos)
            << c.why << ": " << reports[0].text;
    }
}

// A host class declared with a member table: scripts read and write its fields by name.
class Box : public CImMemberHost<Box> {
public:
    IMOBJ_DECLARE_CLASS(Box, CImMemberHost<Box>, "IMTEST")
    int w = 3;
    int h = 4;
    std::string label = "box";
    IMOBJ_MEMBERS(Box, w, h, label)
};

TEST_F(Calls, ScriptsReachAMemberTableThroughTheAttributes) {
    auto* box = new CImObTReleaser<Box>();
    CImObj b = CImObj::Adopt(box);
    CImObj area = lua->Compile(
        "local b = ...; b.h = b.h + 1; b.label = b.label .. '!'; return b.w * b.h, #b", "area");
    EXPECT_EQ(ImLua_Call(area, b).GetInt(), 15);
    EXPECT_EQ(box->h, 5);
    EXPECT_EQ(box->label, "box!");
    EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
}  // namespace imtest
