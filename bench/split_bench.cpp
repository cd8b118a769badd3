// Splitting a 1 MB comma-separated text into views: IMOS_Split into a piece list next to a
// hand-written std::string_view splitter into a std::vector. Both keep their container across
// iterations (the steady state of a caller that splits again and again), and both are also
// measured with a new container each time.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// About 1 MB of fields of 1 to 16 letters, separated by commas, with a few empty fields.
const std::string& Text() {
    static const std::string text = [] {
        std::string t;
        unsigned seed = 12345;
        while (t.size() < (1u << 20)) {
            seed = seed * 1103515245u + 12345u;
            const unsigned n = (seed >> 16) % 17;  // 0 .. 16: an empty field now and then
            for (unsigned i = 0; i < n; ++i)
                t += static_cast<char>('a' + (seed >> (i % 8)) % 26);
            t += ',';
        }
        return t;
    }();
    return text;
}

IMPTR<char> TextView() {
    return IMPTR<char>(const_cast<char*>(Text().data()), static_cast<int>(Text().size()));
}

const IMPTR<char> kSeps[] = {IMPTR<char>(const_cast<char*>(","), 1), IMPTR<char>()};

// Non-empty pieces between commas, like IMOS_Split with flag 0x02.
void SplitViews(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start)
            out.push_back(text.substr(start, end - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

void BM_ImosSplit(benchmark::State& state) {
    const IMPTR<char> text = TextView();
    IMList<IMPTR<char>> pieces;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IMOS_Split(pieces, text, kSeps, IMOS_SPLIT_PIECES, 0, -1));
        benchmark::ClobberMemory();
    }
    state.counters["pieces"] = pieces.GetCount();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.m_len);
}
BENCHMARK(BM_ImosSplit)->Unit(benchmark::kMicrosecond);

void BM_StringViewSplit(benchmark::State& state) {
    const std::string_view text = Text();
    std::vector<std::string_view> pieces;
    for (auto _ : state) {
        SplitViews(text, pieces);
        benchmark::DoNotOptimize(pieces.data());
        benchmark::ClobberMemory();
    }
    state.counters["pieces"] = static_cast<double>(pieces.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringViewSplit)->Unit(benchmark::kMicrosecond);

void BM_ImosSplitNewList(benchmark::State& state) {
    const IMPTR<char> text = TextView();
    for (auto _ : state) {
        IMList<IMPTR<char>> pieces;
        benchmark::DoNotOptimize(IMOS_Split(pieces, text, kSeps, IMOS_SPLIT_PIECES, 0, -1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.m_len);
}
BENCHMARK(BM_ImosSplitNewList)->Unit(benchmark::kMicrosecond);

void BM_StringViewSplitNewVector(benchmark::State& state) {
    const std::string_view text = Text();
    for (auto _ : state) {
        std::vector<std::string_view> pieces;
        SplitViews(text, pieces);
        benchmark::DoNotOptimize(pieces.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringViewSplitNewVector)->Unit(benchmark::kMicrosecond);

// A short text of eight fields into a fresh container each time: the common case of splitting a
// key or a path, where the nodes come from and go back to this thread's pool cache.
const char kShortText[] = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta";

void BM_ImosSplitShortNewList(benchmark::State& state) {
    const IMPTR<char> text(const_cast<char*>(kShortText), static_cast<int>(sizeof kShortText - 1));
    for (auto _ : state) {
        IMList<IMPTR<char>> pieces;
        benchmark::DoNotOptimize(IMOS_Split(pieces, text, kSeps, IMOS_SPLIT_PIECES, 0, -1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_ImosSplitShortNewList);

void BM_StringViewSplitShortNewVector(benchmark::State& state) {
    const std::string_view text(kShortText, sizeof kShortText - 1);
    for (auto _ : state) {
        std::vector<std::string_view> pieces;
        SplitViews(text, pieces);
        benchmark::DoNotOptimize(pieces.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_StringViewSplitShortNewVector);

}  // namespace
