// JSONTestSuite's parsing cases: every y_ case is accepted, every n_ case rejected, and each i_
// case gives the outcome json/CONFORMANCE.md lists for it.
#include "json_support.h"

#include <iterator>
#include <set>

namespace {

using imjsontest::DataPath;
using imjsontest::ListDir;
using imjsontest::ReadBytes;

const std::string kCases = "JSONTestSuite/test_parsing";

// The i_ cases this reader accepts (CONFORMANCE.md); every other i_ case is rejected.
const char* const kAcceptedImplementationCases[] = {
    "i_number_double_huge_neg_exp.json",  // underflows to -0.0
    "i_number_real_underflow.json",       // 0.0
    "i_number_too_big_neg_int.json",      // a Double
    "i_number_too_big_pos_int.json",      // a Double
    "i_number_very_big_negative_int.json",  // a Double
    "i_structure_500_nested_arrays.json",  // within the default depth limit of 512
};

// The further i_ cases accepted with replaceInvalidUtf8: invalid UTF-8 inside a string.
const char* const kAcceptedOnceRepaired[] = {
    "i_string_UTF-8_invalid_sequence.json",
    "i_string_UTF8_surrogate_U+D800.json",
    "i_string_invalid_utf-8.json",
    "i_string_iso_latin_1.json",
    "i_string_lone_utf8_continuation_byte.json",
    "i_string_not_in_unicode_range.json",
    "i_string_overlong_sequence_2_bytes.json",
    "i_string_overlong_sequence_6_bytes.json",
    "i_string_overlong_sequence_6_bytes_null.json",
    "i_string_truncated-utf-8.json",
};

bool Accepts(const std::string& name, const ImJsonReadOptions* options = nullptr) {
    std::string text = ReadBytes(DataPath(kCases + "/" + name));
    ImJsonError error;
    CImObj v = ImJson_Read(text.data(), text.size(), options, &error);
    if (v.IsNull()) {
        EXPECT_NE(error.message[0], 0) << name << ": a rejection without a message";
    }
    return v.IsNotNull();
}

TEST(JsonConformance, AcceptsEveryYesCase) {
    int seen = 0;
    for (const std::string& name : ListDir(DataPath(kCases))) {
        if (name.rfind("y_", 0) != 0)
            continue;
        ++seen;
        EXPECT_TRUE(Accepts(name)) << name;
    }
    EXPECT_GT(seen, 90);
}

TEST(JsonConformance, RejectsEveryNoCase) {
    int seen = 0;
    for (const std::string& name : ListDir(DataPath(kCases))) {
        if (name.rfind("n_", 0) != 0)
            continue;
        ++seen;
        EXPECT_FALSE(Accepts(name)) << name;
    }
    EXPECT_GT(seen, 180);
}

TEST(JsonConformance, ImplementationCasesAsDocumented) {
    std::set<std::string> accepted(std::begin(kAcceptedImplementationCases),
                                   std::end(kAcceptedImplementationCases));
    std::set<std::string> repaired(std::begin(kAcceptedOnceRepaired), std::end(kAcceptedOnceRepaired));
    ImJsonReadOptions repair;
    repair.replaceInvalidUtf8 = 1;
    int seen = 0;
    for (const std::string& name : ListDir(DataPath(kCases))) {
        if (name.rfind("i_", 0) != 0)
            continue;
        ++seen;
        EXPECT_EQ(Accepts(name), accepted.count(name) != 0) << name;
        EXPECT_EQ(Accepts(name, &repair), accepted.count(name) + repaired.count(name) != 0) << name;
    }
    EXPECT_GT(seen, 30);
}

}  // namespace
