// The cycle finder: trial deletion over the census's objects (see ImObj_FindCycles), the groups
// that stay and one cycle in each, and their collection.
//
// Objects are numbered by their place in the sorted snapshot; every step works on those numbers
// with explicit stacks, so graphs of millions of objects need no deep recursion.
#include "imobj/imcensus_i.h"

#include "imobj/imcensus.h"
#include "imobj/imgraph_i.h"
#include "imobj/imreport.h"
#include "imos/imlog_i.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

const char kSource[] = "imobj/imcycles";

// Calls f(heldObject, held) for each counted holding of obj.
template <class F>
void ForEachCounted(IImObj* obj, F&& f) {
    ImObj_VisitHeld(
        obj,
        [](const ImObjHeld& held, void* context) {
            if (held.how == ImObjHeld_Counted)
                (*static_cast<F*>(context))(held);
            return 0;
        },
        &f);
}

// The census's objects, each held by one reference of the finder until it is done.
class Snapshot {
public:
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        for (IImObj* obj : m_objects)
            obj->Release();
    }

    bool Take() {
        if (!ImCensus_Snapshot(m_objects))
            return false;
        std::sort(m_objects.begin(), m_objects.end());
        return true;
    }
    size_t Size() const { return m_objects.size(); }
    IImObj* At(size_t i) const { return m_objects[i]; }
    // The number of obj, or -1 when it is not among them.
    long IndexOf(const IImObj* obj) const {
        const auto at = std::lower_bound(m_objects.begin(), m_objects.end(), obj);
        return at != m_objects.end() && *at == obj ? static_cast<long>(at - m_objects.begin()) : -1;
    }

private:
    ImLibVector<IImObj*> m_objects;
};

// The holders of each object from outside the census's objects: its count, less the finder's
// own reference, less every counted holding among the census's objects. An active outer
// counter decides on its own: such an object is taken as held from outside.
ImLibVector<long> OutsideHolders(const Snapshot& objects) {
    ImLibVector<long> outside(objects.Size());
    for (size_t i = 0; i < objects.Size(); ++i) {
        IImObj* obj = objects.At(i);
        IImOutterRefCount* outer = obj->__GetOutterRefCount();
        outside[i] = outer && outer->IsActive() ? LONG_MAX / 2
                                                : static_cast<long>(obj->GetRefCount()) - 1;
    }
    for (size_t i = 0; i < objects.Size(); ++i)
        ForEachCounted(objects.At(i), [&](const ImObjHeld& held) {
            const long j = objects.IndexOf(held.object);
            if (j >= 0)
                --outside[static_cast<size_t>(j)];
        });
    return outside;
}

// What is reachable from the objects held from outside, following counted holdings.
ImLibVector<char> Reachable(const Snapshot& objects, const ImLibVector<long>& outside) {
    ImLibVector<char> reached(objects.Size(), 0);
    ImLibVector<long> pending;
    for (size_t i = 0; i < objects.Size(); ++i)
        if (outside[i] > 0) {
            reached[i] = 1;
            pending.push_back(static_cast<long>(i));
        }
    while (!pending.empty()) {
        const long i = pending.back();
        pending.pop_back();
        ForEachCounted(objects.At(static_cast<size_t>(i)), [&](const ImObjHeld& held) {
            const long j = objects.IndexOf(held.object);
            if (j >= 0 && !reached[static_cast<size_t>(j)]) {
                reached[static_cast<size_t>(j)] = 1;
                pending.push_back(j);
            }
        });
    }
    return reached;
}

// The objects that nothing outside reaches, with their holdings among themselves (by number,
// in compressed rows: the holdings of node n are targets[first[n] .. first[n + 1])).
struct Garbage {
    ImLibVector<long> nodes;   // object numbers
    ImLibVector<long> first;   // per node, then one past the last
    ImLibVector<long> targets; // node numbers
    ImLibVector<long> group;   // per node, its group's number
    long groups = 0;
};

Garbage Unreached(const Snapshot& objects, const ImLibVector<char>& reached) {
    Garbage g;
    ImLibVector<long> nodeOf(objects.Size(), -1);
    for (size_t i = 0; i < objects.Size(); ++i)
        if (!reached[i]) {
            nodeOf[i] = static_cast<long>(g.nodes.size());
            g.nodes.push_back(static_cast<long>(i));
        }
    for (const long i : g.nodes) {
        g.first.push_back(static_cast<long>(g.targets.size()));
        ForEachCounted(objects.At(static_cast<size_t>(i)), [&](const ImObjHeld& held) {
            const long j = objects.IndexOf(held.object);
            if (j >= 0 && nodeOf[static_cast<size_t>(j)] >= 0)
                g.targets.push_back(nodeOf[static_cast<size_t>(j)]);
        });
    }
    g.first.push_back(static_cast<long>(g.targets.size()));
    return g;
}

// Union-find over the nodes: a group is a part whose objects hold one another.
long Root(ImLibVector<long>& parent, long n) {
    while (parent[static_cast<size_t>(n)] != n) {
        parent[static_cast<size_t>(n)] = parent[static_cast<size_t>(parent[static_cast<size_t>(n)])];
        n = parent[static_cast<size_t>(n)];
    }
    return n;
}

void NumberGroups(Garbage& g) {
    const size_t count = g.nodes.size();
    ImLibVector<long> parent(count);
    for (size_t n = 0; n < count; ++n)
        parent[n] = static_cast<long>(n);
    for (size_t n = 0; n < count; ++n)
        for (long e = g.first[n]; e < g.first[n + 1]; ++e)
            parent[static_cast<size_t>(Root(parent, static_cast<long>(n)))] =
                Root(parent, g.targets[static_cast<size_t>(e)]);
    ImLibVector<long> numberOfRoot(count, -1);
    g.group.assign(count, -1);
    for (size_t n = 0; n < count; ++n) {
        long& number = numberOfRoot[static_cast<size_t>(Root(parent, static_cast<long>(n)))];
        if (number < 0)
            number = g.groups++;
        g.group[n] = number;
    }
}

// One cycle per group, as node numbers: a depth-first walk over all nodes, where the first
// holding that leads back onto the walk's own stack closes a cycle of that group. Every group
// has one: each of its objects is held by one of the group (nothing else holds it).
ImLibVector<ImLibVector<long>> CyclePerGroup(const Garbage& g) {
    ImLibVector<ImLibVector<long>> cycles(static_cast<size_t>(g.groups));
    const size_t count = g.nodes.size();
    ImLibVector<long> onStackAt(count, -1);  // the node's place on the stack while it is there
    ImLibVector<char> done(count, 0);
    ImLibVector<std::pair<long, long>> stack;  // (node, next holding to follow)
    for (size_t start = 0; start < count; ++start) {
        if (done[start])
            continue;
        stack.emplace_back(static_cast<long>(start), g.first[start]);
        onStackAt[start] = 0;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const size_t n = static_cast<size_t>(node);
            if (next == g.first[n + 1]) {
                onStackAt[n] = -1;
                done[n] = 1;
                stack.pop_back();
                continue;
            }
            const long target = g.targets[static_cast<size_t>(next++)];
            const size_t t = static_cast<size_t>(target);
            ImLibVector<long>& cycle = cycles[static_cast<size_t>(g.group[n])];
            if (onStackAt[t] >= 0) {
                if (cycle.empty())
                    for (size_t at = static_cast<size_t>(onStackAt[t]); at < stack.size(); ++at)
                        cycle.push_back(stack[at].first);
            } else if (!done[t]) {
                onStackAt[t] = static_cast<long>(stack.size());
                stack.emplace_back(target, g.first[t]);
            }
        }
    }
    return cycles;
}

// ---- the group in words -------------------------------------------------------------------------

ImLibText Number(long n) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", n);
    return text;
}

ImLibText ObjectName(IImObj* obj) {
    char text[96];
    const char* name = obj->_GetExtentClassName();
    std::snprintf(text, sizeof text, "%s(%p)", name && *name ? name : "?", static_cast<void*>(obj));
    return text;
}

// How holder holds held: "[index]", "[key]", or "[user attributes]".
ImLibText HoldingLabel(IImObj* holder, IImObj* held) {
    struct Find {
        IImObj* held;
        ImLibText label;
    } find{held, ""};
    ImObj_VisitHeld(
        holder,
        [](const ImObjHeld& step, void* context) {
            Find& f = *static_cast<Find*>(context);
            if (step.object != f.held || step.how != ImObjHeld_Counted)
                return 0;
            if (step.index >= 0)
                f.label = "[" + Number(step.index) + "]";
            else if (step.key) {
                CImObj text = const_cast<CImObj*>(step.key)->ToStr();
                f.label = ImLibText("[") + text.GetStr().m_data + "]";
            } else {
                f.label = "[user attributes]";
            }
            return 1;
        },
        &find);
    return find.label;
}

ImLibText GroupText(const ImLibVector<IImObj*>& members, const ImLibVector<IImObj*>& path) {
    ImLibMap<ImLibText, long> classes;
    for (IImObj* obj : members) {
        const char* name = obj->_GetExtentClassName();
        ++classes[name && *name ? name : "?"];
    }
    ImLibText text = "cycle: " + Number(static_cast<long>(members.size())) + " objects (";
    const char* separator = "";
    for (const auto& entry : classes) {
        text += separator + entry.first + " " + Number(entry.second);
        separator = ", ";
    }
    text += "): ";
    for (size_t i = 0; i < path.size(); ++i) {
        IImObj* next = path[(i + 1) % path.size()];
        text += ObjectName(path[i]) + " " + HoldingLabel(path[i], next) + " -> ";
    }
    text += "back to the first";
    return text;
}

// ---- the finder -------------------------------------------------------------------------------

// The groups of one run, with the objects the finder holds.
struct Groups {
    Snapshot objects;
    Garbage garbage;
    ImLibVector<ImLibVector<long>> cycles;
};

bool FindGroups(Groups& found, const char* operation) {
    if (!ImObj_IsCensusOn()) {
        ImObj_ReportMisuse(operation, "the census is off", kSource, __LINE__);
        return false;
    }
    try {
        if (!found.objects.Take()) {
            ImObj_ReportFailure(operation, "out of memory", kSource, __LINE__);
            return false;
        }
        const ImLibVector<char> reached =
            Reachable(found.objects, OutsideHolders(found.objects));
        found.garbage = Unreached(found.objects, reached);
        NumberGroups(found.garbage);
        found.cycles = CyclePerGroup(found.garbage);
    } catch (const std::bad_alloc&) {
        ImObj_ReportFailure(operation, "out of memory", kSource, __LINE__);
        return false;
    }
    return true;
}

// The group's members, by group number.
ImLibVector<ImLibVector<IImObj*>> Members(const Groups& found) {
    ImLibVector<ImLibVector<IImObj*>> members(static_cast<size_t>(found.garbage.groups));
    for (size_t n = 0; n < found.garbage.nodes.size(); ++n)
        members[static_cast<size_t>(found.garbage.group[n])].push_back(
            found.objects.At(static_cast<size_t>(found.garbage.nodes[n])));
    return members;
}

int Tell(const Groups& found, ImObjCycleVisitor visit, void* context) {
    const ImLibVector<ImLibVector<IImObj*>> members = Members(found);
    for (size_t k = 0; k < members.size(); ++k) {
        ImLibVector<IImObj*> path;
        for (const long node : found.cycles[k])
            path.push_back(found.objects.At(static_cast<size_t>(found.garbage.nodes[static_cast<size_t>(node)])));
        const ImLibText text = GroupText(members[k], path);
        if (!visit) {
            IMOS_ReportInfo(text.c_str(), kSource, __LINE__);
            continue;
        }
        const ImObjCycle group{static_cast<long>(members[k].size()), members[k].data(),
                               static_cast<long>(path.size()), path.data(), text.c_str()};
        if (visit(group, context))
            return 1;
    }
    return 0;
}

}  // namespace

long ImObj_FindCycles(ImObjCycleVisitor visit, void* context) {
    Groups found;
    if (!FindGroups(found, "ImObj_FindCycles"))
        return 0;
    try {
        Tell(found, visit, context);
    } catch (const std::bad_alloc&) {
        ImObj_ReportFailure("ImObj_FindCycles", "out of memory", kSource, __LINE__);
    }
    return found.garbage.groups;
}

long ImObj_CollectCycles(int noOtherThreads) {
    if (!noOtherThreads) {
        ImObj_ReportMisuse("ImObj_CollectCycles", "other threads may use the objects", kSource,
                           __LINE__);
        return 0;
    }
    Groups found;
    if (!FindGroups(found, "ImObj_CollectCycles"))
        return 0;
    // Each object stays held by the finder until the snapshot goes, so uninitialising one never
    // frees another of the group under the loop; the snapshot's end frees them all.
    for (const long i : found.garbage.nodes)
        found.objects.At(static_cast<size_t>(i))->_Uninit();
    return static_cast<long>(found.garbage.nodes.size());
}
