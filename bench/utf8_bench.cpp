// UTF-8 <-> wide conversion of 1 MB of text: mostly ASCII with some 2-, 3- and 4-byte characters
// (the library's usual load: names, keys, messages), pure ASCII, and a dense text in which every
// character is non-ASCII. Throughput is given in UTF-8 bytes per second in both directions, so
// the two directions compare directly. The raw pair runs on the mixed text for comparison.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

enum class Mix { kMostlyAscii, kAscii, kDense };

void AppendUtf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// About 1 MB of UTF-8. Mostly ASCII: words of letters and spaces, with about one character in 25
// non-ASCII, spread over 2, 3 and 4 bytes. Dense: those non-ASCII characters only.
std::string MakeText(Mix mix) {
    std::string t;
    unsigned seed = 2024;
    while (t.size() < (1u << 20)) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = (seed >> 8) % 100;
        if (mix == Mix::kAscii || (mix == Mix::kMostlyAscii && r >= 4)) {
            t += r % 7 == 0 ? ' ' : static_cast<char>('a' + r % 26);
        } else if (r % 3 == 0) {
            AppendUtf8(t, 0xC0 + r);  // Latin-1 letters: 2 bytes
        } else if (r % 3 == 1) {
            AppendUtf8(t, 0x4E00 + r);  // CJK: 3 bytes
        } else {
            AppendUtf8(t, 0x1F600 + r);  // emoji: 4 bytes
        }
    }
    return t;
}

const std::string& Text(Mix mix) {
    static const std::string texts[] = {MakeText(Mix::kMostlyAscii), MakeText(Mix::kAscii),
                                        MakeText(Mix::kDense)};
    return texts[static_cast<int>(mix)];
}

IMPTR<char> View(const std::string& s) {
    return IMPTR<char>(const_cast<char*>(s.data()), static_cast<int>(s.size()));
}

// The wide form of a text, as the library makes it.
std::vector<wchar_t> WideOf(const std::string& s) {
    IMSTR<wchar_t> w;
    IMOS_Utf8ToW(w, View(s));
    return std::vector<wchar_t>(w.m_data, w.m_data + w.m_len);
}

void BM_Utf8ToW(benchmark::State& state, Mix mix) {
    const std::string& text = Text(mix);
    IMSTR<wchar_t> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IMOS_Utf8ToW(out, View(text)));
        benchmark::ClobberMemory();
    }
    state.counters["units"] = out.m_len;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Utf8ToW, mostly_ascii, Mix::kMostlyAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Utf8ToW, ascii, Mix::kAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Utf8ToW, dense, Mix::kDense)->Unit(benchmark::kMicrosecond);

void BM_WToUtf8(benchmark::State& state, Mix mix) {
    const std::string& text = Text(mix);
    std::vector<wchar_t> wide = WideOf(text);
    IMSTR<char> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            IMOS_WToUtf8(out, IMPTR<wchar_t>(wide.data(), static_cast<int>(wide.size()))));
        benchmark::ClobberMemory();
    }
    if (static_cast<size_t>(out.m_len) != text.size())
        state.SkipWithError("round trip changed the text");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_WToUtf8, mostly_ascii, Mix::kMostlyAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WToUtf8, ascii, Mix::kAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WToUtf8, dense, Mix::kDense)->Unit(benchmark::kMicrosecond);

void BM_RawUtf8ToW(benchmark::State& state) {
    const std::string& text = Text(Mix::kMostlyAscii);
    IMSTR<wchar_t> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IMOS_RawUtf8ToW(out, View(text)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawUtf8ToW)->Unit(benchmark::kMicrosecond);

void BM_RawWToUtf8(benchmark::State& state) {
    const std::string& text = Text(Mix::kMostlyAscii);
    std::vector<wchar_t> wide = WideOf(text);
    IMSTR<char> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            IMOS_RawWToUtf8(out, IMPTR<wchar_t>(wide.data(), static_cast<int>(wide.size()))));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawWToUtf8)->Unit(benchmark::kMicrosecond);

}  // namespace
