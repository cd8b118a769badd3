// Sequences against their standard peers, measured in the same run:
// - an array of the ints 0..999,999 appended without reserving, then destroyed, and summed by
//   index (GetAt) and through its span, next to a std::vector of a 24-byte std::variant of the
//   handle's kinds;
// - a list of the same ints appended at the tail, then destroyed, and walked head to tail
//   (GetNext) and with the list cursor, next to std::list<int> and a std::list of the variant;
// - a list of 10,000 ints joined to text with ToStr (through the test kit's growing buffer
//   writer), next to std::to_chars into a std::string;
// - 1 MiB of comma-separated words of 1..24 letters split into a list of string objects and
//   dropped, next to splitting into a std::vector<std::string>.
#include "support/host_modules.h"

#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr int kAppendCount = 1000000;
constexpr int kJoinCount = 10000;

// The handle's shape: a tag and a pointer-sized payload that may own a counted object.
using Variant = std::variant<int, unsigned, float, std::shared_ptr<void>>;
static_assert(sizeof(Variant) == 24, "the peer has the size of a value handle");
static_assert(sizeof(CImObj) == 24, "a value handle on a 64-bit platform");

// The C heap serves a block at or above its adaptive mapping threshold with fresh pages, and
// raises the threshold to the size of each such block freed: which row ran first would decide
// whether the 25-28 MiB blocks of the array rows (and the list's node chunks) fault in page by
// page. One 30 MiB block freed
// before each append row puts both rows on the same footing.
void SettleHeap() {
    void* block = std::malloc(30u << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

CImObT<IImArray> NewArray() {
    return CImObT<IImArray>(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
}

// ---------------------------------------------------------------------------------------------
// Array and variant vector

void BM_ArrayAppend(benchmark::State& state) {
    SettleHeap();
    for (auto _ : state) {
        CImObT<IImArray> a = NewArray();
        IImArray* array = a.GetInterface();
        for (int i = 0; i < kAppendCount; ++i)
            array->Add(CImObj(i));
        benchmark::DoNotOptimize(array->GetCount());
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ArrayAppend)->Unit(benchmark::kMillisecond);

void BM_VariantVectorAppend(benchmark::State& state) {
    SettleHeap();
    for (auto _ : state) {
        std::vector<Variant> v;
        for (int i = 0; i < kAppendCount; ++i)
            v.emplace_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_VariantVectorAppend)->Unit(benchmark::kMillisecond);

void BM_ArrayIndexSum(benchmark::State& state) {
    CImObT<IImArray> a = NewArray();
    for (int i = 0; i < kAppendCount; ++i)
        a->Add(CImObj(i));
    IImArray* array = a.GetInterface();
    for (auto _ : state) {
        long long sum = 0;
        for (int i = 0, n = array->GetCount(); i < n; ++i)
            sum += array->GetAt(i).GetInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ArrayIndexSum)->Unit(benchmark::kMillisecond);

void BM_ArraySpanSum(benchmark::State& state) {
    CImObT<IImArray> a = NewArray();
    for (int i = 0; i < kAppendCount; ++i)
        a->Add(CImObj(i));
    IImArray* array = a.GetInterface();
    for (auto _ : state) {
        long long sum = 0;
        for (const CImObj& e : array->GetSpan())
            if (e.ReadType() == IMOBJ_INT)
                sum += e.ReadInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ArraySpanSum)->Unit(benchmark::kMillisecond);

void BM_VariantVectorIndexSum(benchmark::State& state) {
    std::vector<Variant> v;
    for (int i = 0; i < kAppendCount; ++i)
        v.emplace_back(i);
    for (auto _ : state) {
        long long sum = 0;
        for (size_t i = 0, n = v.size(); i < n; ++i)
            if (const int* p = std::get_if<int>(&v[i]))
                sum += *p;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_VariantVectorIndexSum)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// List and std::list

void BM_ListAppend(benchmark::State& state) {
    SettleHeap();
    for (auto _ : state) {
        CImObT<IImList> l(ImObj_CoreLib().NewList());
        IImList* list = l.GetInterface();
        for (int i = 0; i < kAppendCount; ++i)
            list->AddTail(CImObj(i), 0);
        benchmark::DoNotOptimize(list->GetCount());
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ListAppend)->Unit(benchmark::kMillisecond);

void BM_StdListAppend(benchmark::State& state) {
    SettleHeap();
    for (auto _ : state) {
        std::list<int> l;
        for (int i = 0; i < kAppendCount; ++i)
            l.push_back(i);
        benchmark::DoNotOptimize(l.size());
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_StdListAppend)->Unit(benchmark::kMillisecond);

void BM_ListWalkSum(benchmark::State& state) {
    CImObT<IImList> l(ImObj_CoreLib().NewList());
    for (int i = 0; i < kAppendCount; ++i)
        l->AddTail(CImObj(i), 0);
    IImList* list = l.GetInterface();
    for (auto _ : state) {
        long long sum = 0;
        for (IMLISTPOS pos = list->GetHeadPosition(); pos;)
            sum += list->GetNext(pos).GetInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ListWalkSum)->Unit(benchmark::kMillisecond);

void BM_ListCursorSum(benchmark::State& state) {
    CImObT<IImList> l(ImObj_CoreLib().NewList());
    for (int i = 0; i < kAppendCount; ++i)
        l->AddTail(CImObj(i), 0);
    IImList* list = l.GetInterface();
    for (auto _ : state) {
        long long sum = 0;
        for (const CImObj& e : ImListCursor(list))
            if (e.ReadType() == IMOBJ_INT)
                sum += e.ReadInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_ListCursorSum)->Unit(benchmark::kMillisecond);

void BM_StdListWalkSum(benchmark::State& state) {
    std::list<int> l;
    for (int i = 0; i < kAppendCount; ++i)
        l.push_back(i);
    for (auto _ : state) {
        long long sum = 0;
        for (int v : l)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_StdListWalkSum)->Unit(benchmark::kMillisecond);

void BM_StdListVariantWalkSum(benchmark::State& state) {
    std::list<Variant> l;
    for (int i = 0; i < kAppendCount; ++i)
        l.emplace_back(i);
    for (auto _ : state) {
        long long sum = 0;
        for (const Variant& v : l)
            if (const int* p = std::get_if<int>(&v))
                sum += *p;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
}
BENCHMARK(BM_StdListVariantWalkSum)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Joining to text

void BM_ListToStr(benchmark::State& state) {
    imtest::ScopedMemProc memProc;
    CImObT<IImList> l(ImObj_CoreLib().NewList());
    for (int i = 0; i < kJoinCount; ++i)
        l->AddTail(CImObj(i), 0);
    size_t length = 0;
    for (auto _ : state) {
        CImObj text = l.ToStr();
        length = static_cast<size_t>(text.GetStrLen());
        benchmark::DoNotOptimize(length);
    }
    state.counters["bytes"] = static_cast<double>(length);
    state.SetItemsProcessed(state.iterations() * kJoinCount);
}
BENCHMARK(BM_ListToStr)->Unit(benchmark::kMicrosecond);

void BM_ToCharsJoin(benchmark::State& state) {
    std::vector<int> values;
    for (int i = 0; i < kJoinCount; ++i)
        values.push_back(i);
    size_t length = 0;
    for (auto _ : state) {
        std::string text;
        char digits[16];
        for (size_t i = 0; i < values.size(); ++i) {
            char* end = std::to_chars(digits, digits + sizeof digits, values[i]).ptr;
            text.append(digits, static_cast<size_t>(end - digits));
            if (i + 1 < values.size())
                text += ',';
        }
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(length);
    state.SetItemsProcessed(state.iterations() * kJoinCount);
}
BENCHMARK(BM_ToCharsJoin)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Splitting into strings

// 1 MiB of words of 1 to 24 letters, each followed by a comma.
const std::string& Words() {
    static const std::string text = [] {
        std::string t;
        unsigned seed = 12345;
        while (t.size() < (1u << 20)) {
            seed = seed * 1103515245u + 12345u;
            const unsigned n = 1 + (seed >> 16) % 24;
            for (unsigned i = 0; i < n; ++i)
                t += static_cast<char>('a' + (seed >> (i % 8)) % 26);
            t += ',';
        }
        return t;
    }();
    return text;
}

void BM_SplitToList(benchmark::State& state) {
    CImObT<IImStr> text{CImObj(Words())};
    const IMPTR<char> comma[] = {IMPTR<char>(const_cast<char*>(","), 1), IMPTR<char>()};
    int pieces = 0;
    for (auto _ : state) {
        CImObT<IImList> list(text->Split(comma, IMOS_SPLIT_PIECES, 0, -1));
        pieces = list->GetCount();
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = pieces;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Words().size()));
}
BENCHMARK(BM_SplitToList)->Unit(benchmark::kMillisecond);

void BM_SplitToStringVector(benchmark::State& state) {
    const std::string_view text = Words();
    size_t pieces = 0;
    for (auto _ : state) {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            const size_t end = comma == std::string_view::npos ? text.size() : comma;
            if (end > start)
                out.emplace_back(text.substr(start, end - start));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        pieces = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitToStringVector)->Unit(benchmark::kMillisecond);

}  // namespace
