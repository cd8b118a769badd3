/*
 * Gives the JSON tests their data files and turns text into values and back. Problems are recorded
 * with EXPECT checks, which do not stop the test, so each helper still returns a result and the
 * caller continues.
 */
#include "json_support.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace imjsontest {

std::string DataPath(const std::string& relative) { return std::string(IMJSON_TEST_DATA) + "/" + relative; }

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened leaves names empty and fails the same check as an empty
    // one.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(d);
    }
    EXPECT_FALSE(names.empty()) << "no files in " << dir;
    std::sort(names.begin(), names.end());
    return names;
}

std::string Write(const CImObj& v, const ImJsonWriteOptions* options) {
    ImJsonError error;
    CImObj text = ImJson_WriteStr(v, options, &error);
    EXPECT_TRUE(text.IsNotNull()) << error.message;
    IMPTR<char> t = text.GetStr();
    return std::string(t.m_data ? t.m_data : "", t.m_len > 0 ? static_cast<size_t>(t.m_len) : 0);
}

CImObj Read(const std::string& text, const ImJsonReadOptions* options) {
    ImJsonError error;
    // The length is passed along, so bytes after a 0 byte in text still reach the reader.
    CImObj v = ImJson_Read(text.data(), text.size(), options, &error);
    EXPECT_TRUE(v.IsNotNull()) << error.message << " at " << error.offset << " in "
                               << text.substr(0, 200);
    return v;
}

}  // namespace imjsontest
