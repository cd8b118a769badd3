// IMList<T>: the node list, a doubly linked list of T values. Included from imstructs.h.
//
// A plain value type: no reference count, no virtual functions of its own, not copyable (two
// lists must never share nodes). Used as IMList<CImObj> (the storage of list objects, whose nodes
// come from chunks of their own allocator; host lists use the pooled node allocator
// _CImListAllocCallback) and as IMList<IMPTR<char>> (text pieces, with no allocator callback:
// nodes are plain blocks of the tracked allocator).
//
// Positions. A position is the address of a node (Position == Node*); null means no element.
// A node stores its value first, so a position is also the address of that value. Nodes never
// move: inserting or removing never reallocates a surviving node, so a position stays valid
// until its own node is removed (or, if the caller kept the node, until it is freed). Each node
// records the list it is linked into (none while detached), so the operations that take a
// position and change links (InsertBefore, InsertAfter, RemoveAt and the four moves) check in
// constant time that the position, or the moved node, belongs to the list in question, and
// refuse a node of another list (or a detached one) with the internal-check report, changing
// nothing. The node forms adopt only a detached node.
//
// Ownership. The value forms (AddTail(v), InsertBefore(pos, v), ...) copy v into a new node.
// The node forms (AddTail(node), ...) adopt a detached node: on success the list owns it, on a
// null result the caller still does. The removing operations return the removed value (moved
// out of the node) and free the node, unless a keep pointer is given: then the result is a copy
// and the node, still holding its value and with both links cleared, is handed to the caller,
// who must give it to a list of the same allocator kind (its node forms or moves), because the
// list that finally frees a node frees it with its own allocator. Moves relink a node without
// allocating or copying its value.
//
// Misuse (a null position, an empty list, a null node, a position or node of another list, a
// failed node allocation) is sent to the internal-check report with source "imstructs" and
// answered with a neutral value: a null position, a reference to the static empty T, or a copy
// of an empty T. The static empty T is the calling thread's own (lists on different threads share
// no writable state) and is reset to empty each time it is handed out, so a write through an
// earlier reference does not stick. A position of another list is reported as "!IsMember( vPos )"
// (at the line of the operation's "vPos == NULL" check; RemoveAt: kLineRemoveForeign); a moved
// node that its source list does not hold, or a node form given a node that is linked somewhere,
// as "p == NULL". Removing from an empty list or at a null position is silent. In every such
// case the lists are left exactly as they were.
//
// Invariants: m_head, m_tail and m_count are all null/zero together, or all non-zero;
// 0 <= m_count <= INT_MAX (a list holding INT_MAX nodes refuses more, as a failed allocation or
// a missing node). The head has no prev, the tail no next; a node linked into a list records it
// as its owner; a detached node has no links and no owner.
//
// The list does not lock; its owner serialises access. The destructor frees whatever nodes are
// left (releasing their values), so the allocator callback must outlive the list.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imlog_i.h"
#include "imos/imos_mem.h"

#include <climits>
#include <new>
#include <type_traits>
#include <utility>

class CImObj;

namespace imlist_detail {

// Elements with a DetachTo (value handles) hand their content over without count traffic.
template <class U, class = void>
struct HasDetachTo : std::false_type {};
template <class U>
struct HasDetachTo<U, std::void_t<decltype(std::declval<U&>().DetachTo(std::declval<U&>()))>>
    : std::true_type {};

// Moves src's content into dst (an empty U); src is left empty or moved-from.
template <class U>
void TakeValue(U& src, U& dst) {
    if constexpr (HasDetachTo<U>::value)
        src.DetachTo(dst);
    else
        dst = std::move(src);
}

}  // namespace imlist_detail

// The node list described above.
template <class T>
class IMList {
public:
    // One element. value comes first, so a node's address is also its value's address.
    struct Node {
        // The element's value.
        T value{};
        Node* next = nullptr;     // toward the tail; null at the tail or when detached
        Node* prev = nullptr;     // toward the head; null at the head or when detached
        IMList* owner = nullptr;  // the list it is linked into; null when detached
    };
    // A node's address; null for no element.
    typedef Node* Position;

    // Node allocation interface. AllocNode returns storage for one node whose value is an empty
    // T and whose links and owner are null, or null when out of memory. FreeNode destroys the value
    // (releasing a held object) and gives the storage back; a null node is ignored.
    class ImListAllocCallback {
    public:
        // Storage for one fresh node, as described above; null when out of memory.
        virtual Node* AllocNode() = 0;
        // Destroys node's value and gives its storage back; ignores null.
        virtual void FreeNode(Node* node) = 0;

    protected:
        ~ImListAllocCallback() = default;
    };

    // alloc null: nodes are plain blocks of the tracked allocator. alloc is borrowed.
    IMList() = default;
    // An empty list whose nodes come from alloc (borrowed; null: the tracked allocator).
    explicit IMList(ImListAllocCallback* alloc) : m_alloc(alloc) {}
    IMList(const IMList&) = delete;
    IMList& operator=(const IMList&) = delete;
    ~IMList() { RemoveAll(); }

    // The node allocator (borrowed); null for the tracked allocator.
    ImListAllocCallback* GetAllocCallback() const { return m_alloc; }
    // Gives an empty list its node allocator (borrowed); refused (0) while the list holds nodes,
    // because a node is freed by the allocator of the list that frees it.
    int SetAllocCallback(ImListAllocCallback* alloc) {
        if (!IsEmpty())
            return 0;
        m_alloc = alloc;
        return 1;
    }

    // 1 when the list holds no node, else 0.
    int IsEmpty() const { return (m_head && m_tail && m_count) ? 0 : 1; }
    // The number of nodes.
    int GetCount() const { return m_count; }
    // The head node; null for an empty list.
    Position GetHeadPosition() const { return m_head; }
    // The tail node; null for an empty list.
    Position GetTailPosition() const { return m_tail; }

    // --- adding ------------------------------------------------------------------------------

    // A new node holding a copy of v, at the head / tail; null (and the list unchanged) when
    // the node cannot be allocated. v may be an element of this list.
    Position AddHead(const T& v) {
        Node* node = NewNode(v, 338);
        return node ? LinkHead(node) : nullptr;
    }
    // As AddHead, at the tail.
    Position AddTail(const T& v) {
        Node* node = NewNode(v, 376);
        return node ? LinkTail(node) : nullptr;
    }

    // Adopts a detached node at the head / tail; null for a null node or one that is linked.
    Position AddHead(Node* node) {
        if (!CanAdopt(node)) {
            Report("p == NULL", 350);
            return nullptr;
        }
        return LinkHead(node);
    }
    // As AddHead(Node*), at the tail.
    Position AddTail(Node* node) {
        if (!CanAdopt(node)) {
            Report("p == NULL", 388);
            return nullptr;
        }
        return LinkTail(node);
    }

    // A new node holding a copy of v, before / after vPos. Null for a null vPos or a vPos of
    // another list (nothing is allocated), or a failed allocation.
    Position InsertBefore(Position vPos, const T& v) {
        if (!CheckPosition(vPos, 238))
            return nullptr;
        Node* node = NewNode(v, 245);
        return node ? LinkBefore(node, vPos) : nullptr;
    }
    // As InsertBefore, after vPos.
    Position InsertAfter(Position vPos, const T& v) {
        if (!CheckPosition(vPos, 287))
            return nullptr;
        Node* node = NewNode(v, 294);
        return node ? LinkAfter(node, vPos) : nullptr;
    }

    // Adopts a detached node before / after vPos. vPos at the head (tail) makes the node the new
    // head (tail). Null for a null vPos or a vPos of another list, or a null or linked node.
    Position InsertBefore(Node* node, Position vPos) {
        if (!vPos) {
            Report("vPos == NULL", 256);
            return nullptr;
        }
        if (!CanAdopt(node)) {
            Report("p == NULL", 261);
            return nullptr;
        }
        return CheckPosition(vPos, 256) ? LinkBefore(node, vPos) : nullptr;
    }
    // As InsertBefore(Node*, Position), after vPos.
    Position InsertAfter(Node* node, Position vPos) {
        if (!vPos) {
            Report("vPos == NULL", 305);
            return nullptr;
        }
        if (!CanAdopt(node)) {
            Report("p == NULL", 310);
            return nullptr;
        }
        return CheckPosition(vPos, 305) ? LinkAfter(node, vPos) : nullptr;
    }

    // --- reading and writing -----------------------------------------------------------------

    // The value at vPos; the static empty T for a null vPos or an empty list.
    T& GetAt(Position vPos) {
        if (!vPos || IsEmpty()) {
            Report("vPos == NULL || IsEmpty()", 417);
            return EmptyValue();
        }
        return vPos->value;
    }
    // Assigns v at vPos; does nothing for a null vPos or an empty list. v may be any element.
    void SetAt(Position vPos, const T& v) {
        if (!vPos || IsEmpty()) {
            Report("vPos == NULL || IsEmpty()", 426);
            return;
        }
        vPos->value = v;
    }
    // The value at vPos, stepping vPos to the next (previous) node, null past the end. A null
    // vPos or an empty list gives the static empty T and leaves vPos as it was.
    T& GetNext(Position& vPos) {
        if (!vPos || IsEmpty()) {
            Report("vPos == NULL || IsEmpty()", 435);
            return EmptyValue();
        }
        Node* node = vPos;
        vPos = node->next;
        return node->value;
    }
    // As GetNext, stepping vPos to the previous node.
    T& GetPrev(Position& vPos) {
        if (!vPos || IsEmpty()) {
            Report("vPos == NULL || IsEmpty()", 448);
            return EmptyValue();
        }
        Node* node = vPos;
        vPos = node->prev;
        return node->value;
    }

    // --- removing ----------------------------------------------------------------------------

    // Unlinks the head / tail / node at vPos and returns its value. With keep, the node (still
    // holding its value, links cleared) goes to *keep instead of being freed. An empty list or a
    // null vPos gives an empty T and *keep = null; so does a vPos of another list (or a detached
    // one), which is reported.
    T RemoveHead(Node** keep = nullptr) { return RemoveAt(m_head, keep); }
    // As RemoveHead, at the tail.
    T RemoveTail(Node** keep = nullptr) { return RemoveAt(m_tail, keep); }
    // As RemoveHead, at vPos.
    T RemoveAt(Position vPos, Node** keep = nullptr) {
        if (keep)
            *keep = nullptr;
        if (!vPos || IsEmpty())
            return T();
        if (!IsMember(vPos)) {
            Report("!IsMember( vPos )", kLineRemoveForeign);
            return T();
        }
        Unlink(vPos);
        if (keep) {
            *keep = vPos;
            return vPos->value;
        }
        T result{};
        imlist_detail::TakeValue(vPos->value, result);
        FreeNode(vPos);
        return result;
    }
    // Frees every node, tail first. Each value is released after its node is unlinked, so a
    // release that reaches back into this list finds it consistent.
    void RemoveAll() {
        while (!IsEmpty()) {
            Node* node = m_tail;
            Unlink(node);
            FreeNode(node);
        }
    }

    // --- moving ------------------------------------------------------------------------------

    // Unlinks node from `from` and links it here, at the head / tail or before / after vPos.
    // from may be this list. The node keeps its address and its value. When the move cannot be
    // made (a null node, a node that from does not hold, a null vPos or one of another list) the
    // result is null, the refusal is reported and both lists are left as they were. Everything
    // is checked before anything is unlinked. Moving a node before or after itself leaves it in
    // place and returns it.
    Position MoveToHead(IMList& from, Node* node) {
        if (!CanMoveFrom(from, node)) {
            Report("p == NULL", 350);
            return nullptr;
        }
        from.Unlink(node);
        return LinkHead(node);
    }
    // As MoveToHead, to the tail.
    Position MoveToTail(IMList& from, Node* node) {
        if (!CanMoveFrom(from, node)) {
            Report("p == NULL", 388);
            return nullptr;
        }
        from.Unlink(node);
        return LinkTail(node);
    }
    // As MoveToHead, before vPos.
    Position MoveBefore(IMList& from, Node* node, Position vPos) {
        if (!vPos) {
            Report("vPos == NULL", 256);
            return nullptr;
        }
        if (!CanMoveFrom(from, node)) {
            Report("p == NULL", 261);
            return nullptr;
        }
        if (!CheckPosition(vPos, 256))
            return nullptr;
        if (node == vPos)
            return node;
        from.Unlink(node);
        return LinkBefore(node, vPos);
    }
    // As MoveToHead, after vPos.
    Position MoveAfter(IMList& from, Node* node, Position vPos) {
        if (!vPos) {
            Report("vPos == NULL", 305);
            return nullptr;
        }
        if (!CanMoveFrom(from, node)) {
            Report("p == NULL", 310);
            return nullptr;
        }
        if (!CheckPosition(vPos, 305))
            return nullptr;
        if (node == vPos)
            return node;
        from.Unlink(node);
        return LinkAfter(node, vPos);
    }

    // The line RemoveAt names when it refuses a position of another list.
    static constexpr int kLineRemoveForeign = 465;

private:
    static void Report(const char* condition, int line) {
        IMOS_ReportCheck(condition, "imstructs", line);
    }

    // The calling thread's empty T of this instantiation, reset before each hand-out in case a
    // caller wrote through an earlier reference. Per thread, so that lists used on different
    // threads never write to one shared value. Built in raw storage on the thread's first use and
    // never destroyed, as the static empty values live on: a thread_local with a destructor may
    // run after its thread's storage is gone (emulated TLS), and a reset T holds nothing.
    static T& EmptyValue() {
        alignas(T) static thread_local unsigned char t_slot[sizeof(T)];
        static thread_local T* t_empty = nullptr;
        if (!t_empty)
            t_empty = ::new (static_cast<void*>(t_slot)) T();
        else
            *t_empty = T();
        return *t_empty;
    }

    bool Full() const { return m_count == INT_MAX; }

    // Whether node is linked into this list (constant time: each node records its list).
    bool IsMember(const Node* node) const { return node->owner == this; }
    // A node that a node form may link here: detached, and room for one more.
    bool CanAdopt(const Node* node) const { return node && !node->owner && !Full(); }
    // A node that a move may take from `from` to here.
    bool CanMoveFrom(const IMList& from, const Node* node) const {
        return node && from.IsMember(node) && (&from == this || !Full());
    }
    // A non-null vPos of this list; reports "vPos == NULL" or "!IsMember( vPos )" at line.
    bool CheckPosition(const Node* vPos, int line) const {
        if (!vPos) {
            Report("vPos == NULL", line);
            return false;
        }
        if (!IsMember(vPos)) {
            Report("!IsMember( vPos )", line);
            return false;
        }
        return true;
    }

    // A new node holding a copy of v; reports "p == NULL" at line and gives null on failure.
    Node* NewNode(const T& v, int line) {
        Node* node = nullptr;
        if (!Full()) {
            if (m_alloc) {
                node = m_alloc->AllocNode();
            } else if (void* p =
                           IM_AllocMemory(static_cast<unsigned>(sizeof(Node)), nullptr, 0, 0)) {
                node = ::new (p) Node();
            }
        }
        if (!node) {
            Report("p == NULL", line);
            return nullptr;
        }
        node->value = v;
        return node;
    }
    void FreeNode(Node* node) {
        if (m_alloc) {
            m_alloc->FreeNode(node);
            return;
        }
        node->~Node();
        IM_FreeMemory(node);
    }

    Position LinkHead(Node* node) {
        node->owner = this;
        node->prev = nullptr;
        node->next = m_head;
        if (m_head)
            m_head->prev = node;
        else
            m_tail = node;
        m_head = node;
        ++m_count;
        return node;
    }
    Position LinkTail(Node* node) {
        node->owner = this;
        node->next = nullptr;
        node->prev = m_tail;
        if (m_tail)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        ++m_count;
        return node;
    }
    // vPos is a member of this list.
    Position LinkBefore(Node* node, Node* vPos) {
        if (vPos == m_head)
            return LinkHead(node);
        node->owner = this;
        node->prev = vPos->prev;
        node->next = vPos;
        vPos->prev->next = node;
        vPos->prev = node;
        ++m_count;
        return node;
    }
    Position LinkAfter(Node* node, Node* vPos) {
        if (vPos == m_tail)
            return LinkTail(node);
        node->owner = this;
        node->next = vPos->next;
        node->prev = vPos;
        vPos->next->prev = node;
        vPos->next = node;
        ++m_count;
        return node;
    }
    // node is a member of this list; its links and owner are cleared.
    void Unlink(Node* node) {
        if (node == m_head)
            m_head = node->next;
        else
            node->prev->next = node->next;
        if (node == m_tail)
            m_tail = node->prev;
        else
            node->next->prev = node->prev;
        node->next = node->prev = nullptr;
        node->owner = nullptr;
        --m_count;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int m_count = 0;
    ImListAllocCallback* m_alloc = nullptr;  // borrowed; null: the tracked allocator directly
};

// The pooled node allocator of IMList<CImObj>: nodes are blocks of the object memory pool
// (ImObj_MemAlloc / ImObj_MemFree, tag "ListNode"), so list nodes are recycled by size without
// touching the heap. Stateless: any instance frees the nodes of any other. It is exported so
// that host objects can give their own IMList<CImObj> pooled nodes. (List objects use a chunked
// allocator of their own instead; their nodes never reach a host list.)
// Declared here without needing CImObj complete; use it where imobj/_imobj.h is included.
class IMOBJ_API _CImListAllocCallback final : public IMList<CImObj>::ImListAllocCallback {
public:
    // A fresh node from the object memory pool; null when out of memory.
    IMList<CImObj>::Node* AllocNode() override;
    // Releases the held value first (the node's handle becomes null), then returns the block.
    void FreeNode(IMList<CImObj>::Node* node) override;
};
