// Helpers of the JSON suites: the test data's place, whole-file reads, and reading or writing
// with the failure message attached.
#pragma once

#include "imobj_json/imjson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imjsontest {

// A file under the JSON test data (corpus/..., JSONTestSuite/...).
std::string DataPath(const std::string& relative);
// The bytes of a file; fails the test when it cannot be read.
std::string ReadBytes(const std::string& path);
// The names of the files in a directory, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// The text of v as the writer gives it; "" with a test failure on error.
std::string Write(const CImObj& v, const ImJsonWriteOptions* options = nullptr);
// The value of text; a test failure on error.
CImObj Read(const std::string& text, const ImJsonReadOptions* options = nullptr);

}  // namespace imjsontest
