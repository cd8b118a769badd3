// Two list objects against std::vector models: operations decoded from the input bytes (adds at
// either end with and without the uniqueness test, positional inserts and removals, removal by
// value, ordered insertion, and the four moves within one list and between the two), with both
// lists compared to their models after each step (by position both ways, and with the cursor).
//
// Input: a sequence of (operation, argument, argument) bytes.
#include "imobj/imobj.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using fuzz::Check;

constexpr size_t kMaxCount = 300;

int Before(CImObj value, CImObj element) { return value.GetInt() < element.GetInt() ? 1 : 0; }

void Compare(CImObT<IImList>& list, const std::vector<int>& model) {
    Check(list->GetCount() == static_cast<int>(model.size()));
    size_t i = 0;
    for (IMLISTPOS pos = list->GetHeadPosition(); pos; ++i) {
        Check(i < model.size());
        Check(list->GetNext(pos).GetInt() == model[i]);
    }
    Check(i == model.size());
    i = model.size();
    for (IMLISTPOS pos = list->GetTailPosition(); pos;)
        Check(list->GetPrev(pos).GetInt() == model[--i]);
    i = 0;  // and in place, through the cursor
    for (const CImObj& e : ImListCursor(list.GetInterface())) {
        Check(i < model.size());
        Check(e.ReadInt() == model[i++]);
    }
    Check(i == model.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static CCoreInit runtime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CImObT<IImList> lists[2] = {CImObT<IImList>(ImObj_CoreLib().NewList()),
                                CImObT<IImList>(ImObj_CoreLib().NewList())};
    std::vector<int> models[2];
    for (size_t p = 0; p + 3 <= size; p += 3) {
        const unsigned op = data[p] % 10, a = data[p + 1], b = data[p + 2];
        const int x = static_cast<int>(a & 1), y = static_cast<int>((a >> 1) & 1);
        CImObT<IImList>& list = lists[x];
        std::vector<int>& model = models[x];
        const int n = static_cast<int>(model.size());
        const int value = static_cast<int>(b % 16);
        const int i = n == 0 ? 0 : static_cast<int>(a >> 2) % n;
        const bool room = model.size() < kMaxCount;
        switch (op) {
        case 0:
        case 1: {  // add at the tail or head; mode 1 refuses a value already there
            if (!room)
                break;
            int mode = (a >> 2) & 1;
            bool present = std::find(model.begin(), model.end(), value) != model.end();
            IMLISTPOS r =
                op == 0 ? list->AddTail(CImObj(value), mode) : list->AddHead(CImObj(value), mode);
            Check((r == nullptr) == (mode == 1 && present));
            if (r)
                model.insert(op == 0 ? model.end() : model.begin(), value);
            break;
        }
        case 2:
        case 3: {  // insert before or after the i-th element
            if (!room || n == 0)
                break;
            IMLISTPOS at = list->FindIndex(i);
            Check(list->IndexOfPos(at) == i);
            IMLISTPOS r = op == 2 ? list->InsertBefore(at, CImObj(value), 0)
                                  : list->InsertAfter(at, CImObj(value), 0);
            Check(r != nullptr && list->GetAt(r).GetInt() == value);
            model.insert(model.begin() + i + (op == 3 ? 1 : 0), value);
            break;
        }
        case 4:  // remove the i-th element
            if (n == 0)
                break;
            Check(list->RemoveAt(list->FindIndex(i)).GetInt() == model[static_cast<size_t>(i)]);
            model.erase(model.begin() + i);
            break;
        case 5: {  // remove the first element equal to a value
            auto it = std::find(model.begin(), model.end(), value);
            Check(list->IndexOf(CImObj(value)) ==
                  (it == model.end() ? -1 : static_cast<int>(it - model.begin())));
            Check(list->Remove(CImObj(value)) == (it != model.end() ? 1 : 0));
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 6: {  // ordered insertion: before the first element it is less than
            if (!room)
                break;
            Check(list->AddSorted(CImObj(value), Before, 0) != nullptr);
            auto it = std::find_if(model.begin(), model.end(), [&](int e) { return value < e; });
            model.insert(it, value);
            break;
        }
        case 7:
        case 8:
        case 9: {  // move the i-th element of x into y (which may be x)
            if (n == 0 || models[y].size() >= kMaxCount)
                break;
            CImObT<IImList>& to = lists[y];
            std::vector<int>& target = models[y];
            IMLISTPOS node = list->FindIndex(i);
            int moved = model[static_cast<size_t>(i)];
            if (op == 7) {
                bool head = (b & 1) != 0;
                Check((head ? list->MoveToHeadOf(node, to) : list->MoveToTailOf(node, to)) == node);
                model.erase(model.begin() + i);
                target.insert(head ? target.begin() : target.end(), moved);
                break;
            }
            int m = static_cast<int>(target.size());
            int j = m == 0 ? 0 : static_cast<int>(b) % m;
            if (m == 0 || (x == y && j == i))
                break;
            IMLISTPOS where = to->FindIndex(j);
            IMLISTPOS r =
                op == 8 ? list->MoveBefore(node, to, where) : list->MoveAfter(node, to, where);
            Check(r == node);
            model.erase(model.begin() + i);
            // The anchor moves down by one when the node left from before it in the same list.
            int k = x == y && i < j ? j - 1 : j;
            target.insert(target.begin() + k + (op == 9 ? 1 : 0), moved);
            break;
        }
        }
        Compare(lists[0], models[0]);
        Compare(lists[1], models[1]);
    }
    CImObT<IImList> copy(lists[0].Copy(1));
    Compare(copy, models[0]);
    return 0;
}
