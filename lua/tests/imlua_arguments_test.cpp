// The call path: argument arrays of every length and kind read in order, element code that
// changes the arguments while they are read, and one engine called from several threads that
// call back into it.
#include "lua_support.h"

#include "imobj/imset_i.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace imtest {
namespace {

using Arguments = LuaTest;

std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStrLen()); }

// The Lua text of arguments: their count, then each as math.type or type and value.
const char kDescribe[] = R"(
    local n = select('#', ...)
    local parts = {tostring(n)}
    for i = 1, n do
        local v = select(i, ...)
        parts[#parts + 1] = (math.type(v) or type(v)) .. "=" .. tostring(v)
    end
    return table.concat(parts, " ")
)";

// The text kDescribe gives for values, built on the host side.
std::string Described(const std::vector<std::string>& values) {
    std::string text = std::to_string(values.size());
    for (const std::string& v : values)
        text += " " + v;
    return text;
}

// count values cycling through the kinds an argument can have, with the text kDescribe gives
// for each; every fifth is a string, so that the array holds objects too.
std::vector<CImObj> MixedValues(int count, std::vector<std::string>* described) {
    std::vector<CImObj> values;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        switch (i % 5) {
        case 0: values.emplace_back(i), described->push_back("integer=" + n); break;
        case 1: values.emplace_back(), described->push_back("nil=nil"); break;
        case 2: values.emplace_back(3000000000u), described->push_back("integer=3000000000"); break;
        case 3: values.emplace_back(0.5f), described->push_back("float=0.5"); break;
        default:
            values.emplace_back(("s" + n).c_str()), described->push_back("string=s" + n);
            break;
        }
    }
    return values;
}

TEST_F(Arguments, ArraysOfEveryLengthArriveInOrder) {
    struct Case {
        int count;
        bool scalarsOnly;
        const char* why;
    } cases[] = {
        {0, true, "no arguments"},
        {4, true, "scalars only, pushed as they are read"},
        {16, true, "the most scalars pushed as they are read"},
        {17, true, "one scalar more: described first"},
        {40, true, "past the array's first growth"},
        {5, false, "an object among scalars"},
        {16, false, "objects at the scalar limit"},
        {70, false, "objects past several growths"},
    };
    CImObj describe = lua->Compile(kDescribe, "describe");
    CImObj nested = lua->Compile("local t, f, n = ...; return f(table.unpack(t, 1, n))", "nested");
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        std::vector<CImObj> values;
        if (c.scalarsOnly) {
            for (int i = 0; i < c.count; ++i) {
                values.push_back(CImObj(i * 7 - 50));
                expected.push_back("integer=" + std::to_string(i * 7 - 50));
            }
        } else {
            values = MixedValues(c.count, &expected);
        }
        CImObj args = Array(values);
        EXPECT_EQ(Text(Call(describe, values)), Described(expected)) << c.why;
        // The array is only read: a second call with it sees the same values.
        EXPECT_EQ(Text(lua->CallScript(describe, args)), Described(expected)) << c.why;
        // A nested array is read the same way (its nulls are holes: the count comes beside it).
        EXPECT_EQ(Text(Call(nested, {args, describe, CImObj(c.count)})), Described(expected))
            << c.why;
    }
    EXPECT_TRUE(TakeReports().empty());
}

// A host object that, the first time the engine asks its kind, empties the array it is in.
class Shrinker : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Shrinker, CImExtent, "IMTEST")
    IMOBJEXT _GetExtType() override {
        if (target.IsNotNull()) {
            CImObT<IImArray> array(target);
            target.Clear();
            array->RemoveRange(0, array->GetCount(), 0);
        }
        return CImExtent::_GetExtType();
    }
    CImObj target;
};

TEST_F(Arguments, AnElementThatEmptiesTheArrayEndsTheRead) {
    // The array is past its first growth, so that emptying it gives its slot store back.
    struct Case {
        bool nested;
        const char* why;
    } cases[] = {
        {false, "the argument array itself"},
        {true, "an array passed as an argument"},
    };
    CImObj count = lua->Compile("return select('#', ...)", "count");
    CImObj length = lua->Compile("return #(...)", "length");
    for (const Case& c : cases) {
        auto* shrinker = new CImObTReleaser<Shrinker>();
        CImObj element = CImObj::Adopt(shrinker);
        std::vector<CImObj> values{CImObj(1), element};
        for (int i = 0; i < 40; ++i)
            values.push_back(CImObj(i));
        CImObj array = Array(values);
        shrinker->target = array;
        // The elements read before the change arrive; the read stops there.
        CImObj result = c.nested ? Call(length, {array}) : lua->CallScript(count, array);
        EXPECT_EQ(result.GetInt(), 2) << c.why;
        EXPECT_EQ(CImObT<IImArray>(array)->GetCount(), 0) << c.why;
    }
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Arguments, ThreadsThatCallBackIntoTheEngineAreSerialised) {
    // Each outer call bumps the count, and its host function calls the engine again on the
    // same thread, which bumps it once more; reads and writes of the count are apart, so calls
    // that overlapped would lose bumps.
    lua->Run("count = 0", "init");
    CImObj bump = lua->Compile("local n = count; for i = 1, 20 do end; count = n + (...)", "bump");
    ASSERT_EQ(ImLua_SetFunction(lua, "again", [bump](CImObj) { return ImLua_Call(bump, 1); }), 1);
    CImObj outer = lua->Compile("local n = count; count = n + 1; again(1); return count", "outer");
    const int kThreads = 4, kCalls = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            CImObj args = Array({});
            for (int i = 0; i < kCalls; ++i)
                lua->CallScript(outer, args);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(lua->Run("return count", "read").GetInt(), 2 * kThreads * kCalls);
    EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
}  // namespace imtest
