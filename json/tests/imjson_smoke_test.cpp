/*
 * Parses one small document covering nested containers and scalars, then expects compact text
 * without the input's spaces.
 */
#include "imobj_json/imjson.h"
#include <gtest/gtest.h>
TEST(JsonSmoke, Reads) {
    ImJsonError e;
    CImObj v = ImJson_ReadStr("{\"a\": [1, 2.5, \"x\", true, null], \"b\": {}}", nullptr, &e);
    ASSERT_TRUE(v.IsNotNull()) << e.message;
    CImObj t = ImJson_WriteStr(v, nullptr, &e);
    EXPECT_STREQ(t.GetStr().m_data, "{\"a\":[1,2.5,\"x\",true,null],\"b\":{}}") << e.message;
}
