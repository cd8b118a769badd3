// The file forms of the reader and the writer: the whole file in memory, then the text calls.
#include "imjson_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace imjson {
namespace {

bool ReadWholeFile(const char* path, std::string& text, ImJsonError* error) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        SetError(error, "", 0, 0, "cannot open %s: %s", path ? path : "(null)",
                 std::strerror(path ? errno : EINVAL));
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    bool ok = true;
    try {
        // An append that throws is caught here so that the file is still closed.
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
    } catch (...) {
        ok = false;
    }
    // fread returns 0 both at the end and on failure; ferror tells the two apart.
    ok = ok && !std::ferror(file);
    std::fclose(file);
    if (!ok)
        SetError(error, "", 0, 0, "cannot read %s", path);
    return ok;
}

}  // namespace
}  // namespace imjson

CImObj ImJson_ReadFile(const char* path, const ImJsonReadOptions* options, ImJsonError* error) {
    std::string text;
    if (!imjson::ReadWholeFile(path, text, error))
        return CImObj();
    return ImJson_Read(text.data(), text.size(), options, error);
}

int ImJson_WriteFile(CImObj value, const char* path, const ImJsonWriteOptions* options,
                     ImJsonError* error) {
    std::string text;
    // The text is complete before the file is opened, because "wb" empties an existing file: a
    // value that cannot be written leaves the old contents alone.
    if (!imjson::WriteText(value, options, error, text))
        return 0;
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) {
        imjson::SetError(error, nullptr, 0, 0, "cannot open %s: %s", path ? path : "(null)",
                         std::strerror(path ? errno : EINVAL));
        return 0;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands before && so that it runs even after a short fwrite; buffered bytes may fail
    // to reach the file only at this point.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        imjson::SetError(error, nullptr, 0, 0, "cannot write %s", path);
    return ok ? 1 : 0;
}
