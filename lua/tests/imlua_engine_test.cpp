// The Lua engine as core function 10: compiling, calling, scalars, errors and limits.
#include "support/recording_log.h"

#include "imobj_lua/imlua.h"

#include <gtest/gtest.h>

namespace {

TEST(LuaEngine, Smoke) {
    CImObT<IImLuaEngine> lua = ImLua_NewEngine();
    CImObj add = lua->Compile("local a, b = ...; return a + b", "add");
    ASSERT_TRUE(add.IsNotNull());
}

}  // namespace
