// Strings made from text next to std::string and std::make_shared<std::string>, reading a
// string handle's text, and comparing two strings through their handles.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const char kShort[] = "abcdefgh";  // 8 bytes
const char kLong[] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";  // 64 bytes

template <const char* Text>
void BM_StrFromText(benchmark::State& state) {
    for (auto _ : state) {
        CImObj s(Text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_StrFromText, kShort);
BENCHMARK_TEMPLATE(BM_StrFromText, kLong);

template <const char* Text>
void BM_StdString(benchmark::State& state) {
    for (auto _ : state) {
        std::string s(Text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_StdString, kShort);
BENCHMARK_TEMPLATE(BM_StdString, kLong);

template <const char* Text>
void BM_SharedStdString(benchmark::State& state) {
    for (auto _ : state) {
        auto s = std::make_shared<std::string>(Text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(BM_SharedStdString, kShort);
BENCHMARK_TEMPLATE(BM_SharedStdString, kLong);

void BM_GetStr(benchmark::State& state) {
    CImObj s(kLong);
    for (auto _ : state) {
        IMPTR<char> text = s.GetStr();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_GetStr);

void BM_IsEqualOfEqualTexts(benchmark::State& state) {
    CImObj a(kLong);
    CImObj b(kLong);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.IsEqual(b));
}
BENCHMARK(BM_IsEqualOfEqualTexts);

}  // namespace
