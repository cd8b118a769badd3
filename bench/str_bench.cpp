// Strings made from text next to their peers: std::string, std::make_shared<const std::string>
// (one counted, immutable text, as a string object is) and the bare strlen + malloc + memcpy +
// free; reading a string handle's text, and comparing two strings through their handles.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kShort[] = "abcdefgh";  // 8 bytes
const char kLong[] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";  // 64 bytes

template <const char* Text>
void BM_StrFromText(benchmark::State& state) {
    for (auto _ : state) {
        const char* text = Text;
        benchmark::DoNotOptimize(text);  // measured at run time, as a caller's text is
        CImObj s(text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_StrFromText, kShort);
BENCHMARK_TEMPLATE(BM_StrFromText, kLong);

template <const char* Text>
void BM_StdString(benchmark::State& state) {
    for (auto _ : state) {
        // In the common standard libraries 8 characters fit inside the string object and 64 do
        // not, so only kLong reaches the heap.
        std::string s(Text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_StdString, kShort);
BENCHMARK_TEMPLATE(BM_StdString, kLong);

template <const char* Text>
void BM_SharedConstStdString(benchmark::State& state) {
    for (auto _ : state) {
        auto s = std::make_shared<const std::string>(Text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_SharedConstStdString, kShort);
BENCHMARK_TEMPLATE(BM_SharedConstStdString, kLong);

template <const char* Text>
void BM_StrlenMallocCopyFree(benchmark::State& state) {
    for (auto _ : state) {
        const char* text = Text;
        benchmark::DoNotOptimize(text);
        const size_t len = std::strlen(text);
        char* copy = static_cast<char*>(std::malloc(len + 1));
        std::memcpy(copy, text, len + 1);
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
}
BENCHMARK_TEMPLATE(BM_StrlenMallocCopyFree, kShort);
BENCHMARK_TEMPLATE(BM_StrlenMallocCopyFree, kLong);

void BM_GetStr(benchmark::State& state) {
    CImObj s(kLong);
    for (auto _ : state) {
        IMPTR<char> text = s.GetStr();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_GetStr);

void BM_IsEqualOfEqualTexts(benchmark::State& state) {
    // Equal texts have no early mismatch to stop at.
    CImObj a(kLong);
    CImObj b(kLong);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.IsEqual(b));
}
BENCHMARK(BM_IsEqualOfEqualTexts);

}  // namespace
