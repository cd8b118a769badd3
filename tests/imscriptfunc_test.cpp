// Script functions and script modules against a recording script engine (core function 10):
// the three-value argument list, the empty array for no arguments, module items and the unload
// item.
#include "support/counting_object.h"
#include "support/recording_engine.h"

#include "imobj/imobj.h"
#include "imobj/imscriptfunc_i.h"
#include "imobj/imset_i.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using imtest::Counts;
using imtest::NewCounting;
using imtest::ScopedRecordingEngine;

const unsigned kModuleId = 4242;

CImObj CallCore(CImObj key, const CImObj& a, const CImObj& b, const CImObj& c) {
    mkparamobj args(a, b, c);
    return ImObj_CoreLib().CallCoreFunc(key, args);
}

void DefineFunction(const CImObj& key, const CImObj& script) {
    CallCore(CImObj(IMSCRIPT_DEFINE_FUNCTION), key, script, CImObj());
}

void DefineModule(const CImObj& id, const CImObj& items) {
    CallCore(CImObj(IMSCRIPT_DEFINE_MODULE), id, items, CImObj());
}

CImObj Map(const std::vector<std::pair<unsigned, CImObj>>& entries) {
    CImObT<IImMap> map(ImObj_CoreLib().NewIMap());
    for (const auto& e : entries)
        map->Set(CImObj(e.first), e.second);
    return map;
}

// The argument array an engine call received: its elements.
std::vector<CImObj> Elements(CImObj array) {
    CImObT<IImArray> a(array);
    std::vector<CImObj> out;
    for (int i = 0; i < a->GetCount(); ++i)
        out.push_back(a->GetAt(i));
    return out;
}

class ScriptFunctions : public ::testing::Test {
protected:
    ~ScriptFunctions() override {
        ImObj_CoreLib().SetCoreFunc(CImObj(9001), CImObT<IImCoreFunc>());
        ImObj_CoreLib().SetCoreFunc(CImObj("named"), CImObT<IImCoreFunc>());
        g_moduleMgr->SetModule(kModuleId, nullptr);
    }
    ScopedRecordingEngine engine;
};

TEST_F(ScriptFunctions, ACallPassesNullTheScriptAndAnArrayOfTheArguments) {
    engine->result = CImObj(77);
    DefineFunction(CImObj(9001), CImObj("script text"));
    EXPECT_EQ(CallCore(CImObj(9001), CImObj(1), CImObj("two"), CImObj()).GetInt(), 77);
    ASSERT_EQ(engine->calls.size(), 1u);
    std::vector<CImObj> call = engine->calls[0];
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[0].GetType(), IMOBJ_NULL);
    EXPECT_STREQ(static_cast<const char*>(call[1]), "script text");
    EXPECT_EQ(call[2].GetExtType(), IMOBJEXT_SET);
    std::vector<CImObj> args = Elements(call[2]);
    ASSERT_EQ(args.size(), 3u);  // every value of the argument list, the null one too
    EXPECT_EQ(args[0].GetInt(), 1);
    EXPECT_STREQ(static_cast<const char*>(args[1]), "two");
    EXPECT_EQ(args[2].GetType(), IMOBJ_NULL);
}

TEST_F(ScriptFunctions, NoArgumentsIsAnEmptyArrayNotANullHandle) {
    DefineFunction(CImObj(9001), CImObj(5));
    ImObj_CoreLib().CallCoreFunc(CImObj(9001), ImObj_GetNulFetch());
    ASSERT_EQ(engine->calls.size(), 1u);
    ASSERT_EQ(engine->calls[0].size(), 3u);
    EXPECT_EQ(engine->calls[0][2].GetExtType(), IMOBJEXT_SET);
    EXPECT_EQ(engine->calls[0][2].AttrCount(), 0);
}

TEST_F(ScriptFunctions, DefiningAgainReplacesAndReleasesTheFirst) {
    Counts counts;
    DefineFunction(CImObj(9001), NewCounting(&counts));
    EXPECT_EQ(counts.alive, 1);                       // the script function holds its script value
    DefineFunction(CImObj(9001u), CImObj("second"));  // the unsigned 9001 is the same key
    EXPECT_EQ(counts.alive, 0);
    ImObj_CoreLib().CallCoreFunc(CImObj(9001), ImObj_GetNulFetch());
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_STREQ(static_cast<const char*>(engine->calls[0][1]), "second");
    // A string key registers by name.
    DefineFunction(CImObj("named"), CImObj(3));
    ImObj_CoreLib().CallCoreFunc(CImObj("named"), ImObj_GetNulFetch());
    ASSERT_EQ(engine->calls.size(), 2u);
    EXPECT_EQ(engine->calls[1][1].GetInt(), 3);
}

TEST_F(ScriptFunctions, IdentityAndTheScriptValue) {
    CImObj f = ImObj_NewObject<CImScriptFunction>(ImObj_GetNulFetch());
    EXPECT_STREQ(f.GetExtentClassName(), "CImScriptFunction");
    EXPECT_EQ(f.GetExtType(), IMOBJEXT_NONE);
    unsigned own = 0, core = 0;
    ImObj_GenericClassId("CImScriptFunction@IMCORE", &own);
    ImObj_GenericClassId("IImCoreFunc@IMCORE", &core);
    IImObj* p = f;
    EXPECT_NE(p->_Query(own), nullptr);
    EXPECT_NE(p->_Query(core), nullptr);
    EXPECT_EQ(CImObT<CImScriptFunction>(f)->GetScript().GetType(), IMOBJ_NULL);
    // The prototype calls nothing.
    EXPECT_EQ(CImObT<CImScriptFunction>()->CallFunc(ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(ScriptFunctions, WithoutAnEngineCallsGiveNull) {
    DefineFunction(CImObj(9001), CImObj(8));
    ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>());
    EXPECT_EQ(ImObj_CoreLib().CallCoreFunc(CImObj(9001), ImObj_GetNulFetch()).GetType(),
              IMOBJ_NULL);
}

// ---------------------------------------------------------------------------------------------
// Script modules

TEST_F(ScriptFunctions, AModuleCallsItsItemByKey) {
    engine->result = CImObj("done");
    DefineModule(CImObj(kModuleId), Map({{1, CImObj("one")}, {2, CImObj("two")}}));
    IImModule* m = g_moduleMgr->GetModule(kModuleId);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->QueryModule(kModuleId), m);
    EXPECT_EQ(m->QueryModule(kModuleId + 1), nullptr);
    EXPECT_EQ(m->GetFlags(), 1);
    EXPECT_EQ(m->IsNull(), 0);
    auto* module = static_cast<IImObjModule*>(m);
    mkparamobj args(CImObj(5), CImObj(6), CImObj(7));
    EXPECT_STREQ(static_cast<const char*>(module->Call(2, args)), "done");
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0][0].GetType(), IMOBJ_NULL);
    EXPECT_STREQ(static_cast<const char*>(engine->calls[0][1]), "two");
    EXPECT_EQ(Elements(engine->calls[0][2]).size(), 3u);
    // No item under the key: null, and the engine is not called.
    EXPECT_EQ(module->Call(3, ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    EXPECT_EQ(engine->calls.size(), 1u);
}

TEST_F(ScriptFunctions, UnloadingRunsTheUnloadItemWithANullArgumentList) {
    DefineModule(CImObj(kModuleId),
                 Map({{1, CImObj("one")}, {IMSCRIPT_UNLOAD_KEY, CImObj("bye")}}));
    g_moduleMgr->SetModule(kModuleId, nullptr);
    ASSERT_EQ(engine->calls.size(), 1u);
    ASSERT_EQ(engine->calls[0].size(), 3u);
    EXPECT_STREQ(static_cast<const char*>(engine->calls[0][1]), "bye");
    EXPECT_EQ(engine->calls[0][2].GetType(), IMOBJ_NULL);
    // Without an unload item nothing is called.
    DefineModule(CImObj(kModuleId), Map({{1, CImObj("one")}}));
    g_moduleMgr->SetModule(kModuleId, nullptr);
    EXPECT_EQ(engine->calls.size(), 1u);
}

TEST_F(ScriptFunctions, DefiningAModuleReplacesOrOnlyRemoves) {
    DefineModule(CImObj(kModuleId), Map({{1, CImObj("first")}}));
    IImModule* first = g_moduleMgr->GetModule(kModuleId);
    DefineModule(CImObj(kModuleId), Map({{1, CImObj("second")}}));
    auto* second = static_cast<IImObjModule*>(g_moduleMgr->GetModule(kModuleId));
    ASSERT_NE(second, nullptr);
    (void)first;  // deleted by the registry when it was replaced
    second->Call(1, ImObj_GetNulFetch());
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_STREQ(static_cast<const char*>(engine->calls[0][1]), "second");
    // A second argument that is not a map only removes the module.
    DefineModule(CImObj(kModuleId), CImObj(5));
    EXPECT_EQ(g_moduleMgr->GetModule(kModuleId), nullptr);
    // Id 0 does nothing.
    DefineModule(CImObj(0), Map({{1, CImObj("zero")}}));
    EXPECT_EQ(g_moduleMgr->GetModule(0), nullptr);
}

}  // namespace
