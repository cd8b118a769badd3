// The string-keyed and the integer-keyed map against typed ordered maps doing the same work:
// 100,000 keys built in a random order, looked up in another random order, walked and erased;
// and a deep copy and move of a tree of 1,000 string maps of 100 entries each.
//
// Peers in the same run: std::map with 24-byte variants, absl::btree_map (when abseil is
// installed) and nlohmann::json objects (when nlohmann-json is installed). Each figure is the
// time per key ("per_key", in seconds with an SI prefix), or per tree for the copies.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifdef IMOBJ_BENCH_HAVE_ABSL
#include <absl/container/btree_map.h>
#endif
#ifdef IMOBJ_BENCH_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

// Keys per pass for the string and integer rows alike; PerKey divides by it, so builds, lookups,
// walks and erasures must each cover all of them.
constexpr int kKeys = 100000;
constexpr int kTreeMaps = 1000;
constexpr int kTreeEntries = 100;

using Value24 = std::variant<int, double, std::string_view>;
// On a 64-bit platform the string_view takes 16 bytes and the variant's index, padded to 8-byte
// alignment, brings the total to 24. The build stops on a platform where the size differs, since
// the peers would then carry values of another size.
static_assert(sizeof(Value24) == 24, "the peer maps hold 24-byte values");

// ---------------------------------------------------------------------------------------------
// Inputs, the same for every column

std::vector<int> Shuffled(unsigned seed) {
    // Fills in 0 to kKeys - 1 and permutes them, so every result holds the same numbers and only
    // the order depends on the seed. Any two orders therefore cover the same keys.
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

// The build and lookup orders are each computed once and kept. Different seeds stop lookups from
// following the order in which the entries were inserted, which could favour a container whose
// nodes lie in memory in that order.
const std::vector<int>& BuildOrder() {
    static const std::vector<int> order = Shuffled(1);
    return order;
}
const std::vector<int>& LookupOrder() {
    static const std::vector<int> order = Shuffled(2);
    return order;
}

// Taking the array by reference keeps its length in the type, so sizeof gives 16 and not the size
// of a pointer. Zero padding makes text order equal number order: 42 becomes "k000042" and 99,999
// becomes "k099999".
void KeyText(int i, char (&text)[16]) { std::snprintf(text, sizeof text, "k%06d", i); }

// Draws from the whole 32-bit range with a fixed seed. Repeats are not filtered out, so a map
// built from these keys can hold slightly fewer than kKeys entries.
const std::vector<uint32_t>& IntKeys() {
    static const std::vector<uint32_t> keys = [] {
        std::mt19937 random(3);
        std::vector<uint32_t> out(kKeys);
        for (auto& k : out)
            k = static_cast<uint32_t>(random());
        return out;
    }();
    return keys;
}

// Call this after the timed loop, because it reads the number of iterations done. With 100,000
// keys and 20 iterations in 0.2 s the rate is 10,000,000 keys per second, which inverted is 100 ns
// per key.
void PerKey(benchmark::State& state, int perIteration) {
    // Seconds per key: shown with its SI prefix (n for nanoseconds).
    state.counters["per_key"] = benchmark::Counter(
        static_cast<double>(perIteration) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------------------------
// String keys: the library's map

CImObj BuildSMap() {
    CImObj map = ImObj_CoreLib().NewSMap();
    // The typed handle is a temporary that is gone after this statement. The pointer stays usable
    // because map still holds the object.
    IImMap* m = CImObT<IImMap>(map).GetInterface();
    char text[16];
    for (int i : BuildOrder()) {
        KeyText(i, text);
        // Both the key string and the value handle are made inside the build, so their cost is
        // part of the build figure.
        m->Set(CImObj(text), CImObj(i));
    }
    return map;
}

// Prepares the key handles ahead of the timed loops of the lookup and erase rows. They cover each
// key of the built map exactly once.
std::vector<CImObj> SMapLookupKeys() {
    std::vector<CImObj> keys;
    char text[16];
    for (int i : LookupOrder()) {
        KeyText(i, text);
        keys.emplace_back(text);
    }
    return keys;
}

void BM_SMap_Build(benchmark::State& state) {
    for (auto _ : state) {
        CImObj map = BuildSMap();
        state.PauseTiming();
        // Dropping the last handle here frees the map while the clock is stopped. Without this
        // line the destructor at the end of the iteration would be timed as part of the build.
        map = CImObj();
        state.ResumeTiming();
    }
    PerKey(state, kKeys);
}

// The key strings alone, made as the build makes them: the part of the build that is not the
// map's.
void BM_SMap_KeyStringsOnly(benchmark::State& state) {
    // Subtracting this row from BM_SMap_Build gives an estimate of the map's own share. Each key
    // is released before the next is made, whereas the build row makes its keys while the map is
    // filling.
    char text[16];
    for (auto _ : state) {
        for (int i : BuildOrder()) {
            KeyText(i, text);
            CImObj key(text);
            benchmark::DoNotOptimize(key);
        }
    }
    PerKey(state, kKeys);
}

void BM_SMap_Lookup(benchmark::State& state) {
    CImObj map = BuildSMap();
    IImMap* m = CImObT<IImMap>(map).GetInterface();  // borrowed: map keeps it alive
    std::vector<CImObj> keys = SMapLookupKeys();
    for (auto _ : state) {
        long sum = 0;
        // Every key is known to be in the map, so this measures successful lookups only. The sum
        // gives the results a use, so the compiler cannot drop the reads.
        for (CImObj& k : keys)
            sum += m->Get(k).GetInt();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

void BM_SMap_Walk(benchmark::State& state) {
    CImObj map = BuildSMap();
    CImObT<IImMap> m(map);
    for (auto _ : state) {
        long sum = 0;
        // The iterator is created inside the timed part, as one creation for each pass over the
        // whole map.
        CImObT<IImIter> iter = m->NewIter();
        IImIter* it = iter.GetInterface();  // borrowed: iter keeps it alive
        for (; !it->IsEnd(); it->Next())
            sum += it->GetValue().GetInt();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

// The borrowed walk: values read through const references a run at a time. A scalar handle's
// copy takes no count; the handle has no const reader here.
long SumBorrowed(CImObj& map) {
    long sum = 0;
    // The outer loop moves from run to run until Next returns false, and the inner index starts
    // again at 0 for each run, bounded by that run's Count. The walk object is made anew on each
    // call, so its setup is timed.
    for (CImMapWalk walk(map); walk.Next();)
        for (int i = 0; i < walk.Count(); ++i)
            sum += walk.Value(i).ReadInt();
    return sum;
}

// Adds up the same values as BM_SMap_Walk, so the gap between the two rows is the cost of going
// through the iterator and its returned values.
void BM_SMap_BorrowedWalk(benchmark::State& state) {
    CImObj map = BuildSMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(SumBorrowed(map));
    PerKey(state, kKeys);
}

void BM_SMap_Erase(benchmark::State& state) {
    std::vector<CImObj> keys = SMapLookupKeys();
    for (auto _ : state) {
        // Each iteration consumes its map, so a new one is built off the clock. The handle dies
        // with the clock running, but the loop has removed all the keys by then.
        state.PauseTiming();
        CImObj map = BuildSMap();
        IImMap* m = CImObT<IImMap>(map).GetInterface();
        state.ResumeTiming();
        for (CImObj& k : keys)
            m->Remove(k);
    }
    PerKey(state, kKeys);
}

// ---------------------------------------------------------------------------------------------
// String keys: the peers

template <class Map>
Map BuildStdLike() {
    // Serves any map with the std::map interface, here std::map and absl::btree_map, so the peers
    // run the same code on the same insertion order. An int argument selects the variant's int
    // alternative.
    Map map;
    char text[16];
    for (int i : BuildOrder()) {
        KeyText(i, text);
        map.emplace(std::string(text), Value24(i));
    }
    return map;
}

// The same texts in the same order as SMapLookupKeys, held as std::string so that the peers need
// no conversion during the timed lookups.
std::vector<std::string> StdLookupKeys() {
    std::vector<std::string> keys;
    char text[16];
    for (int i : LookupOrder()) {
        KeyText(i, text);
        keys.emplace_back(text);
    }
    return keys;
}

// Move-assigning an empty map releases the entries with the clock stopped, so this row leaves out
// destruction just as BM_SMap_Build does.
template <class Map>
void StrBuild(benchmark::State& state) {
    for (auto _ : state) {
        Map map = BuildStdLike<Map>();
        state.PauseTiming();
        map = Map();
        state.ResumeTiming();
    }
    PerKey(state, kKeys);
}

// The result of find is dereferenced without a test against end, which is valid only because the
// lookup keys are the ones the map was built from. std::get would throw if a value were not an
// int.
template <class Map>
void StrLookup(benchmark::State& state) {
    Map map = BuildStdLike<Map>();
    std::vector<std::string> keys = StdLookupKeys();
    for (auto _ : state) {
        long sum = 0;
        for (const std::string& k : keys)
            sum += std::get<int>(map.find(k)->second);
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

template <class Map>
void StrWalk(benchmark::State& state) {
    Map map = BuildStdLike<Map>();
    for (auto _ : state) {
        long sum = 0;
        for (auto& entry : map)
            sum += std::get<int>(entry.second);
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

// Erases by key, so each step includes the search as well as unlinking the entry and freeing what
// it owned.
template <class Map>
void StrErase(benchmark::State& state) {
    std::vector<std::string> keys = StdLookupKeys();
    for (auto _ : state) {
        state.PauseTiming();
        Map map = BuildStdLike<Map>();
        state.ResumeTiming();
        for (const std::string& k : keys)
            map.erase(k);
    }
    PerKey(state, kKeys);
}

using StdStrMap = std::map<std::string, Value24>;
// These wrappers give each template instance a plain function name, which BENCHMARK needs for
// registration and prints as the row's name.
void BM_StdMap_StrBuild(benchmark::State& s) { StrBuild<StdStrMap>(s); }
void BM_StdMap_StrLookup(benchmark::State& s) { StrLookup<StdStrMap>(s); }
void BM_StdMap_StrWalk(benchmark::State& s) { StrWalk<StdStrMap>(s); }
void BM_StdMap_StrErase(benchmark::State& s) { StrErase<StdStrMap>(s); }

#ifdef IMOBJ_BENCH_HAVE_ABSL
using AbslStrMap = absl::btree_map<std::string, Value24>;
void BM_Btree_StrBuild(benchmark::State& s) { StrBuild<AbslStrMap>(s); }
void BM_Btree_StrLookup(benchmark::State& s) { StrLookup<AbslStrMap>(s); }
void BM_Btree_StrWalk(benchmark::State& s) { StrWalk<AbslStrMap>(s); }
void BM_Btree_StrErase(benchmark::State& s) { StrErase<AbslStrMap>(s); }
#endif

#ifdef IMOBJ_BENCH_HAVE_JSON
// The default nlohmann::json keeps its objects in a std::map, so this peer is also ordered by key,
// with the cost of the JSON value type on top.
nlohmann::json BuildJson() {
    nlohmann::json j = nlohmann::json::object();
    char text[16];
    for (int i : BuildOrder()) {
        KeyText(i, text);
        j.emplace(std::string(text), i);
    }
    return j;
}

void BM_Json_StrBuild(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json j = BuildJson();
        state.PauseTiming();
        j = nlohmann::json();
        state.ResumeTiming();
    }
    PerKey(state, kKeys);
}

void BM_Json_StrLookup(benchmark::State& state) {
    nlohmann::json j = BuildJson();
    std::vector<std::string> keys = StdLookupKeys();
    for (auto _ : state) {
        long sum = 0;
        // get<int> checks the stored type and converts from the library's 64-bit integer, work
        // that the variant peers do not have in this form.
        for (const std::string& k : keys)
            sum += j.find(k)->get<int>();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

void BM_Json_StrWalk(benchmark::State& state) {
    nlohmann::json j = BuildJson();
    for (auto _ : state) {
        long sum = 0;
        // Iterating over a JSON object directly gives the values, not key and value pairs, so no
        // member access is needed here.
        for (auto& v : j)
            sum += v.get<int>();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

void BM_Json_StrErase(benchmark::State& state) {
    std::vector<std::string> keys = StdLookupKeys();
    for (auto _ : state) {
        state.PauseTiming();
        nlohmann::json j = BuildJson();
        state.ResumeTiming();
        for (const std::string& k : keys)
            j.erase(k);
    }
    PerKey(state, kKeys);
}
#endif

// ---------------------------------------------------------------------------------------------
// Integer keys

CImObj BuildIMap() {
    CImObj map = ImObj_CoreLib().NewIMap();
    IImMap* m = CImObT<IImMap>(map).GetInterface();
    // The value is the position of the draw. The keys are already in random order, so they are
    // inserted as drawn, without a shuffle.
    int i = 0;
    for (uint32_t k : IntKeys())
        m->Set(CImObj(k), CImObj(i++));
    return map;
}

void BM_IMap_Build(benchmark::State& state) {
    for (auto _ : state) {
        CImObj map = BuildIMap();
        state.PauseTiming();
        map = CImObj();
        state.ResumeTiming();
    }
    PerKey(state, kKeys);
}

void BM_IMap_Lookup(benchmark::State& state) {
    CImObj map = BuildIMap();
    IImMap* m = CImObT<IImMap>(map).GetInterface();
    // Works on a copy, since the shared vector must keep the build order for the other rows.
    // IntLookup shuffles with the same seed, so both sides look up the same sequence.
    std::vector<uint32_t> keys = IntKeys();
    std::shuffle(keys.begin(), keys.end(), std::mt19937(4));
    for (auto _ : state) {
        long sum = 0;
        // The key handle is made from the integer inside the timed loop, unlike in the string
        // rows, where the handles are ready beforehand.
        for (uint32_t k : keys)
            sum += m->Get(CImObj(k)).GetInt();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

void BM_IMap_Walk(benchmark::State& state) {
    CImObj map = BuildIMap();
    CImObT<IImMap> m(map);
    for (auto _ : state) {
        long sum = 0;
        CImObT<IImIter> iter = m->NewIter();
        IImIter* it = iter.GetInterface();  // borrowed: iter keeps it alive
        for (; !it->IsEnd(); it->Next())
            sum += it->GetValue().GetInt();
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

void BM_IMap_BorrowedWalk(benchmark::State& state) {
    CImObj map = BuildIMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(SumBorrowed(map));
    PerKey(state, kKeys);
}

template <class Map>
Map BuildIntLike() {
    // For a repeated key, emplace keeps the first value and adds no entry, while i still advances,
    // so a value is always the position of its key's first draw.
    Map map;
    int i = 0;
    for (uint32_t k : IntKeys())
        map.emplace(k, Value24(i++));
    return map;
}

template <class Map>
void IntBuild(benchmark::State& state) {
    for (auto _ : state) {
        Map map = BuildIntLike<Map>();
        state.PauseTiming();
        map = Map();
        state.ResumeTiming();
    }
    PerKey(state, kKeys);
}

// Relies on every key being present, as StrLookup does: the iterator from find is used without a
// check.
template <class Map>
void IntLookup(benchmark::State& state) {
    Map map = BuildIntLike<Map>();
    std::vector<uint32_t> keys = IntKeys();
    std::shuffle(keys.begin(), keys.end(), std::mt19937(4));
    for (auto _ : state) {
        long sum = 0;
        for (uint32_t k : keys)
            sum += std::get<int>(map.find(k)->second);
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

template <class Map>
void IntWalk(benchmark::State& state) {
    Map map = BuildIntLike<Map>();
    for (auto _ : state) {
        long sum = 0;
        for (auto& entry : map)
            sum += std::get<int>(entry.second);
        benchmark::DoNotOptimize(sum);
    }
    PerKey(state, kKeys);
}

using StdIntMap = std::map<uint32_t, Value24>;
void BM_StdMap_IntBuild(benchmark::State& s) { IntBuild<StdIntMap>(s); }
void BM_StdMap_IntLookup(benchmark::State& s) { IntLookup<StdIntMap>(s); }
void BM_StdMap_IntWalk(benchmark::State& s) { IntWalk<StdIntMap>(s); }
#ifdef IMOBJ_BENCH_HAVE_ABSL
using AbslIntMap = absl::btree_map<uint32_t, Value24>;
void BM_Btree_IntBuild(benchmark::State& s) { IntBuild<AbslIntMap>(s); }
void BM_Btree_IntLookup(benchmark::State& s) { IntLookup<AbslIntMap>(s); }
void BM_Btree_IntWalk(benchmark::State& s) { IntWalk<AbslIntMap>(s); }
#endif

// ---------------------------------------------------------------------------------------------
// A tree of 1,000 string maps of 100 entries: even entries ints, odd ones 16-byte strings

std::string EntryKey(int e) {
    // Names both the entries of a child map and the child maps in the root: 7 gives "e007". Three
    // digits cover 0 to 999, which is enough for either count and keeps the keys equally long.
    char text[16];
    std::snprintf(text, sizeof text, "e%03d", e);
    return text;
}
// For map 12 and entry 5 the text is "text-00012-0005". Since the map number is part of it, no two
// entries in the tree share a text.
std::string EntryText(int m, int e) {
    char text[32];
    std::snprintf(text, sizeof text, "text-%05d-%04d", m, e);  // 15 characters and the 0
    return text;
}

CImObj BuildTree() {
    // Builds 1,000 children with 50 ints and 50 strings each, 100,000 entries in total. The key
    // strings are temporaries whose c_str pointers last until the end of the statement that uses
    // them.
    CImObj root = ImObj_CoreLib().NewSMap();
    for (int m = 0; m < kTreeMaps; ++m) {
        CImObj child = ImObj_CoreLib().NewSMap();
        for (int e = 0; e < kTreeEntries; ++e)
            child[EntryKey(e).c_str()] = e % 2 == 0 ? CImObj(e) : CImObj(EntryText(m, e).c_str());
        // With kTreeMaps at 1000 the remainder changes nothing. A larger count would wrap, so map
        // 1000 would land on "e000" again and replace the first child.
        root[EntryKey(m % 1000).c_str()] = child;
    }
    return root;
}

void BM_Tree_Copy(benchmark::State& state) {
    CImObj tree = BuildTree();
    for (auto _ : state) {
        // Only the copy is timed; its release below falls in the paused part. The source tree is
        // built once and serves all iterations.
        CImObj copy = tree.Copy(1);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = CImObj();
        state.ResumeTiming();
    }
}

void BM_Tree_Move(benchmark::State& state) {
    CImObj tree = BuildTree();
    for (auto _ : state) {
        // Each pass starts with an empty memo, so nothing is carried over from the previous move.
        // Both the memo and the result are released while the clock is stopped.
        CImObj memo;
        CImObj moved = tree.Move(memo);
        benchmark::DoNotOptimize(moved);
        state.PauseTiming();
        moved = CImObj();
        memo = CImObj();
        state.ResumeTiming();
    }
}

using TreeMap = std::map<std::string, std::variant<int, std::string>>;

void BM_StdTree_Copy(benchmark::State& state) {
    // A vector holds the maps, so this peer copies no root keys. Its variants own std::string
    // texts, unlike the string_view in Value24, so a copy duplicates the characters.
    std::vector<TreeMap> tree(kTreeMaps);
    for (int m = 0; m < kTreeMaps; ++m)
        for (int e = 0; e < kTreeEntries; ++e)
            tree[static_cast<size_t>(m)].emplace(
                EntryKey(e), e % 2 == 0 ? std::variant<int, std::string>(e)
                                        : std::variant<int, std::string>(EntryText(m, e)));
    for (auto _ : state) {
        std::vector<TreeMap> copy = tree;
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        // Destroys the copied maps off the clock. Only the vector's own buffer is left to be freed
        // when the iteration ends.
        copy.clear();
        state.ResumeTiming();
    }
}

#ifdef IMOBJ_BENCH_HAVE_JSON
void BM_JsonTree_Copy(benchmark::State& state) {
    nlohmann::json tree = nlohmann::json::object();
    for (int m = 0; m < kTreeMaps; ++m) {
        nlohmann::json child = nlohmann::json::object();
        for (int e = 0; e < kTreeEntries; ++e) {
            if (e % 2 == 0)
                child[EntryKey(e)] = e;
            else
                child[EntryKey(e)] = EntryText(m, e);
        }
        // Moving hands the finished child to the tree without a second deep copy. The child is
        // declared anew in each pass, so its moved-from state is not used again.
        tree[EntryKey(m)] = std::move(child);
    }
    for (auto _ : state) {
        nlohmann::json copy = tree;
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = nlohmann::json();
        state.ResumeTiming();
    }
}
#endif

}  // namespace

// Rows are registered with each library row close to its std::map peer, so they sit together in
// the report. The unit affects the time columns only; per_key keeps its own scale.
BENCHMARK(BM_SMap_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_StrBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMap_KeyStringsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMap_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_StrLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMap_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_StrWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMap_BorrowedWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMap_Erase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_StrErase)->Unit(benchmark::kMillisecond);
#ifdef IMOBJ_BENCH_HAVE_ABSL
// These registrations sit under the same condition as the functions they name, so a build without
// the library has neither.
BENCHMARK(BM_Btree_StrBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Btree_StrLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Btree_StrWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Btree_StrErase)->Unit(benchmark::kMillisecond);
#endif
#ifdef IMOBJ_BENCH_HAVE_JSON
BENCHMARK(BM_Json_StrBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_StrLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_StrWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_StrErase)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_IMap_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_IntBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IMap_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_IntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IMap_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_IntWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IMap_BorrowedWalk)->Unit(benchmark::kMillisecond);
#ifdef IMOBJ_BENCH_HAVE_ABSL
BENCHMARK(BM_Btree_IntBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Btree_IntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Btree_IntWalk)->Unit(benchmark::kMillisecond);
#endif
// The tree rows set no per_key counter, so their time column, in milliseconds per whole tree, is
// the figure to compare.
BENCHMARK(BM_Tree_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree_Move)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdTree_Copy)->Unit(benchmark::kMillisecond);
#ifdef IMOBJ_BENCH_HAVE_JSON
BENCHMARK(BM_JsonTree_Copy)->Unit(benchmark::kMillisecond);
#endif
