// The ordered map behind both built-in maps (internal): one implementation of IImMap and IImIter
// parameterised by a key traits class K, serving the string-keyed map (imsmap.cpp) and the
// integer-keyed map (imimap.cpp).
//
// Entries live in a B-tree (ImMapTree below) whose nodes come from the map's node slabs.
// Entries move inside the tree as it changes; an iterator keeps its entry's key and seeks it
// again when the map changed, so it stays on its entry while other entries are inserted or
// erased. Its own entry erased other than by RemoveAt on the same iterator is a caller error
// (as the interface states); the iterator then goes on at the next entry. Inserting a new
// entry may throw std::bad_alloc; the map is then unchanged.
//
// Invariants: keys are unique under K::Less; no stored value is null (storing a null value
// removes the key). Release order: an entry is unlinked before its key and value are released,
// and a batch removal (RemoveAll, _Uninit) swaps the whole tree out first, so a release that
// re-enters the map finds it consistent.
//
// K supplies:
//   Stored             the key kept in an entry (trivially copyable: nodes move it as bytes)
//   Lookup             what a key handle is turned into for searching
//   Less               an order between Stored and Lookup, both ways
//   Make(lookup, keys), Free(stored, keys)   a new stored key (one request of the allocator;
//                      throws std::bad_alloc when refused) and its release; keys is the map's
//                      key slab (slots of kKeyBytes); Prefetch(stored) asks early for what
//                      Free will read
//   Seek, Save(stored, seek), SeekLookup(seek, out)   what an iterator keeps of its entry's key
//                      to find it again, and the Lookup made from it
//   ToLookup(key, out) false when the key names no entry (empty text); out borrows from key
//   KeyHandle(stored)  the key as a handle (GetKey); EndKey() the key of an iterator at its end
//   NewMap()           a new empty map of the same kind, from the core library
//   CopyKey(stored, copier), MoveKey(stored, mover)   the key of a copied or moved entry, made
//                      through an ImMap_Copier (below)
//   Adopt(from, key, keys, out)   the stored key of a copied entry made from the source entry's
//                      (from) and the key handle made for it, with no search: false when key
//                      does not name the same key as from (then it is stored through ToLookup);
//                      one request of the allocator, throws std::bad_alloc as Make does
//   ChildName(stored, buf)   the name under which an entry prints
//   IntKeys(keys), Texts(keys, n, out)   a borrowed walk's view of a run of stored keys: the
//                      integers themselves (or null), and the texts (or empty views)
//   KeysEqual(stored, otherKey)   key equality in data comparison
//   kExtType, kNullCount, kRemoveNeedsLive, kHeader, kSource, kPrintLine
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imcorelib.h"
#include "imobj/imdepth.h"
#include "imobj/imfunc_i.h"
#include "imobj/immap_i.h"
#include "imobj/immemo.h"
#include "imobj/imprint_i.h"
#include "imobj/imslab.h"
#include "imobj/imstr.h"
#include "imobj/imwalk.h"
#include "imos/imasan.h"
#include "imos/imleak.h"
#include "imos/imlog_i.h"
#include "imos/imos_mem.h"
#include "imos/imthread.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

// How a Copy (deep or shallow) or a Move makes the values and key objects of a map's copy. A
// built-in string whose text lives in its own block (ImStr_KeptText) is copied straight from that
// text into one new block, as its own Copy or Move would make it, with no handle of its own, no
// virtual call and, for a move, no memo entry: only a string held by nothing but the map (one
// reference) takes that way in a move, since it cannot be reached again, so the memo has
// nothing to share for it. Any other object copies or moves itself, through a handle of its own
// that keeps it alive should its code drop the entry. Whether the core library is the library's
// own is asked once per map: a host's core library makes strings its own way, through Copy.
class ImMap_Copier {
public:
    explicit ImMap_Copier(int deep) : m_deep(deep) {}
    explicit ImMap_Copier(CImObj& memo) : m_deep(1), m_memo(&memo) {}

    int Deep() const { return m_deep; }
    CImObj Value(CImObj& value) const {
        int len = 0;
        if (value.GetType() == IMOBJ_OBJ)
            if (const char* text = KeptText(static_cast<IImObj*>(value), len))
                return ImNew_StrFromText(text, len, true);
        CImObj held = value;
        return Make(held);
    }
    // A copy of the object p (not null), which the caller holds.
    CImObj Object(IImObj* p) const {
        int len = 0;
        if (const char* text = KeptText(p, len))
            return ImNew_StrFromText(text, len, true);
        CImObj held;
        held.SetPtr(p, 1);
        return Make(held);
    }

private:
    CImObj Make(CImObj& held) const { return m_memo ? held.Move(*m_memo) : held.Copy(m_deep); }
    const char* KeptText(IImObj* p, int& len) const {
        if (!m_ownStrings)
            return nullptr;
        const char* text = ImStr_KeptText(p, len);
        return text && (!m_memo || p->GetRefCount() == 1) ? text : nullptr;
    }

    int m_deep;
    CImObj* m_memo = nullptr;
    bool m_ownStrings = CImCoreLib::IsOwn(ImObj_CoreLib());
};

// The ordered tree of one map: a B-tree whose nodes keep up to kMax keys and values side by side
// in arrays, inner nodes a child more than keys. Nodes, and the texts that string keys copy, are
// slots of the map's node slabs (imobj/imslab.h): each slot taken counts as one request and one
// live block of the allocator, a new entry that needs no slot counts one request, and a free slot
// is poisoned under AddressSanitizer.
//
// Entries move between and within nodes as the tree changes, so a cursor (node, index) is valid
// only until the next insert or erase; the iterator class below keeps its entry's key as well
// and seeks again when the map changed. Put throws std::bad_alloc with the tree unchanged: every
// slot an insert needs is taken before anything moves. Extract unlinks an entry and hands its key
// and value to the caller, who releases them once the tree is consistent again.
//
// Invariants: every node but the root holds kMin..kMax entries, the root 1..kMax (no root when
// empty), except that appends (Append) leave nodes on the right edge with 1..kMax until
// FillRightEdge; every operation is correct on such a tree (a merge still fits a node, since it
// happens only when neither neighbour holds more than kMin). An inner node with n keys has n + 1
// children, each recording its parent and its index there; all leaves lie at one depth; keys ascend
// under K::Less in an in-order walk.
template <class K>
struct ImMapNodes {
    ImMapNodes(const ImSlab::Shape& leaf, const ImSlab::Shape& inner, const ImSlab::Shape& key,
               const ImSlab::Shape& first)
        : leaves(leaf), inners(inner), keys(key), firsts(first) {}
    ImSlab leaves, inners, keys;
    ImSlab firsts;  // small first leaves (see ImMapTree::kFirst)
};

template <class K>
class ImMapTree {
public:
    using Stored = typename K::Stored;
    using Lookup = typename K::Lookup;
    static constexpr int kMax = 15;
    static constexpr int kMin = kMax / 2;
    // The room of a map's first leaf, while the whole tree is that one leaf: a map of a few
    // entries takes a slot of that size, and the leaf grows to a full node when it is full.
    static constexpr int kFirst = 3;
    static_assert(std::is_trivially_copyable<Stored>::value, "nodes move keys as bytes");
    static_assert(kMax < 256, "counts and positions are bytes");

    // A node of room entries: the keys, then the values (CImObj, moved as bytes) right after
    // the room'th key. Every node has room kMax but a first leaf, which has kFirst (its slot
    // ends after its values).
    struct Node {
        Node* parent;
        unsigned char pos;    // index in the parent's children
        unsigned char count;  // entries held
        unsigned char room;   // entries it can hold
        bool leaf;
        Stored keys[kMax];
        alignas(CImObj) unsigned char values[kMax * sizeof(CImObj)];  // of a node of room kMax

        unsigned char* Bytes() {
            return reinterpret_cast<unsigned char*>(keys) + room * sizeof(Stored);
        }
        CImObj& Value(int i) { return *std::launder(reinterpret_cast<CImObj*>(Bytes()) + i); }
    };
    static_assert(sizeof(Stored) % alignof(CImObj) == 0, "values follow any number of keys");
    struct Inner : Node {
        Node* children[kMax + 1];
    };
    static Node*& Child(Node* n, int i) { return static_cast<Inner*>(n)->children[i]; }
    static constexpr size_t kFirstBytes =
        offsetof(Node, keys) + kFirst * (sizeof(Stored) + sizeof(CImObj));

    // A position: an entry, or the end (null node).
    struct Cursor {
        Node* node = nullptr;
        int at = 0;

        bool End() const { return node == nullptr; }
        const Stored& Key() const { return node->keys[at]; }
        CImObj& Value() const { return node->Value(at); }
        bool operator==(const Cursor& o) const { return node == o.node && at == o.at; }
        bool operator!=(const Cursor& o) const { return !(*this == o); }
        // The next entry in key order: down to the leftmost leaf of the right subtree, on within
        // the leaf, or up to the first ancestor that has an entry to the right.
        void Next() {
            if (!node->leaf) {
                node = Child(node, at + 1);
                while (!node->leaf)
                    node = Child(node, 0);
                at = 0;
                return;
            }
            if (++at < node->count)
                return;
            ClimbToNextEntry();
        }
        void ClimbToNextEntry() {
            while (node->parent && at == node->count) {
                at = node->pos;
                node = node->parent;
            }
            if (at == node->count)
                node = nullptr;
        }
    };

    explicit ImMapTree(ImMapNodes<K>& nodes) : m_nodes(&nodes) {}
    ImMapTree(const ImMapTree&) = delete;
    ImMapTree& operator=(const ImMapTree&) = delete;
    ~ImMapTree() { Clear(); }

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    void Swap(ImMapTree& other) {
        std::swap(m_root, other.m_root);
        std::swap(m_size, other.m_size);
    }

    Cursor Begin() const {
        Node* n = m_root;
        if (!n)
            return Cursor();
        while (!n->leaf)
            n = Child(n, 0);
        return Cursor{n, 0};
    }

    // The entry of k, or the end.
    Cursor Find(const Lookup& k) const {
        for (Node* n = m_root; n;) {
            const int i = LowerIndex(n, k);
            if (i < n->count && !Less()(k, n->keys[i]))
                return Cursor{n, i};
            if (n->leaf)
                break;
            n = Child(n, i);
        }
        return Cursor();
    }

    // The first entry whose key is not below k, or the end.
    Cursor LowerBound(const Lookup& k) const {
        Node* n = m_root;
        if (!n)
            return Cursor();
        for (;;) {
            const int i = LowerIndex(n, k);
            if (i < n->count && !Less()(k, n->keys[i]))
                return Cursor{n, i};
            if (n->leaf) {
                Cursor c{n, i};
                c.ClimbToNextEntry();
                return c;
            }
            n = Child(n, i);
        }
    }

    // Creates the entry for k (true) or assigns the existing one (false); the old value goes
    // last. A key past the last one (a copy in key order, ascending ids in a move memo) is found
    // without a comparison above its leaf.
    bool Put(const Lookup& k, CImObj&& value) {
        if (!m_root)
            return PutFirst(k, std::move(value));
        Node* n = m_root;
        int i;
        if (AfterLast(k, n, i))
            return Insert(n, i, k, std::move(value));
        for (;;) {
            i = LowerIndex(n, k);
            if (i < n->count && !Less()(k, n->keys[i])) {
                CImObj old(std::move(n->Value(i)));
                n->Value(i) = std::move(value);
                return false;
            }
            if (n->leaf)
                return Insert(n, i, k, std::move(value));
            n = Child(n, i);
        }
    }

    // Adds an entry whose key orders after every key held (a copy filled in key order):
    // straight into the rightmost leaf, with no comparison. A full node on the right edge keeps
    // all but its last entry, which goes up, and a new right neighbour starts with the new
    // entry, so a tree made by appends has full nodes except on its right edge, where a node may
    // hold as little as one entry until FillRightEdge. key is made already (K::Make or
    // K::Adopt); on std::bad_alloc the tree is unchanged and key is still the caller's.
    void Append(Stored key, CImObj&& value) {
        Node* leaf = m_root;
        if (!leaf) {
            leaf = NewNode(m_firstAppendFull ? Kind::Leaf : Kind::First);
            if (!leaf)
                throw std::bad_alloc();
            m_root = leaf;
        }
        while (!leaf->leaf)
            leaf = Child(leaf, leaf->count);
        Node* roomy = Roomy(leaf);
        Spare spare;
        try {
            TakeSpares(leaf, spare);
        } catch (...) {
            if (roomy != leaf)
                GiveNode(roomy);
            throw;
        }
        Grow(leaf, roomy);
        leaf = roomy;
        alignas(CImObj) unsigned char held[sizeof(CImObj)];
        ::new (static_cast<void*>(held)) CImObj(std::move(value));
        AppendAt(leaf, key, held, nullptr, spare);
        ++m_size;
    }

    // Appends to come (count of them) start with a full leaf when they would outgrow a first
    // leaf.
    void ExpectAppends(size_t count) { m_firstAppendFull = count > static_cast<size_t>(kFirst); }

    // Brings the right edge that appends leave back to kMin entries a node, each node taking
    // entries through its parent from its left neighbour (which appends leave with kMax - 1).
    // Entries move: cursors into the tree are invalid afterwards.
    void FillRightEdge() {
        for (Node* p = m_root; p && !p->leaf; p = Child(p, p->count)) {
            Node* last = Child(p, p->count);
            while (last->count < kMin && Child(p, p->count - 1)->count > kMin)
                RotateRight(p, p->count - 1);
        }
    }

    // Unlinks the entry at c (which the tree holds) and hands its key and value over: key is
    // the caller's to free with K::Free, value receives the value.
    void Extract(Cursor c, Stored& key, CImObj& value) {
        Node* n = c.node;
        const int i = c.at;
        key = n->keys[i];
        value = std::move(n->Value(i));
        n->Value(i).~CImObj();  // moved from: holds nothing
        if (!n->leaf) {
            // The predecessor, the last entry of the left subtree's rightmost leaf, takes its
            // place.
            Node* leaf = Child(n, i);
            while (!leaf->leaf)
                leaf = Child(leaf, leaf->count);
            const int last = leaf->count - 1;
            n->keys[i] = leaf->keys[last];
            MoveBytes(n, i, leaf, last, 1);
            --leaf->count;
            n = leaf;
        } else {
            MoveBytes(n, i, n, i + 1, n->count - i - 1);
            ShiftKeys(n, i, i + 1, n->count - i - 1);
            --n->count;
        }
        --m_size;
        Rebalance(n);
    }

    // Releases every entry (value, then key) and gives every node back. The tree is empty first,
    // so a release that reaches it finds it consistent.
    void Clear() {
        Node* root = m_root;
        m_root = nullptr;
        m_size = 0;
        if (root)
            Destroy(root);
    }

private:
    using Less = typename K::Less;

    // The first index of n whose key is not below k.
    // The range [base, base + len] holds the answer; each step halves it with a choice the
    // compiler can make without a branch.
    static int LowerIndex(const Node* n, const Lookup& k) {
        const Stored* base = n->keys;
        int len = n->count;
        if (len == 0)
            return 0;
        while (len > 1) {
            const int half = len / 2;
            base = Less()(base[half], k) ? base + half : base;
            len -= half;
        }
        return static_cast<int>(base - n->keys) + (Less()(*base, k) ? 1 : 0);
    }

    // True, with n the rightmost leaf and i its count, when k lies past the last key.
    bool AfterLast(const Lookup& k, Node*& n, int& i) const {
        Node* last = m_root;
        while (!last->leaf)
            last = Child(last, last->count);
        if (!Less()(last->keys[last->count - 1], k))
            return false;
        n = last;
        i = last->count;
        return true;
    }

    // Entries as bytes: count values from (from, j) to (to, i), keys alike. Handles hold no
    // address of their own, so their bytes move as they are.
    static void MoveBytes(Node* to, int i, Node* from, int j, int count) {
        if (count > 0)
            std::memmove(to->Bytes() + i * sizeof(CImObj), from->Bytes() + j * sizeof(CImObj),
                         static_cast<size_t>(count) * sizeof(CImObj));
    }
    static void MoveKeys(Node* to, int i, Node* from, int j, int count) {
        if (count > 0)
            std::memmove(static_cast<void*>(to->keys + i), from->keys + j,
                         static_cast<size_t>(count) * sizeof(Stored));
    }
    static void ShiftKeys(Node* n, int i, int j, int count) { MoveKeys(n, i, n, j, count); }
    static void MoveEntries(Node* to, int i, Node* from, int j, int count) {
        MoveKeys(to, i, from, j, count);
        MoveBytes(to, i, from, j, count);
    }
    static void MoveChildren(Node* to, int i, Node* from, int j, int count) {
        if (count > 0)
            std::memmove(&Child(to, i), &Child(from, j),
                         static_cast<size_t>(count) * sizeof(Node*));
    }
    // Makes children [from, to) of n record n and their index.
    static void Adopt(Node* n, int from, int to) {
        for (int c = from; c < to; ++c) {
            Child(n, c)->parent = n;
            Child(n, c)->pos = static_cast<unsigned char>(c);
        }
    }

    enum class Kind { Leaf, Inner, First };
    Node* NewNode(bool leaf) { return NewNode(leaf ? Kind::Leaf : Kind::Inner); }
    Node* NewNode(Kind kind) {
        ImSlab& slab = kind == Kind::Leaf    ? m_nodes->leaves
                       : kind == Kind::Inner ? m_nodes->inners
                                             : m_nodes->firsts;
        const size_t bytes = kind == Kind::Leaf    ? sizeof(Node)
                             : kind == Kind::Inner ? sizeof(Inner)
                                                   : kFirstBytes;
        void* slot = slab.Take(bytes);
        if (!slot)
            return nullptr;
        // Trivial members: the placement writes nothing past the header that follows, so a
        // first leaf's shorter slot is never written beyond its end.
        Node* n = kind == Kind::Inner ? ::new (slot) Inner : ::new (slot) Node;
        n->parent = nullptr;
        n->pos = 0;
        n->count = 0;
        n->room = static_cast<unsigned char>(kind == Kind::First ? kFirst : kMax);
        n->leaf = kind != Kind::Inner;
        return n;
    }
    void GiveNode(Node* n) {
        (!n->leaf ? m_nodes->inners : n->room == kMax ? m_nodes->leaves : m_nodes->firsts).Give(n);
    }

    // A full leaf in place of the root, a first leaf that is full (taken before anything
    // moves: null when refused), or the root as it is.
    Node* Roomy(Node* root) {
        if (root->room == kMax || root->count < root->room)
            return root;
        Node* big = NewNode(Kind::Leaf);
        if (!big)
            throw std::bad_alloc();
        return big;
    }
    // Moves the entries of the first leaf root into big, which becomes the root.
    void Grow(Node* root, Node* big) {
        if (big == root)
            return;
        MoveEntries(big, 0, root, 0, root->count);
        big->count = root->count;
        m_root = big;
        GiveNode(root);
    }

    bool PutFirst(const Lookup& k, CImObj&& value) {
        Node* leaf = NewNode(Kind::First);
        if (!leaf)
            throw std::bad_alloc();
        try {
            leaf->keys[0] = K::Make(k, m_nodes->keys);
        } catch (...) {
            GiveNode(leaf);
            throw;
        }
        ::new (static_cast<void*>(&leaf->Value(0))) CImObj(std::move(value));
        leaf->count = 1;
        m_root = leaf;
        m_size = 1;
        return true;
    }

    // The nodes an insert into leaf needs, taken before anything changes: one per full node on
    // the way up, and a new root when the root is full too.
    struct Spare {
        Node* nodes[24];
        int count = 0;
        Node* Pop() { return nodes[--count]; }
    };
    void TakeSpares(Node* leaf, Spare& spare) {
        Node* n = leaf;
        for (; n && n->count == kMax; n = n->parent)
            spare.nodes[spare.count++] = nullptr;
        if (!n && spare.count)
            spare.nodes[spare.count++] = nullptr;  // the new root
        // Popped top down: the last split (nearest the root) is made last.
        int at = 0;
        for (Node* p = leaf; at < spare.count; ++at, p = p ? p->parent : nullptr) {
            Node* made = NewNode(p == leaf);
            if (!made) {
                for (int j = 0; j < at; ++j)
                    GiveNode(spare.nodes[j]);
                spare.count = 0;
                throw std::bad_alloc();
            }
            spare.nodes[at] = made;
        }
        // Pop takes from the back; the leaf's split must come first, so reverse.
        for (int a = 0, b = spare.count - 1; a < b; ++a, --b)
            std::swap(spare.nodes[a], spare.nodes[b]);
    }

    bool Insert(Node* leaf, int i, const Lookup& k, CImObj&& value) {
        Node* roomy = Roomy(leaf);
        Spare spare;
        Stored key;
        try {
            TakeSpares(leaf, spare);
            key = K::Make(k, m_nodes->keys);
        } catch (...) {
            while (spare.count)
                GiveNode(spare.Pop());
            if (roomy != leaf)
                GiveNode(roomy);
            throw;
        }
        Grow(leaf, roomy);
        leaf = roomy;
        alignas(CImObj) unsigned char held[sizeof(CImObj)];
        ::new (static_cast<void*>(held)) CImObj(std::move(value));
        InsertAt(leaf, i, key, held, nullptr, spare);
        ++m_size;
        return true;
    }

    // Puts key and the handle bytes in held at index i of n (right, for an inner node, as the
    // child after it), splitting full nodes upward with the spare nodes.
    void InsertAt(Node* n, int i, Stored key, unsigned char* held, Node* right, Spare& spare) {
        for (;;) {
            if (n->count < kMax) {
                Place(n, i, key, held, right);
                return;
            }
            // Split: the kMax + 1 entries (and kMax + 2 children) are laid out in order, the
            // first half stays, the middle entry goes up, the rest goes to a new right node.
            Node* split = spare.Pop();
            constexpr int kHalf = (kMax + 1) / 2;
            Stored keys[kMax + 1];
            alignas(CImObj) unsigned char values[(kMax + 1) * sizeof(CImObj)];
            Node* children[kMax + 2];
            std::memcpy(static_cast<void*>(keys), n->keys, i * sizeof(Stored));
            keys[i] = key;
            std::memcpy(static_cast<void*>(keys + i + 1), n->keys + i, (kMax - i) * sizeof(Stored));
            std::memcpy(values, n->Bytes(), i * sizeof(CImObj));
            std::memcpy(values + i * sizeof(CImObj), held, sizeof(CImObj));
            std::memcpy(values + (i + 1) * sizeof(CImObj), n->Bytes() + i * sizeof(CImObj),
                        (kMax - i) * sizeof(CImObj));
            if (!n->leaf) {
                std::memcpy(children, &Child(n, 0), (i + 1) * sizeof(Node*));
                children[i + 1] = right;
                std::memcpy(children + i + 2, &Child(n, i + 1), (kMax - i) * sizeof(Node*));
            }
            n->count = kHalf;
            std::memcpy(static_cast<void*>(n->keys), keys, kHalf * sizeof(Stored));
            std::memcpy(n->Bytes(), values, kHalf * sizeof(CImObj));
            const int rest = kMax - kHalf;
            split->count = static_cast<unsigned char>(rest);
            std::memcpy(static_cast<void*>(split->keys), keys + kHalf + 1, rest * sizeof(Stored));
            std::memcpy(split->Bytes(), values + (kHalf + 1) * sizeof(CImObj),
                        rest * sizeof(CImObj));
            if (!n->leaf) {
                std::memcpy(&Child(n, 0), children, (kHalf + 1) * sizeof(Node*));
                std::memcpy(&Child(split, 0), children + kHalf + 1, (rest + 1) * sizeof(Node*));
                Adopt(n, 0, kHalf + 1);
                Adopt(split, 0, rest + 1);
            }
            key = keys[kHalf];
            std::memcpy(held, values + kHalf * sizeof(CImObj), sizeof(CImObj));
            right = split;
            if (!n->parent)
                GrowRootAbove(n, spare);
            i = n->pos;
            n = n->parent;
        }
    }

    // Makes a spare node the new root, with the old root n as its only child, so that a split of
    // n has a parent to take its middle key.
    void GrowRootAbove(Node* n, Spare& spare) {
        Node* root = spare.Pop();
        root->count = 0;
        Child(root, 0) = n;
        Adopt(root, 0, 1);
        m_root = root;
    }

    // Puts key and held (and right, as the child after it) at the end of n, a node on the right
    // edge, with the spare nodes for full nodes on the way up (see Append).
    void AppendAt(Node* n, Stored key, unsigned char* held, Node* right, Spare& spare) {
        for (;;) {
            if (n->count < kMax) {
                Place(n, n->count, key, held, right);
                return;
            }
            Node* next = spare.Pop();
            next->keys[0] = key;
            std::memcpy(next->Bytes(), held, sizeof(CImObj));
            next->count = 1;
            if (!n->leaf) {
                Child(next, 0) = Child(n, kMax);
                Child(next, 1) = right;
                Adopt(next, 0, 2);
            }
            n->count = kMax - 1;
            key = n->keys[kMax - 1];
            std::memcpy(held, n->Bytes() + (kMax - 1) * sizeof(CImObj), sizeof(CImObj));
            right = next;
            if (!n->parent)
                GrowRootAbove(n, spare);
            n = n->parent;
        }
    }

    static void Place(Node* n, int i, const Stored& key, const unsigned char* held, Node* right) {
        ShiftKeys(n, i + 1, i, n->count - i);
        MoveBytes(n, i + 1, n, i, n->count - i);
        n->keys[i] = key;
        std::memcpy(n->Bytes() + i * sizeof(CImObj), held, sizeof(CImObj));
        if (!n->leaf) {
            MoveChildren(n, i + 2, n, i + 1, n->count - i);
            Child(n, i + 1) = right;
            Adopt(n, i + 1, n->count + 2);
        }
        ++n->count;
    }

    // Restores the fill of n after it lost an entry: borrows through the parent from a sibling
    // that can spare one, else merges with a sibling and goes on with the parent.
    void Rebalance(Node* n) {
        for (;;) {
            if (n == m_root) {
                if (n->count == 0) {
                    m_root = n->leaf ? nullptr : Child(n, 0);
                    if (m_root) {
                        m_root->parent = nullptr;
                        m_root->pos = 0;
                    }
                    GiveNode(n);
                }
                return;
            }
            if (n->count >= kMin)
                return;
            Node* p = n->parent;
            const int pos = n->pos;
            Node* left = pos > 0 ? Child(p, pos - 1) : nullptr;
            Node* right = pos < p->count ? Child(p, pos + 1) : nullptr;
            if (left && left->count > kMin) {
                RotateRight(p, pos - 1);
                return;
            }
            if (right && right->count > kMin) {
                RotateLeft(p, pos);
                return;
            }
            Merge(p, left ? pos - 1 : pos);
            n = p;
        }
    }

    // The last entry of child i goes up to p's key i, which comes down to the front of child i+1.
    static void RotateRight(Node* p, int i) {
        Node* left = Child(p, i);
        Node* n = Child(p, i + 1);
        ShiftKeys(n, 1, 0, n->count);
        MoveBytes(n, 1, n, 0, n->count);
        MoveEntries(n, 0, p, i, 1);
        MoveEntries(p, i, left, left->count - 1, 1);
        if (!n->leaf) {
            MoveChildren(n, 1, n, 0, n->count + 1);
            Child(n, 0) = Child(left, left->count);
            Adopt(n, 0, n->count + 2);
        }
        --left->count;
        ++n->count;
    }

    // The first entry of child i+1 goes up to p's key i, which comes down to the end of child i.
    static void RotateLeft(Node* p, int i) {
        Node* n = Child(p, i);
        Node* right = Child(p, i + 1);
        MoveEntries(n, n->count, p, i, 1);
        MoveEntries(p, i, right, 0, 1);
        ShiftKeys(right, 0, 1, right->count - 1);
        MoveBytes(right, 0, right, 1, right->count - 1);
        if (!n->leaf) {
            Child(n, n->count + 1) = Child(right, 0);
            Adopt(n, n->count + 1, n->count + 2);
            MoveChildren(right, 0, right, 1, right->count);
            Adopt(right, 0, right->count);
        }
        ++n->count;
        --right->count;
    }

    // Child i, p's key i and child i+1 become child i; child i+1 goes back to its slab.
    void Merge(Node* p, int i) {
        Node* left = Child(p, i);
        Node* right = Child(p, i + 1);
        const int at = left->count;
        MoveEntries(left, at, p, i, 1);
        MoveEntries(left, at + 1, right, 0, right->count);
        if (!left->leaf) {
            MoveChildren(left, at + 1, right, 0, right->count + 1);
            Adopt(left, at + 1, at + right->count + 2);
        }
        left->count = static_cast<unsigned char>(at + 1 + right->count);
        MoveEntries(p, i, p, i + 1, p->count - i - 1);
        MoveChildren(p, i + 1, p, i + 2, p->count - i - 1);
        --p->count;
        Adopt(p, i + 1, p->count + 1);
        GiveNode(right);
    }

    void Destroy(Node* n) {
        for (int i = 0; i < n->count; ++i) {
            n->Value(i).~CImObj();
            K::Free(n->keys[i], m_nodes->keys);
        }
        if (!n->leaf)
            for (int c = 0; c <= n->count; ++c)
                Destroy(Child(n, c));
        GiveNode(n);
    }

    ImMapNodes<K>* m_nodes;  // the map's slabs, which outlive every tree of the map
    Node* m_root = nullptr;
    size_t m_size = 0;
    bool m_firstAppendFull = false;  // appends into an empty tree start with a full leaf
};

// The borrowed walk's steps over a map with key traits K (CImMapWalk, inc/imobj/immap_i.h). A
// run is the entries of one leaf from the walk's position on, or the one entry of an inner node
// that comes next in key order; the position after it is found with the tree's cursor.
struct ImMapWalkAccess {
    // The line that the report of a change during a borrowed walk names.
    static constexpr int kLineChangedDuringWalk = 1004;

    static CImObj& Map(CImMapWalk& walk) { return walk.m_map; }

    template <class K>
    static void Bind(CImMapWalk& walk, typename ImMapTree<K>::Cursor start,
                     const unsigned long& changes) {
        walk.m_node = start.node;
        walk.m_at = start.at;
        walk.m_changes = &changes;
        walk.m_seen = changes;
        walk.m_step = &Step<K>;
        walk.m_makeTexts = &Texts<K>;
    }

    template <class K>
    static bool Step(CImMapWalk& walk) {
        using Tree = ImMapTree<K>;
        walk.m_count = 0;
        walk.m_textsMade = false;
        if (!walk.m_node)
            return false;
        if (*walk.m_changes != walk.m_seen)
            IMOS_ReportCheck("!ChangedDuringWalk()", K::kSource, kLineChangedDuringWalk);
        if (*walk.m_changes != walk.m_seen || static_cast<IImObj*>(walk.m_map)->_IsNull()) {
            walk.m_node = nullptr;
            return false;
        }
        typename Tree::Cursor c{static_cast<typename Tree::Node*>(walk.m_node), walk.m_at};
        const int end = c.node->leaf ? c.node->count : c.at + 1;
        walk.m_keys = c.node->keys + c.at;
        walk.m_values = &c.node->Value(c.at);
        walk.m_intKeys = K::IntKeys(c.node->keys + c.at);
        walk.m_count = end - c.at;
        c.at = end - 1;
        c.Next();
        walk.m_node = c.node;
        walk.m_at = c.at;
        return true;
    }

    template <class K>
    static void Texts(const CImMapWalk& walk) {
        K::Texts(static_cast<const typename K::Stored*>(walk.m_keys), walk.m_count, walk.m_texts);
    }
};

// Bind walk to the map it holds when that is a string-keyed (integer-keyed) map: false when it
// is not.
IMOBJ_LOCAL bool ImSMap_BindWalk(CImMapWalk& walk);
IMOBJ_LOCAL bool ImIMap_BindWalk(CImMapWalk& walk);

// The map class: Map is the concrete class deriving from this one, Iter its iterator class.
//
// Walks. Printing, Copy, Move and data equality walk the tree while they call out to the values
// (and to the print sink); code called that way must not change the map walked. m_changes counts
// every insert, erase and clear, and each walk compares it after every call out: a change stops
// the walk at once, before it touches an entry that may be gone, with the internal-check report
// "!ChangedDuringWalk()". A copy or move stopped so keeps the entries made so far; equality
// answers 0. Copy and Move read the thread's count of refused allocations around each value and
// key: a value made null without a refusal is left out (a kind that copies to null by design),
// a refusal fails the whole walk (null result, the half-made copy emptied).
template <class K, class Map, class Iter>
class ImMapBase : public IImMap {
public:
    using Tree = ImMapTree<K>;
    using Cursor = typename Tree::Cursor;

    ImMapBase() = default;
    ImMapBase(const ImMapBase&) = delete;
    ImMapBase& operator=(const ImMapBase&) = delete;

    Tree& Entries() { return m_tree; }
    // Starts walk at this map's first entry.
    void BindWalk(CImMapWalk& walk) { ImMapWalkAccess::Bind<K>(walk, m_tree.Begin(), m_changes); }

    // --- IImMap ---
    int GetCount() override { return _IsNull() ? K::kNullCount : Count(); }

    CImObj Get(CImObj key) override {
        typename K::Lookup k;
        if (_IsNull() || !K::ToLookup(key, k))
            return CImObj();
        Cursor at = m_tree.Find(k);
        return at.End() ? CImObj() : at.Value();
    }

    void Set(CImObj key, CImObj value) override {
        if (_IsNull())
            return;
        if (value.IsNull()) {
            Erase(key);
            return;
        }
        typename K::Lookup k;
        if (K::ToLookup(key, k))
            Store(k, std::move(value));
    }

    CImObj Remove(CImObj key) override {
        if (K::kRemoveNeedsLive && _IsNull())
            return CImObj();
        return Erase(key);
    }

    CImObj RemoveAt(CImObj iter) override {
        if (_IsNull())
            return CImObj();
        CImObT<Iter> it(iter);
        if (it.IsNull() || !it->IsOn(this) || it->IsEnd())
            return CImObj();
        Cursor at = it->GetCursor();
        it->Next();
        ++m_changes;
        Unlink(at);
        return it;
    }

    void RemoveAll() override { ReleaseEntries(); }

    CImObT<IImIter> NewIter() override {
        if (_IsNull())
            return CImObT<IImIter>();
        mkparamobj args(_ThisObj());
        return CImObT<IImIter>(ImObj_NewObject<Iter>(args));
    }

    // --- IImObj ---
    IMOBJEXT _GetExtType() override { return K::kExtType; }
    void _Uninit() override {
        ReleaseEntries();
        IImMap::_Uninit();
    }
    // The entries are swapped out first and walked there, so a value whose uninitialisation
    // changes this map changes a tree that the walk does not read; a map met again further down
    // the same walk (one that holds itself) is not walked twice.
    void _UninitSubObj() override {
        if (ImObj_WalkFrame<ImObj_UninitWalk>::Find(this, nullptr))
            return;
        ImObj_WalkFrame<ImObj_UninitWalk> frame(this, nullptr, nullptr);
        CImObj keep;
        keep.SetPtr(this, 1);  // the walk's tree needs the slab, even if a value drops the map
        Tree gone(m_nodes);
        ++m_changes;
        gone.Swap(m_tree);
        for (Cursor c = gone.Begin(); !c.End(); c.Next()) {
            ImObj_DepthGuard depth("UninitSubObj");
            if (!depth.Exceeded())
                c.Value().UninitSubObj();
            c.Value().Uninit();
        }
        gone.Clear();
        ReleaseSlabIfEmpty();
    }
    CImObj _AttrGet(CImObj key) override { return Get(key); }
    void _AttrSet(CImObj key, CImObj value) override { Set(key, value); }
    int _AttrCount() override { return GetCount(); }

    int _Print(CImObj out, CImObjPrintArg& arg) override {
        ImObj_DepthGuard depth("Print");
        if (depth.Exceeded())
            return 1;
        // A map already being printed further up this thread's stack shows its header only.
        const bool again = ImObj_WalkFrame<ImObj_PrintWalk>::Find(this, nullptr) != nullptr;
        ImObj_WalkFrame<ImObj_PrintWalk> frame(this, nullptr, nullptr);
        return ImObj_PrintContainer(*this, out, arg, K::kSource, K::kPrintLine, K::kHeader,
                                    {CImObj(static_cast<void*>(this)), CImObj(GetCount())},
                                    [&](CImPrintChildren& print) {
                                        if (again)
                                            return;
                                        WalkWatch watch(*this);
                                        char name[64];
                                        for (Cursor c = m_tree.Begin(); !c.End(); c.Next()) {
                                            print(K::ChildName(c.Key(), name), c.Value());
                                            if (watch.Changed())
                                                return;
                                        }
                                    });
    }

    // Entries whose value copy is null are left out. A map that leads back to itself shares
    // the copy in progress, so the copy has the same cycle.
    CImObj _CopyObj(int deep) override {
        if (_IsNull())
            return CImObj();
        if (auto* found = ImObj_WalkFrame<ImObj_CopyWalk>::Find(this, nullptr))
            return *found->Result();
        ImObj_DepthGuard depth("Copy");
        CImObj copy;
        if (depth.Exceeded() || !NewSameKind(copy))
            return CImObj();
        ImObj_WalkFrame<ImObj_CopyWalk> frame(this, nullptr, &copy);
        const ImMap_Copier copier(deep);
        return Fill(
            copy, [&copier](CImObj& value) { return copier.Value(value); },
            [&copier](const typename K::Stored& key) { return K::CopyKey(key, copier); });
    }

    // As the copy, with keys and values moved through memo; the copy is entered in memo first.
    CImObj _MoveObj(CImObj& memo) override {
        if (_IsNull())
            return CImObj();
        if (auto* found = ImObj_WalkFrame<ImObj_MoveWalk>::Find(this, nullptr))
            return *found->Result();
        ImObj_DepthGuard depth("Move");
        CImObj copy;
        if (depth.Exceeded() || !NewSameKind(copy))
            return CImObj();
        ImObj_WalkFrame<ImObj_MoveWalk> frame(this, nullptr, &copy);
        ImObj_MoveMemoEnter(memo, this, copy);
        const ImMap_Copier mover(memo);
        return Fill(
            copy, [&mover](CImObj& value) { return mover.Value(value); },
            [&mover](const typename K::Stored& key) { return K::MoveKey(key, mover); });
    }

    // Both maps are walked in their own order. A pair of maps already under comparison further
    // up the stack counts as equal there (the rest of the walk decides).
    int _IsDataEqual(CImObj other) override {
        CImObT<IImMap> map(other);
        if (map.IsNull() || map->GetCount() != GetCount())
            return 0;
        IImObj* that = map;
        if (ImObj_WalkFrame<ImObj_EqualWalk>::Find(this, that))
            return 1;
        ImObj_DepthGuard depth("IsDataEqual");
        if (depth.Exceeded())
            return 0;
        ImObj_WalkFrame<ImObj_EqualWalk> frame(this, that, nullptr);
        CImObT<Map> same(other);
        return same.IsNotNull() ? EqualToSameKind(*same.GetInterface()) : EqualThroughIter(map);
    }

protected:
    ~ImMapBase() = default;

private:
    // The line that the report of a change during a walk names.
    static constexpr int kLineChangedDuringWalk = 746;

    // One walk's watch over this map's changes (see the class comment).
    class WalkWatch : public ImObj_ChangeWatch {
    public:
        explicit WalkWatch(const ImMapBase& map)
            : ImObj_ChangeWatch(map.m_changes, K::kSource, kLineChangedDuringWalk) {}
    };

    int Count() const {
        return m_tree.Size() > INT_MAX ? INT_MAX : static_cast<int>(m_tree.Size());
    }

    bool NewSameKind(CImObj& copy) {
        copy = K::NewMap();
        return CImObT<Map>(copy).IsNotNull();
    }

    // The walk shared by Copy and Move: fills copy (a new map of this kind) with each value made
    // by makeValue and its key made by makeKey, in key order, and answers it; null, with copy
    // emptied, when an allocation was refused on the way. A failed insert into copy empties it
    // and passes the exception on. Emptying breaks the cycles a half-made copy may hold.
    template <class MakeValue, class MakeKey>
    CImObj Fill(CImObj& copy, MakeValue&& makeValue, MakeKey&& makeKey) {
        ImMapBase& target = *CImObT<Map>(copy).GetInterface();
        return ImObj_FillOrDrop(copy, [&] {
            WalkWatch watch(*this);
            target.ExpectEntries(m_tree.Size());
            InOrder order{true, target.m_changes};
            for (Cursor c = m_tree.Begin(); !c.End(); c.Next()) {
                CImObj value, key;  // value: a copy of the handle, alive if its code drops it
                switch (ImObj_FillEntry(
                    watch, [&] { return makeValue(c.Value()); }, [&] { return makeKey(c.Key()); },
                    value, key)) {
                case ImObj_FillStep::Store:
                    target.AppendCopied(c.Key(), std::move(key), std::move(value), order);
                    break;
                case ImObj_FillStep::Skip: break;
                case ImObj_FillStep::Stop: target.EndFill(); return true;
                case ImObj_FillStep::Fail: return false;
                }
            }
            target.EndFill();
            return true;
        });
    }

    int EqualToSameKind(ImMapBase& other) {
        WalkWatch mine(*this), theirs(other);
        Cursor at = other.m_tree.Begin();
        for (Cursor c = m_tree.Begin(); !c.End(); c.Next()) {
            if (at.End() || !K::KeysEqual(c.Key(), K::KeyHandle(at.Key())))
                return 0;
            CImObj value = c.Value();  // both held: their own code may drop either entry
            CImObj otherValue = at.Value();
            const int equal = value.IsDataEqual(otherValue);
            if (mine.Changed() || theirs.Changed() || !equal)
                return 0;
            at.Next();
        }
        return 1;
    }

    // Another kind of map, through its iterator; a built-in one of the other kind differs in
    // its first key, before any value is compared.
    int EqualThroughIter(CImObT<IImMap>& map) {
        WalkWatch watch(*this);
        CImObT<IImIter> it = map->NewIter();
        for (Cursor c = m_tree.Begin(); !c.End(); c.Next()) {
            if (it->IsEnd() || !K::KeysEqual(c.Key(), it->GetKey()))
                return 0;
            CImObj value = c.Value();
            CImObj otherValue = it->GetValue();
            it->Next();
            const int equal = value.IsDataEqual(otherValue);
            if (watch.Changed() || !equal)
                return 0;
        }
        return 1;
    }

    void Store(const typename K::Lookup& k, CImObj&& value) {
        if (m_tree.Put(k, std::move(value)))
            ++m_changes;
    }

    // Sizes the first chunks of an empty map's slabs for count entries made by appends (leaves
    // hold kMax - 1 entries then).
    void ExpectEntries(size_t count) {
        const size_t leaves = count / (Tree::kMax - 1) + 1;
        m_tree.ExpectAppends(count);
        m_nodes.leaves.Expect(leaves);
        m_nodes.inners.Expect(leaves / Tree::kMax + 1);
        if (K::kKeyBytes)
            m_nodes.keys.Expect(count);
    }

    // A filled copy's right edge takes its full share of entries; entries moved, so iterators
    // made on the copy meanwhile seek again.
    void EndFill() {
        m_tree.FillRightEdge();
        ++m_changes;
    }

    // Whether a copy being filled has changed only by its own appends so far (seen: its change
    // count after the last one), so that the next key still orders after all it holds.
    struct InOrder {
        bool kept;
        unsigned long seen;
    };

    // Stores an entry of a copy being filled in key order, key the handle made for the entry
    // whose key is from. While the order is kept and K::Adopt can make the key's stored form
    // from from's (the same text), the entry goes to the end of the tree with no search; else it is
    // stored through a search, and so are all that follow.
    void AppendCopied(const typename K::Stored& from, CImObj&& key, CImObj&& value,
                      InOrder& order) {
        typename K::Stored made;
        order.kept = order.kept && order.seen == m_changes;
        if (order.kept && K::Adopt(from, key, m_nodes.keys, made)) {
            try {
                m_tree.Append(made, std::move(value));
            } catch (...) {
                K::Free(made, m_nodes.keys);
                throw;
            }
            order.seen = ++m_changes;
            return;
        }
        order.kept = false;
        typename K::Lookup k;
        if (K::ToLookup(key, k))
            Store(k, std::move(value));
    }

    CImObj Erase(CImObj& key) {
        typename K::Lookup k;
        if (!K::ToLookup(key, k))
            return CImObj();
        Cursor at = m_tree.Find(k);
        if (at.End())
            return CImObj();
        K::Prefetch(at.Key());
        ++m_changes;
        return Unlink(at);
    }

    // Takes the entry at out of the tree, then releases its key; answers its value.
    CImObj Unlink(Cursor at) {
        typename K::Stored key;
        CImObj value;
        m_tree.Extract(at, key, value);
        K::Free(key, m_nodes.keys);
        ReleaseSlabIfEmpty();
        return value;
    }

    void ReleaseEntries() {
        ++m_changes;
        {
            Tree gone(m_nodes);
            gone.Swap(m_tree);
        }
        ReleaseSlabIfEmpty();
    }

    // An emptied map gives its node storage back (a release above may have refilled it).
    void ReleaseSlabIfEmpty() {
        if (m_tree.Empty()) {
            m_nodes.leaves.ReleaseIfUnused();
            m_nodes.inners.ReleaseIfUnused();
            m_nodes.keys.ReleaseIfUnused();
            m_nodes.firsts.ReleaseIfUnused();
        }
    }

    ImMapNodes<K> m_nodes{kLeafShape, kInnerShape, kKeyShape, kFirstShape};  // outlive m_tree
    Tree m_tree{m_nodes};
    unsigned long m_changes =
        0;  // inserts, erases and clears so far (walks and iterators watch it)

    static constexpr ImSlab::Shape kLeafShape = {
        sizeof(typename Tree::Node), 0, 1, 64, true, "MapNode"};
    static constexpr ImSlab::Shape kInnerShape = {
        sizeof(typename Tree::Inner), 0, 1, 16, true, "MapNode"};
    static constexpr ImSlab::Shape kKeyShape = {K::kKeyBytes, 0, 4, 256, true, "MapKey"};
    static constexpr ImSlab::Shape kFirstShape = {Tree::kFirstBytes, 1, 1, 4, true, "MapNode"};

public:
    unsigned long Changes() const { return m_changes; }
};

// The iterator class: owner is the map walked (one reference), cursor its current entry. Entries
// move inside the tree when it changes, so the iterator keeps its entry's key (K::Seek) and the
// map's change count it last saw; when the count differs, it seeks its key again: the entry if it
// is still there, else the next one. An iterator at the end stays there.
template <class K, class Map, class Iter>
class ImMapIterBase : public IImIter {
public:
    using Cursor = typename ImMapTree<K>::Cursor;

    ImMapIterBase() = default;
    ImMapIterBase(const ImMapIterBase&) = delete;
    ImMapIterBase& operator=(const ImMapIterBase&) = delete;

    // The first argument is the owner; the cursor starts on its first entry.
    int _Init(IImFetch& args) override {
        m_owner = args.Fetch(0);
        if (m_owner.IsNull())
            return 0;
        m_map = m_owner.GetInterface();
        Place(m_map->Entries().Begin());
        return 1;
    }

    CImObj GetOwner() final { return m_owner; }
    CImObj GetKey() final { return AtEntry() ? K::KeyHandle(m_cursor.Key()) : K::EndKey(); }
    CImObj GetValue() final { return AtEntry() ? m_cursor.Value() : CImObj(); }
    void Next() final {
        if (!AtEntry())
            return;
        Cursor next = m_cursor;
        next.Next();
        Place(next);
    }
    int IsEnd() final { return AtEntry() ? 0 : 1; }

    CImObj _CopyObj(int) override {
        if (_IsNull())
            return CImObj();
        mkparamobj args(m_owner);
        CImObj copy = ImObj_NewObject<Iter>(args);
        CImObT<Iter> typed(copy);
        if (typed.IsNotNull() && Valid()) {
            ImMapIterBase* to = Base(typed);
            to->m_cursor = m_cursor;
            to->m_seek = m_seek;
            to->m_seen = m_seen;
        }
        return copy;
    }
    CImObj _MoveObj(CImObj&) override {
        CImObj copy = _CopyObj(0);
        if (Valid())
            Place(Cursor());
        return copy;
    }
    int _IsDataEqual(CImObj other) override {
        CImObT<Iter> typed(other);
        if (typed.IsNull())
            return 0;
        ImMapIterBase* it = Base(typed);
        if (!m_owner.IsEqual(it->m_owner))
            return 0;
        if (!Valid() || !it->Valid())
            return 0;
        Stay();
        it->Stay();
        return m_cursor == it->m_cursor ? 1 : 0;
    }

    // Whether this iterator walks map.
    bool IsOn(IImObj* map) { return Valid() && static_cast<IImObj*>(m_owner) == map; }
    // The current position, found again first if the map changed.
    Cursor GetCursor() {
        Stay();
        return m_cursor;
    }

protected:
    ~ImMapIterBase() = default;

private:
    static ImMapIterBase* Base(CImObT<Iter>& it) { return it.GetInterface(); }
    // The owner is tested through its object directly: m_owner keeps it alive.
    bool Valid() { return m_map && !_IsNull() && !m_map->_IsNull(); }
    bool AtEntry() {
        if (!Valid())
            return false;
        Stay();
        return !m_cursor.End();
    }
    void Place(Cursor c) {
        m_cursor = c;
        m_seen = m_map->Changes();
        if (!c.End())
            K::Save(c.Key(), m_seek);
    }
    // Seeks the kept key again when the map changed since the cursor was placed.
    void Stay() {
        if (m_seen == m_map->Changes())
            return;
        if (m_cursor.End()) {
            m_seen = m_map->Changes();
            return;
        }
        typename K::Lookup k;
        K::SeekLookup(m_seek, k);
        Place(m_map->Entries().LowerBound(k));
    }

    CImObT<Map> m_owner;
    Map* m_map = nullptr;  // the owner's object, borrowed from m_owner; null until bound
    Cursor m_cursor{};
    typename K::Seek m_seek{};
    unsigned long m_seen = 0;  // the owner's change count when the cursor was placed
};
