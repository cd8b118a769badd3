// The array against a std::vector model: operations decoded from the input bytes (appends,
// inserts, removals of ranges and of index lists, resizing, reserving, inserting the array or a
// view of it into itself, capacity limits), with the whole content compared after each step, by index and in place through the span.
//
// Input: a sequence of (operation, argument, argument) bytes. Elements are ints; null slots are
// modelled as kNull.
#include "imobj/imfunc_i.h"
#include "imobj/imobj.h"
#include "fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

using fuzz::Check;

constexpr int kNull = INT_MIN;
constexpr size_t kMaxCount = 600;

int ValueOf(const CImObj& v) { return v.ReadType() == IMOBJ_NULL ? kNull : v.ReadInt(); }

// Each element read by index and in place through the span.
void Compare(CImObT<IImArray>& array, const std::vector<int>& model) {
    Check(array->GetCount() == static_cast<int>(model.size()));
    ImSetSpan span = array->GetSpan();
    Check(span.size() == static_cast<int>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
        Check(ValueOf(array->GetAt(static_cast<int>(i))) == model[i]);
        Check(ValueOf(span[static_cast<int>(i)]) == model[i]);
    }
    Check(array->GetAt(static_cast<int>(model.size())).GetType() == IMOBJ_NULL);
}

// An index argument: mostly inside the model, sometimes just outside or negative.
int Index(unsigned byte, size_t count) {
    int n = static_cast<int>(count);
    switch (byte % 8) {
    case 0: return -1 - static_cast<int>(byte / 8 % 3);
    case 1: return n + static_cast<int>(byte / 8 % 3);
    default: return n == 0 ? 0 : static_cast<int>(byte / 8) % (n + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static CCoreInit runtime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mkparamobj args{CImObj(static_cast<int>(size % 4)), CImObj(size % 3 == 0 ? 5 : -1), CImObj()};
    CImObT<IImArray> array(ImObj_CoreLib().NewArray(args));
    Check(array.IsNotNull());
    std::vector<int> model;
    int limit = 0;  // the capacity limit the array was given; 0: none
    int next = 1;   // the next value appended
    for (size_t p = 0; p + 3 <= size; p += 3) {
        const unsigned op = data[p] % 11, a = data[p + 1], b = data[p + 2];
        const int n = static_cast<int>(model.size());
        const bool room = model.size() < kMaxCount && (limit == 0 || n < limit);
        switch (op) {
        case 0:  // append
            if (!room)
                break;
            array->Add(CImObj(next));
            model.push_back(next++);
            break;
        case 1: {  // insert at a clamped index
            if (!room)
                break;
            int i = Index(a, model.size());
            Check(array->InsertAt(i, CImObj(next)) == 1);
            model.insert(model.begin() + std::clamp(i, 0, n), next++);
            break;
        }
        case 2: {  // remove a range
            int i = Index(a, model.size());
            int c = static_cast<int>(b % 6) - 1;  // -1 .. 4
            CImObj removed = array->RemoveRange(i, c, 1);
            if (i < 0 || i >= n || c == 0) {
                Check(removed.GetType() == IMOBJ_NULL);
                break;
            }
            int k = c == -1 || c > n - i ? n - i : c;
            if (k == 1)
                Check(ValueOf(removed) == model[static_cast<size_t>(i)]);
            else
                Check(CImObT<IImSet>(removed)->GetCount() == k);
            model.erase(model.begin() + i, model.begin() + i + k);
            break;
        }
        case 3: {  // resize
            int c = static_cast<int>(a % (kMaxCount / 4));
            if (limit != 0 && c > limit)
                break;
            Check(array->SetCount(c) == 1);
            model.resize(static_cast<size_t>(c), kNull);
            break;
        }
        case 4: {  // overwrite one element
            int i = Index(a, model.size());
            array->SetAt(i, CImObj(next));
            if (i >= 0 && i < n)
                model[static_cast<size_t>(i)] = next;
            ++next;
            break;
        }
        case 5: {  // insert the array, or a view of it, into itself
            if (n == 0 || model.size() * 2 > kMaxCount || (limit != 0 && 2 * n > limit))
                break;
            int i = Index(a, model.size());
            int start = n == 0 ? 0 : static_cast<int>(b) % n;
            bool whole = b % 2 == 0;
            std::vector<int> part(model.begin() + (whole ? 0 : start), model.end());
            Check(array->InsertAll(i, whole ? CImObj(array) : array->SubSet(start, -1)) == 1);
            model.insert(model.begin() + std::clamp(i, 0, n), part.begin(), part.end());
            break;
        }
        case 6: {  // remove a list of distinct indexes, or refuse a bad one whole
            CImObT<IImArray> indexes(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
            std::vector<bool> listed(model.size(), false);
            bool bad = false;
            for (unsigned k = 0; k < a % 5; ++k) {
                int i = Index(b + 37 * k, model.size());
                bad = bad || i < 0 || i >= n || listed[static_cast<size_t>(i)];
                if (!bad)
                    listed[static_cast<size_t>(i)] = true;
                indexes->Add(CImObj(i));
            }
            array->RemoveIndexes(indexes);
            if (bad || n == 0)
                break;
            std::vector<int> kept;
            for (size_t i = 0; i < model.size(); ++i)
                if (!listed[i])
                    kept.push_back(model[i]);
            model.swap(kept);
            break;
        }
        case 7:  // reserving never changes the elements
            array->Reserve(static_cast<int>(a) * 3);
            break;
        case 8: {  // remove the first element equal to a value
            int v = n == 0 ? 1 : model[static_cast<size_t>(a) % model.size()];
            array->Remove(v == kNull ? CImObj() : CImObj(v));  // a null handle equals a null slot
            auto it = std::find(model.begin(), model.end(), v);
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 9:  // a capacity limit at or above the count
            limit = n + static_cast<int>(a % 8);
            array->SetMaxCount(limit == 0 ? -1 : limit);
            break;
        case 10: {  // a shallow copy holds the same elements
            CImObT<IImArray> copy(array.Copy(0));
            Compare(copy, model);
            break;
        }
        }
        Compare(array, model);
    }
    return 0;
}
