// Misuse that keeps its answer but is reported: one line, category "misuse", naming the
// operation. Keys of the wrong kind for a map, text subscripts on strings and scalars.
#include "support/recording_log.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One misuse or correct use, with the report it must leave. run is a plain function pointer, so
// its lambda captures nothing and builds the map or handle it needs, which keeps the cases
// independent. It is called inside the test, so the table itself creates no library objects during
// static initialisation.
struct MisuseCase {
    const char* why;
    // Runs the misuse and answers whether the library's answer is the one it gives today.
    bool (*run)();
    const char* report;  // nullptr: correct use, no report
};

const MisuseCase kCases[] = {
    {"integer map keyed by text stores under 0",
     [] {
         CImObT<IImMap> map(ImObj_CoreLib().NewIMap());
         map->Set(CImObj("seven"), CImObj(7));
         // The text is not converted to a number: the value written under "seven" is found again
         // under key 0.
         return map->Get(CImObj(0)).GetInt() == 7;
     },
     "integer map key: a text key names key 0"},
    {"string map keyed by an integer drops the value",
     [] {
         CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
         map->Set(CImObj(7), CImObj(7));
         return map->GetCount() == 0;
     },
     "string map key: a key that is not text names nothing"},
    {"string map read with a float key",
     [] {
         CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
         // Reading with a wrong key is reported just as writing is, and the answer is null.
         return map->Get(CImObj(1.0f)).IsNull() != 0;
     },
     "string map key: a key that is not text names nothing"},
    {"text subscript on a string reads character 0",
     [] {
         CImObj s("abc");
         // "x" is neither parsed nor searched for; on "abc" the answer is the code of its first
         // character.
         return s["x"].GetInt() == 'a';
     },
     "AttrGet: a text key on a string reads character 0"},
    {"text subscript on a scalar gives the scalar",
     [] {
         CImObj seven(7);
         return seven["x"].GetInt() == 7;
     },
     "AttrGet: a text key on a scalar names element 0"},
    {"a null key on a string map is no misuse",
     [] {
         CImObT<IImMap> map(ImObj_CoreLib().NewSMap());
         map->Set(CImObj(), CImObj(1));
         // Nothing is stored, exactly as with the integer key above. The difference is that a null
         // key leaves no report.
         return map->GetCount() == 0;
     },
     nullptr},
    {"an integer subscript on a string is no misuse",
     [] {
         CImObj s("abc");
         return s[1].GetInt() == 'b';
     },
     nullptr},
    {"an integer key on an integer map is no misuse",
     [] {
         CImObT<IImMap> map(ImObj_CoreLib().NewIMap());
         map->Set(CImObj(3), CImObj(3));
         // Stored under a signed 3 and found with an unsigned 3, so the two integer kinds name the
         // same entry.
         return map->Get(CImObj(3u)).GetInt() == 3;
     },
     nullptr},
};

TEST(Misuse, TheAnswerStaysAndOneLineIsReported) {
    for (const MisuseCase& c : kCases) {
        // Must exist before run is called and be new for each case, so that the reports counted
        // belong to this case alone.
        imtest::ScopedLog log;
        EXPECT_TRUE(c.run()) << c.why;
        auto reports = log->Reports();
        if (!c.report) {
            EXPECT_TRUE(reports.empty()) << c.why;
            continue;
        }
        // Records the failure and moves on instead of ending the test, so the remaining cases
        // still run and reports[0] is not indexed when the list is empty.
        if (reports.size() != 1u) {
            ADD_FAILURE() << c.why << ": " << reports.size() << " reports";
            continue;
        }
        EXPECT_EQ(reports[0].text, c.report) << c.why;
        EXPECT_EQ(reports[0].category, "misuse") << c.why;
        EXPECT_EQ(reports[0].text.find('\n'), std::string::npos) << c.why;
    }
}

}  // namespace
