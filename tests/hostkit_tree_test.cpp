// The host kit's tree print sink.
#include "support/host_modules.h"

#include "imobj_hostkit/hostkit.h"
#include "imobj/imlist_i.h"
#include "imobj/immember_i.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the digits without 0x, which the expected texts add themselves.
std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(KitTree, ScalarsAndStrings) {
    struct Row {
        const char* why;
        CImObj value;
        std::string expected;
    };
    const Row rows[] = {
        {"int", CImObj(-5), "-5\n"},
        {"uint", CImObj(5u), "5u\n"},
        {"float", CImObj(2.5f), "2.5f\n"},
        {"parameter", CImObj(reinterpret_cast<void*>(static_cast<uintptr_t>(0xbeef))),
         "param 0xbeef\n"},
        {"null", CImObj(), "null\n"},
        {"string quoted and escaped", CImObj("say \"hi\"\n\t\\\x01"),
         "\"say \\\"hi\\\"\\n\\t\\\\\\x01\"\n"},
        {"the empty string", CImObj(""), "\"\"\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ImKit_TreeText(r.value), r.expected) << r.why;
}

// A host object with an int member and two object members.
class Node : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Node, CImExtent, "IMTEST")
    CImObj GetMembersMap() override {
        // The order of this list is the order of the printed lines. Each member is bound to the
        // address of a field in this node, so it must not be used once the node is gone.
        return imtest::NewList({Bind([&](IImMember* m) { m->BindInt(&id, "id"); }),
                                Bind([&](IImMember* m) { m->BindObj(&left, "left", 1); }),
                                Bind([&](IImMember* m) { m->BindObj(&right, "right", 1); })});
    }
    void _Uninit() override {
        left.Clear();
        right.Clear();
        CImExtent::_Uninit();
    }
    int id = 0;
    CImObj left;
    CImObj right;

private:
    template <class F>
    static CImObj Bind(F bind) {
        CImObj m = ImObj_CoreLib().NewMemberObj();
        // The temporary handle lives until the end of this statement, so the interface pointer
        // stays good for the whole bind call.
        bind(CImObT<IImMember>(m).GetInterface());
        return m;
    }
};

CImObj NewNode(int id, Node** node) {
    auto* p = new CImObTReleaser<Node>();
    p->id = id;
    *node = p;
    // The returned handle keeps the node alive. The pointer stored in *node holds no reference and
    // is good only while some handle remains.
    return CImObj::Adopt(p);
}

TEST(KitTree, ChildrenAreNamedAndIndentedCyclesEndAsBackReferences) {
    ImKitScope kit;
    Node* root = nullptr;
    Node* child = nullptr;
    CImObj r = NewNode(1, &root);
    CImObj c = NewNode(2, &child);
    root->left = c;
    root->right = CImObj("leaf\n");
    child->left = r;   // a cycle back to the root
    child->right = c;  // and one to itself
    const std::string expected = "Node(0x" + Hex(root) + "):\n" +
                                 "  int id = 1\n"
                                 "  left: Node(0x" +
                                 Hex(child) + "):\n" +
                                 "    int id = 2\n"
                                 "    left: <back-reference Node(0x" +
                                 Hex(root) + ")>\n" + "    right: <back-reference Node(0x" +
                                 Hex(child) + ")>\n" + "  right: \"leaf\\n\"\n";
    EXPECT_EQ(ImKit_TreeText(r), expected);
    // The two nodes hold each other, and the child holds itself too, so their reference counts
    // could not fall to zero. Clearing these links lets both go.
    child->left.Clear();
    child->right.Clear();
}

TEST(KitTree, SharedObjectsPrintInEachBranchAndDepthIsLimited) {
    ImKitScope kit;
    Node* root = nullptr;
    Node* shared = nullptr;
    CImObj r = NewNode(1, &root);
    CImObj s = NewNode(2, &shared);
    root->left = s;
    // A back-reference stands only for an object still open on the way down from the root. The
    // shared node is finished once left is printed, so right prints it in full.
    root->right = s;
    std::string text = ImKit_TreeText(r);
    EXPECT_EQ(text.find("back-reference"), std::string::npos) << text;
    EXPECT_NE(text.find("  right: Node("), std::string::npos) << text;
    // Depth 0 still prints the root and its int member; the object members keep their names but
    // show "..." for their values.
    EXPECT_EQ(ImKit_TreeText(r, 0),
              "Node(0x" + Hex(root) + "):\n  int id = 1\n  left: ...\n" + "  right: ...\n");
}

TEST(KitTree, ALibraryListThatHoldsItselfEnds) {
    ImKitScope kit;
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    list->AddTail(CImObj("a"), 0);
    list->AddTail(list, 0);
    // The text holds the address of the IImObj part, so the handle is cast to that type first; a
    // pointer to another base of the same object could differ.
    const std::string self = Hex(static_cast<IImObj*>(list));
    EXPECT_EQ(ImKit_TreeText(list), "<list(0x" + self + ") count = 2>\n  0: \"a\"\n" +
                                        "  1: <back-reference _CImList(0x" + self + ")>\n");
    list->RemoveAll();  // the cycle would keep the list alive
}

// An object whose _Print writes nothing.
class Silent : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Silent, CImExtent, "IMTEST")
    int _Print(CImObj, CImObjPrintArg&) override { return 1; }
};

TEST(KitTree, AnObjectThatPrintsNothingStillGetsItsLine) {
    auto* p = new CImObTReleaser<Silent>();
    CImObj v = CImObj::Adopt(p);
    // When _Print gives no text, the sink makes a line from the class name and the address, so the
    // object does not vanish from the tree.
    EXPECT_EQ(ImKit_TreeText(v), "<Silent(0x" + Hex(p) + ")>\n");
}

}  // namespace
