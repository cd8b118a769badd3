// The DOT picture of an object graph: nodes and edges of a graph with a shared member, a cycle
// and a weak reference, read back structurally; escapes of node text; the node limit and its
// marker; writing files (and paths that cannot be written); rendering with dot where it exists.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

struct DotEdge {
    std::string from, to, label;
    bool dashed;
};

// The nodes (name to label) and edges of a DOT text as the writer lays it out; a line that
// matches neither form fails the test.
struct DotGraph {
    std::map<std::string, std::string> nodes;
    std::vector<DotEdge> edges;

    explicit DotGraph(const std::string& text) {
        static const std::regex node(R"re(^  (\w+) \[label="(.*)"(, shape=plaintext)?\];$)re");
        static const std::regex edge(R"re(^  (\w+) -> (\w+) \[label="(.*)"(, style=dashed)?\];$)re");
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "digraph imobj {");
        std::getline(in, line);  // the node defaults
        std::smatch m;
        while (std::getline(in, line) && line != "}") {
            if (std::regex_match(line, m, edge))
                edges.push_back({m[1], m[2], m[3], m[4].matched});
            else if (std::regex_match(line, m, node))
                nodes[m[1]] = m[2];
            else
                ADD_FAILURE() << "not a node or an edge: " << line;
        }
        EXPECT_EQ(line, "}");
    }

    // The node whose label is label; "" when none.
    std::string Named(const std::string& label) const {
        for (const auto& n : nodes)
            if (n.second == label)
                return n.first;
        return "";
    }
    int EdgesTo(const std::string& to) const {
        int n = 0;
        for (const DotEdge& e : edges)
            n += e.to == to;
        return n;
    }
};

class DotPicture : public ::testing::Test {
protected:
    ImKitScope kit;

    // root list: [0] and [1] the same map, [2] a weak reference to the list at [3]; the map
    // holds the root under "back" (a cycle) and a string under "name".
    static CImObj SmallGraph() {
        CImObT<IImList> root(ImObj_CoreLib().NewList());
        CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
        CImObj weakTarget = ImObj_CoreLib().NewList();
        map->Set("back", root);
        map->Set("name", "Ada");
        root->AddTail(map, 0);
        root->AddTail(map, 0);
        root->AddTail(weakTarget.MakeRef(), 0);
        root->AddTail(weakTarget, 0);
        return root;
    }
    // Breaks the cycle SmallGraph made, so the graph goes.
    static void Break(CImObj& root) { CImObT<IImList>(root)->RemoveAll(); }

    static std::string TempPath(const char* name) { return ::testing::TempDir() + name; }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(DotPicture, SharedMemberCycleAndWeakReferenceDrawnOnceWithTheirEdges) {
    CImObj root = SmallGraph();
    DotGraph g(ImKit_DotText(root));
    ASSERT_EQ(g.nodes.size(), 5u);  // root, map, string, reference, weak target
    const std::string list = g.Named("list\\ncount = 4");
    const std::string map = g.Named("smap\\ncount = 2");
    const std::string name = g.Named("str\\n\\\"Ada\\\"");
    const std::string ref = g.Named("ref");
    const std::string target = g.Named("list\\ncount = 0");
    for (const std::string* n : {&list, &map, &name, &ref, &target})
        EXPECT_FALSE(n->empty());
    EXPECT_EQ(list, "n0");  // the root comes first
    struct Expected {
        std::string from, to, label;
        bool dashed;
    };
    const Expected expected[] = {
        {list, map, "[0]", false},    // the shared map: one node,
        {list, map, "[1]", false},    // two edges
        {list, ref, "[2]", false},
        {list, target, "[3]", false},
        {map, list, "back", false},   // the cycle leads back to the root's node
        {map, name, "name", false},   // keys label edges; key strings draw no nodes
        {ref, target, "weak", true},  // a weak reference's edge is dashed
    };
    ASSERT_EQ(g.edges.size(), sizeof expected / sizeof expected[0]);
    for (const Expected& e : expected) {
        int found = 0;
        for (const DotEdge& d : g.edges)
            found += d.from == e.from && d.to == e.to && d.label == e.label && d.dashed == e.dashed;
        EXPECT_EQ(found, 1) << e.from << " -> " << e.to << " " << e.label;
    }
    Break(root);
}

TEST_F(DotPicture, NodeTextIsEscapedForDot) {
    const std::string x40(40, 'x');
    const std::string a31(31, 'a');
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},                   // quotes get a backslash
        {"a\\b", "a\\\\b"},                                 // so does a backslash
        {"one\ntwo", "one\\ntwo"},                          // a newline is DOT's \n
        {"tab\there", "tab\\\\x09here"},                    // other control bytes read \xNN
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 passes unchanged
        {"bad\xff", "bad\xef\xbf\xbd"},                     // an invalid byte becomes U+FFFD
        {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},     // so does a cut sequence, per byte
        {x40, std::string(32, 'x') + "..."},                // long text is cut at 32 characters
        {a31 + "\xc3\xa9zz", a31 + "\xc3\xa9..."},          // counted in characters, not bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        DotGraph g(ImKit_DotText(CImObj(c.text)));
        ASSERT_EQ(g.nodes.size(), 1u);
        EXPECT_EQ(g.nodes["n0"], "str\\n\\\"" + c.shown + "\\\"");
    }
}

// A host's Unicode value over a wide text it owns.
class WideText : public IImUnicode {
public:
    IMOBJ_DECLARE_CLASS(WideText, IImUnicode, "IMTEST")
    explicit WideText(const wchar_t* text = L"")
        : m_view(const_cast<wchar_t*>(text), static_cast<int>(std::wcslen(text))) {
        m_text = &m_view;
    }

private:
    IMPTR<wchar_t> m_view;
};

TEST_F(DotPicture, UnicodeTextIsDrawnAsUtf8) {
    // U+00E9 is one unit everywhere; U+1F600 is a surrogate pair where wchar_t has 16 bits.
    static const wchar_t kText[] = L"caf\u00e9 \U0001F600 \"x\"";
    CImObj wide = CImObj::Adopt(new CImObTReleaser<WideText>(kText));
    DotGraph g(ImKit_DotText(wide));
    ASSERT_EQ(g.nodes.size(), 1u);
    EXPECT_EQ(g.nodes["n0"], "unicode\\n\\\"caf\xc3\xa9 \xf0\x9f\x98\x80 \\\"x\\\"\\\"");
}

TEST_F(DotPicture, MapKeysLabelEdgesEscapedAndAValueThatIsItsOwnKeyIsDrawn) {
    CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
    map->Set("a \"quoted\" key", ImObj_CoreLib().NewList());
    CImObj key("itself");
    map->Set(key, key);  // the entry holds one string twice: as its key and as its value
    DotGraph g(ImKit_DotText(map));
    ASSERT_EQ(g.nodes.size(), 3u);  // the map, the list and the string "itself"
    ASSERT_EQ(g.edges.size(), 2u);
    EXPECT_EQ(g.edges[0].label, "a \\\"quoted\\\" key");
    EXPECT_EQ(g.edges[1].label, "itself");
    EXPECT_EQ(g.nodes[g.edges[1].to], "str\\n\\\"itself\\\"");
}

TEST_F(DotPicture, DeepChainIsDrawnWithoutRecursion) {
    constexpr int kDepth = 100000;
    CImObj root = ImObj_CoreLib().NewList();
    CImObj tail = root;
    for (int i = 1; i < kDepth; ++i) {
        CImObj next = ImObj_CoreLib().NewList();
        CImObT<IImList>(tail)->AddTail(next, 0);
        tail = next;
    }
    const std::string text = ImKit_DotText(root, kDepth);
    size_t edges = 0;
    for (size_t at = text.find(" -> "); at != std::string::npos; at = text.find(" -> ", at + 1))
        ++edges;
    EXPECT_EQ(edges, static_cast<size_t>(kDepth - 1));
    EXPECT_EQ(text.find("more"), std::string::npos);
}

TEST_F(DotPicture, RootWithoutAnObjectDrawsItsValue) {
    struct Case {
        CImObj root;
        const char* label;
    };
    const Case cases[] = {{CImObj(), "null"}, {CImObj(7), "7"}};
    for (const Case& c : cases) {
        DotGraph g(ImKit_DotText(c.root));
        ASSERT_EQ(g.nodes.size(), 1u);
        EXPECT_EQ(g.nodes["n0"], c.label);
        EXPECT_TRUE(g.edges.empty());
    }
}

TEST_F(DotPicture, NodeLimitSendsTheRestToOneMarker) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (int i = 0; i < 50; ++i)
        list->AddTail(CImObj(("item " + std::to_string(i)).c_str()), 0);
    DotGraph g(ImKit_DotText(list, 10));
    EXPECT_EQ(g.nodes.size(), 11u);  // the list, nine strings and the marker
    EXPECT_EQ(g.nodes["more"], "... more objects not drawn");
    EXPECT_EQ(g.edges.size(), 50u);  // every holding keeps its edge
    EXPECT_EQ(g.EdgesTo("more"), 41);
    // Under the limit there is no marker.
    DotGraph all(ImKit_DotText(list, 51));
    EXPECT_EQ(all.nodes.size(), 51u);
    EXPECT_EQ(all.nodes.count("more"), 0u);
}

TEST_F(DotPicture, WriteDotWritesTheTextAndBackslashesSeparate) {
    CImObj root = SmallGraph();
    const std::string dir = TempPath("dot_write");
    IMOS_CreateDir(IMPTR<char>(const_cast<char*>(dir.c_str()), static_cast<int>(dir.size())),
                   nullptr);
    const std::string path = dir + "/graph.dot";
    std::remove(path.c_str());
    ASSERT_EQ(ImKit_WriteDot(root, (dir + "\\graph.dot").c_str()), 1);
    EXPECT_EQ(ReadFile(path), ImKit_DotText(root));
    std::remove(path.c_str());
    Break(root);
}

TEST_F(DotPicture, PathsThatCannotBeWrittenAnswerZero) {
    CImObj root = ImObj_CoreLib().NewList();
    const std::string missingDir = TempPath("no_such_dir_for_dot") + "/graph.dot";
    const std::string aDirectory = ::testing::TempDir();
    const char* cases[] = {
        nullptr,             // no path
        "",                  // an empty path
        missingDir.c_str(),  // a directory that does not exist
        aDirectory.c_str(),  // a directory, not a file
    };
    for (const char* path : cases) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(ImKit_WriteDot(root, path), 0);
    }
    EXPECT_TRUE(ReadFile(missingDir).empty());
}

// The dot program on the search path, or "" where there is none; *why says why. Windows builds
// run under Wine, where the Linux program cannot be started.
std::string FindDot(std::string* why) {
#if defined(_WIN32)
    *why = "the Windows build does not run dot (Graphviz): the picture is not rendered";
    return "";
#else
    *why = "dot (Graphviz) is not on the search path: the picture is not rendered";
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/dot";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
#endif
}

TEST_F(DotPicture, DotRendersThePictureAsSvg) {
    std::string why;
    const std::string dot = FindDot(&why);
    if (dot.empty())
        GTEST_SKIP() << why;
    CImObj root = SmallGraph();
    const std::string in = TempPath("render_test.dot");
    const std::string out = TempPath("render_test.svg");
    std::remove(out.c_str());
    ASSERT_EQ(ImKit_WriteDot(root, in.c_str()), 1);
    const std::string command = "'" + dot + "' -Tsvg '" + in + "' -o '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string svg = ReadFile(out);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    size_t nodes = 0;
    for (size_t at = svg.find("class=\"node\""); at != std::string::npos;
         at = svg.find("class=\"node\"", at + 1))
        ++nodes;
    EXPECT_EQ(nodes, 5u);
    std::remove(in.c_str());
    std::remove(out.c_str());
    Break(root);
}

}  // namespace
