// The one-expression builders: nested documents, sizes past the first chunk and growth step,
// and the null result (with one report) when memory runs out or the core library is absent.
#include "support/child_process.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Text(CImObj v) { return std::string(v.GetStr().m_data, v.GetStr().m_len); }

// A document with every builder, nested three deep.
CImObj NewDocument() {
    return ImObj_SMap({{"name", "Ada"},
                       {"born", 1815},
                       {"tags", ImObj_List({"math", "engines"})},
                       {"scores", ImObj_Array({1, 2u, CImObj(3.5f)})},
                       {"notes", ImObj_IMap({{7, "seven"}, {9, ImObj_SMap({{"deep", 1}})}})}});
}

TEST(Build, NestedDocumentHoldsEveryValue) {
    CImObj doc = NewDocument();
    ASSERT_TRUE(doc.IsSMapType());
    CImObT<IImMap> map(doc);
    EXPECT_EQ(map->GetCount(), 5);
    EXPECT_EQ(Text(map->Get(CImObj("name"))), "Ada");
    EXPECT_EQ(map->Get(CImObj("born")).GetInt(), 1815);

    CImObT<IImList> tags(map->Get(CImObj("tags")));
    ASSERT_TRUE(tags.IsNotNull());
    ASSERT_EQ(tags->GetCount(), 2);
    EXPECT_EQ(Text(tags->GetHead()), "math");
    EXPECT_EQ(Text(tags->GetTail()), "engines");

    CImObT<IImArray> scores(map->Get(CImObj("scores")));
    ASSERT_TRUE(scores.IsNotNull());
    ASSERT_EQ(scores->GetCount(), 3);
    EXPECT_EQ(scores->GetAt(0).GetType(), IMOBJ_INT);
    EXPECT_EQ(scores->GetAt(1).GetType(), IMOBJ_UINT);
    EXPECT_FLOAT_EQ(scores->GetAt(2).GetFloat(), 3.5f);

    CImObT<IImMap> notes(map->Get(CImObj("notes")));
    ASSERT_TRUE(notes.IsNotNull());
    EXPECT_TRUE(notes.IsIMapType());
    EXPECT_EQ(Text(notes->Get(CImObj(7))), "seven");
    CImObT<IImMap> deep(notes->Get(CImObj(9)));
    EXPECT_EQ(deep->Get(CImObj("deep")).GetInt(), 1);
}

TEST(Build, EmptyBuildersGiveEmptyContainers) {
    struct Case {
        const char* what;
        CImObj built;
        IMOBJEXT ext;
    };
    const Case cases[] = {
        {"list", ImObj_List({}), IMOBJEXT_LIST},
        {"array", ImObj_Array({}), IMOBJEXT_SET},
        {"string map", ImObj_SMap({}), IMOBJEXT_SMAP},
        {"integer map", ImObj_IMap({}), IMOBJEXT_IMAP},
    };
    for (const Case& c : cases) {
        CImObj v = c.built;
        EXPECT_EQ(v.GetExtType(), c.ext) << c.what;
        EXPECT_EQ(v.AttrCount(), 0) << c.what;
    }
}

// Twenty elements: past a list's first chunk of nodes, an array's first growth step and a map's
// first slab.
TEST(Build, ContainersPastTheirFirstChunk) {
    CImObT<IImList> list(
        ImObj_List({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    CImObT<IImArray> array(
        ImObj_Array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    CImObT<IImMap> imap(
        ImObj_IMap({{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                    {7, 7},   {8, 8},   {9, 9},   {10, 10}, {11, 11}, {12, 12}, {13, 13},
                    {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}}));
    CImObT<IImMap> smap(
        ImObj_SMap({{"a", 0},  {"b", 1},  {"c", 2},  {"d", 3},  {"e", 4},  {"f", 5},  {"g", 6},
                    {"h", 7},  {"i", 8},  {"j", 9},  {"k", 10}, {"l", 11}, {"m", 12}, {"n", 13},
                    {"o", 14}, {"p", 15}, {"q", 16}, {"r", 17}, {"s", 18}, {"t", 19}}));
    ASSERT_EQ(list->GetCount(), 20);
    ASSERT_EQ(array->GetCount(), 20);
    ASSERT_EQ(imap->GetCount(), 20);
    ASSERT_EQ(smap->GetCount(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(list->GetAtIndex(i).GetInt(), i);
        EXPECT_EQ(array->GetAt(i).GetInt(), i);
        EXPECT_EQ(imap->Get(CImObj(i)).GetInt(), i);
        const char key[2] = {static_cast<char>('a' + i), 0};
        EXPECT_EQ(smap->Get(CImObj(key)).GetInt(), i);
    }
}

TEST(Build, ElementsAreSharedAndALaterKeyWins) {
    CImObj shared = ImObj_List({1});
    CImObT<IImMap> map(ImObj_SMap({{"x", shared}, {"y", shared}, {"x", 2}}));
    EXPECT_EQ(map->GetCount(), 2);
    EXPECT_EQ(map->Get(CImObj("x")).GetInt(), 2);
    EXPECT_EQ(map->Get(CImObj("y")).GetObjId(), shared.GetObjId());
}

// Nested builders whose elements are scalars and keys made beforehand, so that every allocation
// of the document happens inside a builder.
CImObj NewNestedDocument(CImObj* keys) {
    return ImObj_SMap(
        {{keys[0], ImObj_List({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
         {keys[1], ImObj_Array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
         {keys[2], ImObj_IMap({{1, ImObj_List({1})}, {2, ImObj_SMap({{keys[0], 2}})}})}});
}

// Fails allocation 0, 1, 2, ... until the document is built: each failed attempt answers null
// with one report from the outermost builder and leaves nothing allocated.
TEST(Build, MemoryRunningOutGivesNullAndLeavesNothing) {
    imtest::QuietAllocFailures quiet;
    imtest::ScopedLog log;
    CImObj keys[] = {CImObj("list"), CImObj("array"), CImObj("map")};
    NewNestedDocument(keys);  // first-use state (class ids, pool slabs) is made outside the loop
    const int before = IMOS_TrackedCount();
    bool built = false;
    int attempts = 0;
    for (int n = 0; !built && n < 1000; ++n, ++attempts) {
        log->Clear();
        IMOS_FailAllocAfter(n);
        CImObj doc = NewNestedDocument(keys);
        IMOS_FailAllocAfter(-1);
        built = doc.IsNotNull();
        if (!built) {
            // One report per builder that failed, the outermost last.
            auto reports = log->Reports();
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().text.rfind("ImObj_SMap: ", 0), 0u) << reports.back().text;
        } else {
            EXPECT_TRUE(log->Reports().empty());
            EXPECT_EQ(CImObT<IImMap>(doc)->GetCount(), 3);
        }
        doc.Clear();
        EXPECT_EQ(IMOS_TrackedCount(), before) << "failing allocation " << n;
    }
    EXPECT_TRUE(built);
    EXPECT_GT(attempts, 5);
}

// A handle that is null by choice is an element like any other.
TEST(Build, ANullElementIsStored) {
    CImObT<IImList> list(ImObj_List({CImObj(), 1}));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetHead().GetType(), IMOBJ_NULL);
}

// Without CCoreInit the child has no core library: every builder answers null with a report.
IMTEST_CHILD(BuildersWithoutTheCoreLibrary) {
    imtest::ScopedLog log;
    const CImObj built[] = {ImObj_List({1}), ImObj_Array({1}), ImObj_SMap({{"a", 1}}),
                            ImObj_IMap({{1, 1}})};
    int failures = 0;
    for (const CImObj& v : built)
        failures += const_cast<CImObj&>(v).IsNull() ? 0 : 1;
    const char* texts[] = {"ImObj_List: no core library", "ImObj_Array: no core library",
                           "ImObj_SMap: no core library", "ImObj_IMap: no core library"};
    for (const char* text : texts) {
        auto reports = log->ReportsWithText(text);
        if (reports.size() != 1 || reports[0].category != "im") {
            std::printf("missing report: %s\n", text);
            ++failures;
        }
    }
    return failures;
}

TEST(Build, WithoutTheCoreLibraryEveryBuilderIsNull) {
    const imtest::ChildResult r = imtest::RunChild("BuildersWithoutTheCoreLibrary");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
