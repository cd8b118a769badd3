// The reader and writer under refused allocations and on several threads at once.
#include "json_support.h"

#include "support/quiet_alloc.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using imjsontest::DataPath;
using imjsontest::Read;
using imjsontest::ReadBytes;
using imjsontest::Write;

// Allocation 1, then 2, ... fails until the call succeeds: every failure is a null result with
// a message, and nothing of the half-made value is left.
TEST(JsonRobust, EveryRefusedAllocationIsAnErrorAndLeavesNothing) {
    std::string text = "{\"list\":[";
    for (int i = 0; i < 40; ++i)
        text += (i ? "," : "") + std::string("{\"k\":") + std::to_string(i) + ",\"d\":0.5,\"s\":\"x" +
                std::to_string(i) + "\",\"big\":12345678901}";
    text += "],\"z\":\"a\\u0000b\"}";
    const std::string expected = Write(Read(text));
    imtest::QuietAllocFailures quiet;
    const int before = IMOS_TrackedCount();
    int failures = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        ImJsonError error;
        IMOS_FailAllocAfter(n);
        CImObj v = ImJson_Read(text.data(), text.size(), nullptr, &error);
        IMOS_FailAllocAfter(-1);
        if (v.IsNotNull()) {
            EXPECT_EQ(Write(v), expected);
            break;
        }
        ++failures;
        EXPECT_STREQ(error.message, "not enough memory") << n;
        EXPECT_EQ(IMOS_TrackedCount(), before) << "left over after failure " << n;
    }
    EXPECT_GT(failures, 200);

    CImObj doc = Read(text);
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        ImJsonError error;
        IMOS_FailAllocAfter(n);
        CImObj out = ImJson_WriteStr(doc, nullptr, &error);
        IMOS_FailAllocAfter(-1);
        if (out.IsNotNull()) {
            EXPECT_EQ(std::string(out.GetStr().m_data), expected);
            break;
        }
        EXPECT_STREQ(error.message, "not enough memory") << n;
    }
}

// Each thread reads and writes its own values with its own parser.
TEST(JsonRobust, ThreadsReadAndWriteAtOnce) {
    const std::string text = ReadBytes(DataPath("corpus/twitter.json"));
    const std::string expected = Write(Read(text));
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                CImObj v = ImJson_Read(text.data(), text.size(), nullptr, nullptr);
                CImObj out = ImJson_WriteStr(v, nullptr, nullptr);
                results[t] = out.GetStr().m_data ? out.GetStr().m_data : "";
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_TRUE(r == expected);
}

}  // namespace
