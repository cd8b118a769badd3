// IMOS_SimplifyPath: properties that hold for every input.
//
// Input: the path, all of it. It is an exactly sized heap copy, not terminated, so a read past
// its length is caught.
// - The result is terminated, no longer than the text (the bytes before the first 0 byte), and
//   equal to the text byte for byte when the text holds no '.'.
// - Otherwise it holds no '/', no 0 byte, no "." component and no ".." after a component other
//   than ".." or a leading drive; every component is trimmed of blanks; a leading separator is
//   kept.
// - Simplifying the result again gives it back, unless it holds an empty component (one of blanks
//   only in the input, which the first pass keeps and the second drops).
// - Simplifying into the holder that holds the path gives the same result.
// - The result equals a plain model of the rules on std::string.
#include "fuzz_support.h"
#include "imos/imos_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Check;

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

std::string Text(const IMSTR<char>& s) {
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.m_len)) : "";
}

std::vector<std::string> Components(const std::string& r, bool lead, bool trail) {
    std::vector<std::string> parts;
    size_t start = lead ? 1 : 0;
    const size_t end = trail && r.size() > start ? r.size() - 1 : r.size();
    if (start >= end)
        return parts;
    for (size_t i = start; i <= end; ++i) {
        if (i == end || r[i] == '\\') {
            parts.push_back(r.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string TrimBlanks(const std::string& c) {
    size_t a = 0, b = c.size();
    while (a < b && IsBlank(c[a]))
        ++a;
    while (b > a && IsBlank(c[b - 1]))
        --b;
    return c.substr(a, b - a);
}

// Split at separators (each one lies on a character boundary: no byte of a valid multi-byte
// sequence is ASCII), drop empty pieces, trim the rest, apply "." and "..", join with '\\'.
std::string Model(const std::string& text) {
    if (text.find('.') == std::string::npos)
        return text;
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsSep(text[i])) {
            if (i > start)
                pieces.push_back(TrimBlanks(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    const bool lead = IsSep(text[0]);
    const bool trail = IsSep(text.back());
    const bool drive = !lead && !pieces.empty() && pieces[0].size() >= 2 && pieces[0][1] == ':';
    std::vector<std::string> kept;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& c = pieces[i];
        if (c == ".")
            continue;
        const bool fixedBefore = drive && kept.size() == 1;  // the drive is always kept[0]
        if (c == ".." && !kept.empty() && kept.back() != ".." && !fixedBefore) {
            kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    std::string r = lead ? "\\" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        r += kept[i];
        if (i + 1 < kept.size() || trail)
            r += '\\';
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const fuzz::Block<char> block(data, size);
    const IMPTR<char> path = block.View();
    const std::string text(block.Data(), block.TextLength());

    IMSTR<char> out;
    IMOS_SimplifyPath(out, path);
    const std::string r = Text(out);
    Check(out.m_data == nullptr || out.m_data[out.m_len] == 0);
    Check(out.m_data == nullptr || out.m_len > 0);
    Check(r.size() <= text.size());
    Check(r == Model(text));

    if (text.find('.') == std::string::npos) {
        Check(r == text);
    } else {
        Check(r.find('/') == std::string::npos);
        Check(r.find('\0') == std::string::npos);
        const bool lead = IsSep(text[0]);
        const bool trail = IsSep(text.back());
        if (lead)
            Check(!r.empty() && r[0] == '\\');
        const std::vector<std::string> parts =
            Components(r, lead, trail && r.size() > (lead ? 1u : 0u));
        const bool drive = !lead && !parts.empty() && parts[0].size() >= 2 && parts[0][1] == ':';
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& c = parts[i];
            Check(c != ".");
            if (!c.empty())
                Check(!IsBlank(c.front()) && !IsBlank(c.back()));
            if (c == ".." && i > 0)
                Check(parts[i - 1] == ".." || (i == 1 && drive));
        }
        if (r.find("\\\\") == std::string::npos) {
            IMSTR<char> again;
            IMOS_SimplifyPath(again, out);
            Check(Text(again) == r);
        }
    }

    IMSTR<char> self;
    self.Assign(path);
    IMOS_SimplifyPath(self, self);
    Check(Text(self) == r);
    return 0;
}
