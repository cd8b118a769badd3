// Helpers of the engine's suites: argument arrays, a fixture with a recording log and an
// engine, and a host object with named fields.
#pragma once

#include "support/recording_log.h"

#include "imobj_lua/imlua.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace imtest {

// A new array holding values in order.
CImObj Array(const std::vector<CImObj>& values);

// A host object whose attributes are named fields: _AttrCount is the number of fields (so the
// engine reads and writes them through AttrGet / AttrSet), and reading an absent one gives null.
class FieldObject : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(FieldObject, CImExtent, "IMTEST")
    CImObj _AttrGet(CImObj key) override;
    void _AttrSet(CImObj key, CImObj value) override;
    int _AttrCount() override { return static_cast<int>(fields.size()); }
    std::map<std::string, CImObj> fields;
    // Called by _AttrGet when set: lets a test run code while Lua reads a field.
    CImObj (*onRead)(const std::string& name) = nullptr;
};

// A handle adopting a new FieldObject with the given fields.
CImObj NewFieldObject(const std::map<std::string, CImObj>& fields, FieldObject** object = nullptr);

// Reports of the engine (tag "ERR") that the log received.
std::vector<LogReport> EngineReports(RecordingLog& log);

class LuaTest : public ::testing::Test {
public:
    explicit LuaTest(const ImLuaOptions& options = ImLuaOptions());
    ~LuaTest() override;

    // Calls script with the values as its arguments, through the engine's entry point.
    CImObj Call(CImObj script, const std::vector<CImObj>& args = {});
    // Compiles source and calls it with the values.
    CImObj Eval(const char* source, const std::vector<CImObj>& args = {});
    // The engine reports since the last call of this function; clears them.
    std::vector<LogReport> TakeReports();

protected:
    ScopedLog log;
    CImObT<IImLuaEngine> lua;
};

}  // namespace imtest
