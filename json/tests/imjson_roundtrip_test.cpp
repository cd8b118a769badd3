// Round trips over the corpus documents: read, write, read again. The two values are the same
// tree (same kinds, keys in the same order, doubles bit for bit, equal data elsewhere), and
// writing the second gives the first text byte for byte.
#include "json_support.h"

#include <cstring>

namespace {

using imjsontest::DataPath;
using imjsontest::Read;
using imjsontest::ReadBytes;
using imjsontest::Write;

// Fails the test at the first place where a and b differ in kind, key order or value.
void ExpectSameTree(CImObj a, CImObj b, const std::string& path, int* failures) {
    if (*failures > 5)
        return;
    auto differ = [&](const char* what) {
        ++*failures;
        ADD_FAILURE() << what << " differs at " << path;
    };
    if (a.GetType() != b.GetType() || a.GetExtType() != b.GetExtType())
        return differ("the kind");
    switch (a.GetExtType()) {
    case IMOBJEXT_DOUBLE: {
        double x = a.GetDouble(), y = b.GetDouble();
        if (std::memcmp(&x, &y, sizeof x) != 0)
            differ("a double");
        return;
    }
    case IMOBJEXT_INT64:  // 64-bit integer objects compare by identity: compare their values
        if (a.GetInt64() != b.GetInt64())
            differ("a 64-bit integer");
        return;
    case IMOBJEXT_SET: {
        CImObT<IImSet> x(a), y(b);
        if (x->GetCount() != y->GetCount())
            return differ("the count");
        for (int i = 0; i < x->GetCount(); ++i)
            ExpectSameTree(x->GetAt(i), y->GetAt(i), path + "[" + std::to_string(i) + "]", failures);
        return;
    }
    case IMOBJEXT_DICT: {
        CImObT<IImMap> x(a), y(b);
        if (x->GetCount() != y->GetCount())
            return differ("the count");
        CImObT<IImIter> i = x->NewIter(), j = y->NewIter();
        for (; !i->IsEnd() && !j->IsEnd(); i->Next(), j->Next()) {
            std::string key = i->GetKey().GetStr().m_data;
            if (key != j->GetKey().GetStr().m_data)
                return differ("the key order");
            ExpectSameTree(i->GetValue(), j->GetValue(), path + "." + key, failures);
        }
        return;
    }
    default:
        if (!a.IsDataEqual(b))
            differ("the value");
    }
}

class JsonRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonRoundTrip, ReadWriteReadIsAFixedPoint) {
    std::string source = ReadBytes(DataPath(std::string("corpus/") + GetParam()));
    CImObj first = Read(source);
    ASSERT_TRUE(first.IsNotNull());
    std::string written = Write(first);
    CImObj second = Read(written);
    ASSERT_TRUE(second.IsNotNull());
    int failures = 0;
    ExpectSameTree(first, second, "$", &failures);
    EXPECT_TRUE(Write(second) == written) << "the second text differs from the first";
}

TEST_P(JsonRoundTrip, IndentedTextReadsBackTheSameTree) {
    std::string source = ReadBytes(DataPath(std::string("corpus/") + GetParam()));
    CImObj first = Read(source);
    ImJsonWriteOptions indented;
    indented.indent = 2;
    CImObj second = Read(Write(first, &indented));
    int failures = 0;
    ExpectSameTree(first, second, "$", &failures);
}

INSTANTIATE_TEST_SUITE_P(Corpus, JsonRoundTrip,
                         ::testing::Values("twitter.json", "citm_catalog.json", "canada.json",
                                           "github_events.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
