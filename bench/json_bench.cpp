// Reading and writing the three corpus documents into and out of values, beside Boost.JSON and
// nlohmann::json doing the same into their own mutable values (rows left out when those are not
// installed); and the insertion-ordered map's build, lookup, walk and erase of 100,000 keys
// beside std::unordered_map and Boost.JSON's object. Read and write rows report the document's
// bytes per second; map rows the time per key.
#include "imobj_json/imjson.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef IMOBJ_BENCH_HAVE_BOOST_JSON
#include <boost/json.hpp>
#endif
#ifdef IMOBJ_BENCH_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

// Row arguments 0 to 2 index this table, so its length, the size of the text cache in Document and
// the DenseRange(0, 2) registrations have to change together.
const char* const kFiles[] = {"twitter.json", "citm_catalog.json", "canada.json"};

// Reads a document on its first request and keeps the text for the rest of the run, so the rows
// that share it pay for the disk only once, outside their timed loops. The argument must be 0, 1
// or 2, as it is not checked.
const std::string& Document(int which) {
    static std::string texts[3];
    std::string& text = texts[which];
    // An empty string stands for "not loaded yet". A file that cannot be opened leaves the text
    // empty, so the next row tries the read again.
    if (text.empty()) {
        // Binary mode keeps the line ends as they are on disk, so the size used for the byte rate
        // is the file's own.
        std::ifstream in(std::string(IMJSON_BENCH_DATA) + "/corpus/" + kFiles[which], std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        text = bytes.str();
    }
    return text;
}

// Skips the row when its document is missing.
bool Ready(benchmark::State& state, const std::string& text) {
    // SkipWithError only marks the row. The caller still has to return on false, before it parses
    // the empty text in its setup.
    if (text.empty())
        state.SkipWithError("corpus document not found");
    // The label is set for a skipped row too, so the report shows which document was not found.
    state.SetLabel(kFiles[state.range(0)]);
    return !text.empty();
}

void Bytes(benchmark::State& state, const std::string& text) {
    // Counts the source document's size once per iteration, and so must run after the loop. Write
    // rows use the same size rather than the length of their output, which keeps libraries that
    // space their output differently on one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JsonRead_Imobj(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    for (auto _ : state) {
        // The value lives for one iteration, so the row times its destruction as well as the
        // parse. The peer rows are scoped the same way.
        CImObj v = ImJson_Read(text.data(), text.size(), nullptr, nullptr);
        benchmark::DoNotOptimize(v);
    }
    Bytes(state, text);
}

void BM_JsonWrite_Imobj(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    // Parsed once before the loop, so only the writing is timed.
    CImObj v = ImJson_Read(text.data(), text.size(), nullptr, nullptr);
    for (auto _ : state) {
        CImObj out = ImJson_WriteStr(v, nullptr, nullptr);
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, text);
}

// Registers three rows, with arguments 0, 1 and 2, one for each document.
BENCHMARK(BM_JsonRead_Imobj)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_Imobj)->DenseRange(0, 2);

#ifdef IMOBJ_BENCH_HAVE_BOOST_JSON
void BM_JsonRead_Boost(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    for (auto _ : state) {
        // Throws on malformed text, and nothing here catches it, so a damaged document ends the
        // run instead of skipping the row.
        boost::json::value v = boost::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    Bytes(state, text);
}

void BM_JsonWrite_Boost(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    boost::json::value v = boost::json::parse(text);
    for (auto _ : state) {
        // Writes compact text without indentation, into a new string each time, so the string's
        // allocation and release are part of the figure.
        std::string out = boost::json::serialize(v);
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, text);
}

BENCHMARK(BM_JsonRead_Boost)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_Boost)->DenseRange(0, 2);
#endif

#ifdef IMOBJ_BENCH_HAVE_JSON
// nlohmann::ordered_json keeps insertion order, as the library's map does.
void BM_JsonRead_Nlohmann(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    for (auto _ : state) {
        nlohmann::ordered_json v = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    Bytes(state, text);
}

void BM_JsonWrite_Nlohmann(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (!Ready(state, text))
        return;
    nlohmann::ordered_json v = nlohmann::ordered_json::parse(text);
    for (auto _ : state) {
        // With no argument, dump gives compact output without line breaks, the same form that the
        // Boost.JSON row writes.
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, text);
}

BENCHMARK(BM_JsonRead_Nlohmann)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_Nlohmann)->DenseRange(0, 2);
#endif

// ---------------------------------------------------------------------------------------------
// The insertion-ordered map: 100,000 keys built in one random order, looked up in another,
// walked, then erased in a third.

constexpr int kKeys = 100000;

// Makes the keys once, on first use. The text is "k" and six digits, so 42 gives "k000042", 8
// bytes with the terminator in a buffer of 16. The fixed seed keeps the order the same from run to
// run with a given standard library.
const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < kKeys; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "k%06d", i);
            k.emplace_back(text);
        }
        std::shuffle(k.begin(), k.end(), std::mt19937(1));
        return k;
    }();
    return keys;
}

// Shuffles a copy of the build order, leaving the shared vector alone. Lookups use seed 2 and
// erasures seed 3 in each library's rows, so the containers being compared see the same sequence
// of keys.
std::vector<std::string> Reordered(unsigned seed) {
    std::vector<std::string> k = Keys();
    std::shuffle(k.begin(), k.end(), std::mt19937(seed));
    return k;
}

void PerKey(benchmark::State& state) {
    // The rate flag multiplies the value by the iteration count and divides by the time, and the
    // invert flag turns keys per second into seconds per key. For example, 10 iterations in 0.05 s
    // are 1,000,000 keys, which shows as 50n.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(kKeys),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

CImObj BuildDict() {
    CImObT<IImMap> map(ImObj_NewDict());
    // Each value is the key's position in the build order, from 0 to 99,999, which gives the walk
    // an int to add up at each entry.
    int i = 0;
    for (const std::string& k : Keys())
        map->Set(CImObj(k), CImObj(i++));
    return map;
}

void BM_DictBuild_Imobj(benchmark::State& state) {
    // The map is a temporary that dies within the iteration, so the row covers making the key
    // objects, inserting them and destroying the full map. The peer build rows include the
    // destruction too.
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildDict());
    PerKey(state);
}

void BM_DictLookup_Imobj(benchmark::State& state) {
    CImObT<IImMap> map(BuildDict());
    // The key objects are made before the loop, so the lookups do not pay for creating strings.
    std::vector<CImObj> keys;
    for (const std::string& k : Reordered(2))
        keys.emplace_back(k);
    for (auto _ : state)
        for (const CImObj& k : keys)
            benchmark::DoNotOptimize(map->Get(k));
    PerKey(state);
}

void BM_DictWalk_Imobj(benchmark::State& state) {
    CImObT<IImMap> map(BuildDict());
    for (auto _ : state) {
        long sum = 0;
        // A new iterator is made for each pass, which is one creation spread over 100,000 steps.
        // IsEnd is tested before each GetValue, so an empty map would give a sum of 0.
        for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next())
            sum += it->GetValue().GetInt();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state);
}

void BM_DictErase_Imobj(benchmark::State& state) {
    std::vector<CImObj> keys;
    for (const std::string& k : Reordered(3))
        keys.emplace_back(k);
    for (auto _ : state) {
        // Erasing empties the map, so every iteration needs a fresh one, built while the clock is
        // stopped. The map's destructor runs with the clock on, but by then each key has been
        // removed.
        state.PauseTiming();
        CImObT<IImMap> map(BuildDict());
        state.ResumeTiming();
        for (const CImObj& k : keys)
            map->Remove(k);
    }
    PerKey(state);
}

BENCHMARK(BM_DictBuild_Imobj);
BENCHMARK(BM_DictLookup_Imobj);
BENCHMARK(BM_DictWalk_Imobj);
BENCHMARK(BM_DictErase_Imobj);

std::unordered_map<std::string, int> BuildUnordered() {
    // No space is reserved, so the build figure includes the rehashing done as the table grows.
    std::unordered_map<std::string, int> map;
    int i = 0;
    for (const std::string& k : Keys())
        map[k] = i++;
    return map;
}

void BM_DictBuild_StdUnordered(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUnordered());
    PerKey(state);
}

void BM_DictLookup_StdUnordered(benchmark::State& state) {
    std::unordered_map<std::string, int> map = BuildUnordered();
    std::vector<std::string> keys = Reordered(2);
    for (auto _ : state)
        for (const std::string& k : keys)
            benchmark::DoNotOptimize(map.find(k));
    PerKey(state);
}

void BM_DictWalk_StdUnordered(benchmark::State& state) {
    std::unordered_map<std::string, int> map = BuildUnordered();
    for (auto _ : state) {
        long sum = 0;
        // The order of this walk is unspecified and differs from the insertion order, but the sum
        // does not depend on it.
        for (const auto& entry : map)
            sum += entry.second;
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state);
}

void BM_DictErase_StdUnordered(benchmark::State& state) {
    std::vector<std::string> keys = Reordered(3);
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<std::string, int> map = BuildUnordered();
        state.ResumeTiming();
        for (const std::string& k : keys)
            map.erase(k);
    }
    PerKey(state);
}

BENCHMARK(BM_DictBuild_StdUnordered);
BENCHMARK(BM_DictLookup_StdUnordered);
BENCHMARK(BM_DictWalk_StdUnordered);
BENCHMARK(BM_DictErase_StdUnordered);

#ifdef IMOBJ_BENCH_HAVE_BOOST_JSON
boost::json::object BuildBoostObject() {
    boost::json::object map;
    int i = 0;
    // Indexing with a new key first inserts a null value, which the int then replaces. Boost.JSON
    // stores that int as a 64-bit signed number, which is why the walk reads it with as_int64.
    for (const std::string& k : Keys())
        map[k] = i++;
    return map;
}

void BM_DictBuild_BoostObject(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildBoostObject());
    PerKey(state);
}

void BM_DictLookup_BoostObject(benchmark::State& state) {
    boost::json::object map = BuildBoostObject();
    std::vector<std::string> keys = Reordered(2);
    for (auto _ : state)
        for (const std::string& k : keys)
            benchmark::DoNotOptimize(map.find(k));
    PerKey(state);
}

void BM_DictWalk_BoostObject(benchmark::State& state) {
    boost::json::object map = BuildBoostObject();
    for (auto _ : state) {
        long sum = 0;
        for (const auto& entry : map)
            sum += entry.value().as_int64();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state);
}

// Boost.JSON's erase moves the last element into the hole; the order-keeping erase is the
// peer of the library's Remove.
void BM_DictErase_BoostObject(benchmark::State& state) {
    std::vector<std::string> keys = Reordered(3);
    for (auto _ : state) {
        state.PauseTiming();
        boost::json::object map = BuildBoostObject();
        state.ResumeTiming();
        for (const std::string& k : keys)
            map.erase(k);
    }
    PerKey(state);
}

BENCHMARK(BM_DictBuild_BoostObject);
BENCHMARK(BM_DictLookup_BoostObject);
BENCHMARK(BM_DictWalk_BoostObject);
BENCHMARK(BM_DictErase_BoostObject);
#endif

}  // namespace
