// The string-keyed map against a std::map model ordered by IMOS_Strcmp: sets, removals (by key,
// by a null value and by RemoveAt on a walking iterator), lookups, copies, and a full walk after
// every step. The walking iterator is kept across the other steps and must stay on its entry.
//
// Input: a sequence of operations, each an opcode byte, a key (a length byte and its bytes) and
// a value byte.
#include "fuzz_strobj_support.h"

#include <cstring>
#include <map>
#include <string>

namespace {

using fuzz::Check;
using fuzz::Input;

struct ByStrcmp {
    static int Compare(const std::string& a, const std::string& b) {
        return IMOS_Strcmp(IMPTR<char>(const_cast<char*>(a.data()), static_cast<int>(a.size())),
                           IMPTR<char>(const_cast<char*>(b.data()), static_cast<int>(b.size())));
    }
    static bool Equal(const std::string& a, const std::string& b) { return Compare(a, b) == 0; }
    bool operator()(const std::string& a, const std::string& b) const { return Compare(a, b) < 0; }
};
using Model = std::map<std::string, int, ByStrcmp>;

void CheckSame(CImObj map, const Model& model) {
    CImObT<IImMap> m(map);
    Check(m->GetCount() == static_cast<int>(model.size()));
    CImObT<IImIter> it = m->NewIter();
    for (const auto& entry : model) {
        Check(!it->IsEnd());
        Check(fuzz::TextOf(it->GetKey()) == entry.first);
        Check(it->GetValue().GetInt() == entry.second);
        it->Next();
    }
    Check(it->IsEnd() == 1);
    // The borrowed walk agrees with the model too, run by run.
    auto entry = model.begin();
    for (CImMapWalk walk(map); walk.Next();) {
        for (int i = 0; i < walk.Count(); ++i, ++entry) {
            Check(entry != model.end());
            const IMPTR<char>& key = walk.TextKey(i);
            Check(key.m_data[key.m_len] == 0 && std::strcmp(key.m_data, entry->first.c_str()) == 0);
            Check(walk.Value(i).ReadInt() == entry->second);
        }
    }
    Check(entry == model.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartRuntime();
    Input in(data, size);
    CImObj map = ImObj_CoreLib().NewSMap();
    CImObT<IImMap> m(map);
    Model model;
    CImObT<IImIter> walker = m->NewIter();
    for (int step = 0; step < 64; ++step) {
        // The walker stays on its entry while other entries come and go.
        const bool wasEnd = walker->IsEnd() == 1;
        const std::string wasOn = wasEnd ? std::string() : fuzz::TextOf(walker->GetKey());
        bool moved = false;
        const unsigned op = in.Byte();
        fuzz::StrCase key = fuzz::MakeStr(in.Text(12));
        const int value = static_cast<int>(in.Byte());
        const bool named = !key.text.empty();
        switch (op % 6) {
        case 0:
        case 1:
            m->Set(key.obj, CImObj(value));
            if (named)
                model[key.text] = value;
            break;
        case 2:
            Check(m->Remove(key.obj).GetType() ==
                  (named && model.count(key.text) ? IMOBJ_INT : IMOBJ_NULL));
            model.erase(key.text);
            break;
        case 3: {
            CImObj found = m->Get(key.obj);
            auto at = named ? model.find(key.text) : model.end();
            Check(at == model.end() ? found.GetType() == IMOBJ_NULL : found.GetInt() == at->second);
            walker->Next();
            moved = true;
            break;
        }
        case 4:
            // Erases under a walking iterator: its cursor stays on the entry that follows.
            moved = true;
            if (walker->IsEnd())
                walker = m->NewIter();
            if (!walker->IsEnd()) {
                std::string at = fuzz::TextOf(walker->GetKey());
                Check(m->RemoveAt(walker).GetObjId() == walker.GetObjId());
                auto next = model.erase(model.find(at));
                Check(next == model.end() ? walker->IsEnd() == 1
                                          : fuzz::TextOf(walker->GetKey()) == next->first);
            }
            break;
        default: {
            CImObj copy = map.Copy(value & 1);
            Check(copy.IsDataEqual(map) == 1);
            CheckSame(copy, model);
            break;
        }
        }
        // An entry under the walker may only go through the walker itself.
        const bool removedUnder = op % 6 == 2 && !wasEnd && named && !model.count(wasOn) &&
                                  ByStrcmp::Equal(key.text, wasOn);
        if (removedUnder) {
            walker = m->NewIter();
        } else if (!moved) {
            Check(walker->IsEnd() == (wasEnd ? 1 : 0));
            Check(wasEnd || fuzz::TextOf(walker->GetKey()) == wasOn);
        }
        CheckSame(map, model);
    }
    return 0;
}
