#include "lua_support.h"

namespace imtest {

namespace {

// TEMPORARY until arrays land: a read-only sequence of the set kind.
class FakeArray : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(FakeArray, CImExtent, "IMTEST")
    IMOBJEXT _GetExtType() override { return IMOBJEXT_SET; }
    CImObj _AttrGet(CImObj key) override {
        int i = key.GetInt();
        return i >= 0 && i < static_cast<int>(values.size()) ? values[i] : CImObj();
    }
    int _AttrCount() override { return static_cast<int>(values.size()); }
    std::vector<CImObj> values;
};

}  // namespace

CImObj Array(const std::vector<CImObj>& values) {
    auto* p = new CImObTReleaser<FakeArray>();
    p->values = values;
    return CImObj::Adopt(p);
}

CImObj FieldObject::_AttrGet(CImObj key) {
    std::string name(key.GetStr().m_data, key.GetStrLen());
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
    log->Clear();
    return found;
}

}  // namespace imtest
