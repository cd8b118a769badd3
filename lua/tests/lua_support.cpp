/*
 * Backs the Lua suites with argument arrays, a host object of named fields and a fixture that runs
 * scripts. Eval compiles the source and passes it to Call, which packs the script and an argument
 * array into one parameter list for the engine. What gets logged stays in the fixture's log until
 * TakeReports filters and clears it.
 */
#include "lua_support.h"

#include "imobj/imset_i.h"

namespace imtest {

CImObj Array(const std::vector<CImObj>& values) {
    mkparamobj params(CImObj(static_cast<int>(values.size())), CImObj(-1), CImObj(-1));
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(params));
    for (const CImObj& v : values)
        array->Add(v);
    return array;
}

CImObj FieldObject::_AttrGet(CImObj key) {
    std::string name(key.GetStr().m_data, key.GetStrLen());
    // With onRead set the map is not consulted, so the hook alone decides the value.
    if (onRead)
        return onRead(name);
    auto it = fields.find(name);
    return it == fields.end() ? CImObj() : it->second;
}

void FieldObject::_AttrSet(CImObj key, CImObj value) {
    fields[std::string(key.GetStr().m_data, key.GetStrLen())] = value;
}

CImObj NewFieldObject(const std::map<std::string, CImObj>& fields, FieldObject** object) {
    auto* p = new CImObTReleaser<FieldObject>();
    p->fields = fields;
    if (object)
        *object = p;
    return CImObj::Adopt(p);
}

std::vector<LogReport> EngineReports(RecordingLog& log) {
    std::vector<LogReport> found;
    for (const LogReport& r : log.Reports())
        if (r.tag == "ERR" && r.category == "lua")
            found.push_back(r);
    return found;
}

LuaTest::LuaTest(const ImLuaOptions& options) : lua(ImLua_NewEngine(options)) {}

LuaTest::~LuaTest() = default;

CImObj LuaTest::Call(CImObj script, const std::vector<CImObj>& args) {
    mkparamobj list(CImObj(), script, Array(args));
    return lua->CallFunc(list);
}

CImObj LuaTest::Eval(const char* source, const std::vector<CImObj>& args) {
    return Call(lua->Compile(source, "test"), args);
}

std::vector<LogReport> LuaTest::TakeReports() {
    std::vector<LogReport> found = EngineReports(log.log());
    // Clears the whole log, including reports that the filter left out.
    log->Clear();
    return found;
}

}  // namespace imtest
