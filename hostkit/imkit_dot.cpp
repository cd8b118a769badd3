// The object graph as Graphviz DOT: a breadth-first walk over ImObj_VisitHeld that numbers each
// object once, then one line per node and per holding.
#include "imobj_hostkit/dot.h"

#include "imobj_hostkit/escape.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Characters of a string's text shown in its node.
constexpr size_t kShownChars = 32;
// The marker node's name, for edges to objects past the node limit.
constexpr const char* kMoreNode = "more";

// The length of the valid UTF-8 sequence at text[0] (of at most left bytes), or 0 when it is
// not one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceLength(const unsigned char* text, size_t left) {
    const unsigned char lead = text[0];
    size_t length;
    unsigned minimum;
    unsigned code;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, minimum = 0x80, code = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, minimum = 0x800, code = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, minimum = 0x10000, code = lead & 0x07u;
    else
        return 0;
    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (text[i] & 0x3fu);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code < minimum || surrogate || code > 0x10ffff ? 0 : length;
}

// Appends length bytes of text escaped for a DOT string (see the header), at most maxChars
// characters of it, with "..." when it was cut.
void AppendDotText(std::string& out, const char* text, size_t length, size_t maxChars) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t chars = 0;
    for (size_t at = 0; at < length; ++chars) {
        if (chars == maxChars) {
            out += "...";
            return;
        }
        const unsigned char c = bytes[at];
        const size_t sequence = Utf8SequenceLength(bytes + at, length - at);
        if (sequence == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD for a byte that starts no valid sequence
            ++at;
        } else if (sequence > 1) {
            out.append(text + at, sequence);
            at += sequence;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
            ++at;
        }
    }
}

void AppendDotText(std::string& out, const char* text, size_t maxChars = SIZE_MAX) {
    AppendDotText(out, text, std::strlen(text), maxChars);
}

// The text of a string value's characters.
std::string StrText(CImObj& value) {
    IMPTR<char> view = ImKit_StrView(value);
    return view.m_data ? std::string(view.m_data, static_cast<size_t>(view.m_len)) : std::string();
}

// The wide text of a Unicode value as UTF-8 (the platform's wide encoding: UTF-16 on Windows,
// UTF-32 elsewhere), up to its first 0 unit.
std::string WideText(CImObj& value) {
    const IMPTR<wchar_t>* wide = CImObT<IImUnicode>(value)->GetText();
    if (!wide || !wide->m_data || wide->m_len <= 0)
        return std::string();
    int units = 0;
    while (units < wide->m_len && wide->m_data[units] != 0)
        ++units;
    IMSTR<char> utf8;
    IMOS_WToUtf8(utf8, IMPTR<wchar_t>(wide->m_data, units));
    return utf8.m_data ? std::string(utf8.m_data, static_cast<size_t>(utf8.m_len)) : std::string();
}

// The text of a value's ToStr (a number's digits); "" when it has none.
std::string TextOf(CImObj value) {
    CImObj text = value.ToStr();
    return StrText(text);
}

// The number of elements or entries of a container; -1 for other kinds.
int CountOf(CImObj& value) {
    switch (value.GetExtType()) {
    case IMOBJEXT_LIST: return CImObT<IImList>(value)->GetCount();
    case IMOBJEXT_SET: return CImObT<IImSet>(value)->GetCount();
    case IMOBJEXT_IMAP:
    case IMOBJEXT_SMAP:
    case IMOBJEXT_DICT: return CImObT<IImMap>(value)->GetCount();
    default: return -1;
    }
}

// The kind word of a node: the library's kinds by name, a host object by its class name.
std::string KindOf(CImObj& value) {
    switch (value.GetExtType()) {
    case IMOBJEXT_LIST: return "list";
    case IMOBJEXT_BUF: return "buf";
    case IMOBJEXT_SET: return TextOf(CImObT<_CImSet0>(value)->GetKindName());
    case IMOBJEXT_STR: return "str";
    case IMOBJEXT_UNICODE: return "unicode";
    case IMOBJEXT_IMAP: return "imap";
    case IMOBJEXT_SMAP: return "smap";
    case IMOBJEXT_INT64: return "int64";
    case IMOBJEXT_REF: return "ref";
    case IMOBJEXT_DOUBLE: return "double";
    case IMOBJEXT_BOOL: return "bool";
    case IMOBJEXT_NULLVALUE: return "null";
    case IMOBJEXT_DICT: return "dict";
    default: return value.GetExtentClassName();
    }
}

// The label of a node: its kind, then its short content on a second line when it has one.
std::string NodeLabel(CImObj& value) {
    std::string label;
    AppendDotText(label, KindOf(value).c_str());
    const IMOBJEXT kind = value.GetExtType();
    if (kind == IMOBJEXT_STR || kind == IMOBJEXT_UNICODE) {
        const std::string text = kind == IMOBJEXT_STR ? StrText(value) : WideText(value);
        label += "\\n\\\"";
        AppendDotText(label, text.data(), text.size(), kShownChars);
        label += "\\\"";
    } else if (kind == IMOBJEXT_INT64 || kind == IMOBJEXT_DOUBLE || kind == IMOBJEXT_BOOL) {
        label += "\\n";
        AppendDotText(label, TextOf(value).c_str(), kShownChars);
    } else if (int count = CountOf(value); count >= 0) {
        label += "\\ncount = " + std::to_string(count);
    }
    return label;
}

// The label of a scalar or null root.
std::string ValueLabel(CImObj& value) {
    if (value.GetType() == IMOBJ_NULL)
        return "null";
    std::string label;
    AppendDotText(label, TextOf(value).c_str(), kShownChars);
    return label;
}

// One holding as the writer keeps it: the held object (a handle keeps it for the drawing), the
// edge's label and whether it is a weak reference's.
struct Edge {
    CImObj target;
    std::string label;
    bool weak;
};

// The edges of one object, gathered by the visitor.
struct EdgeGather {
    std::vector<Edge> edges;
    IMOBJEXT sourceKind;
    IImObj* skippedKey = nullptr;  // the key string of the entry being visited, left out
};

std::string EdgeLabel(const ImObjHeld& held, IMOBJEXT sourceKind) {
    std::string label;
    if (held.how == ImObjHeld_Weak)
        return "weak";
    if (held.key) {
        CImObj key(*held.key);
        const std::string text = key.IsStrType() ? StrText(key) : TextOf(key);
        AppendDotText(label, text.data(), text.size(), kShownChars);
        return label;
    }
    if (held.index >= 0)
        return "[" + std::to_string(held.index) + "]";
    return sourceKind == IMOBJEXT_SET ? "views" : "attributes";
}

// A map entry reports its key string first, then its value under that key: the key is left
// out (it labels the edge), but a value that is the key's own string is drawn.
int GatherEdge(const ImObjHeld& held, void* context) {
    auto& gather = *static_cast<EdgeGather*>(context);
    IImObj* keyObject = held.key ? held.key->GetSafeObj() : nullptr;
    if (keyObject == held.object && gather.skippedKey != keyObject) {
        gather.skippedKey = keyObject;
        return 0;
    }
    gather.skippedKey = nullptr;
    CImObj target;
    target.SetPtr(held.object, 1);
    gather.edges.push_back({target, EdgeLabel(held, gather.sourceKind), held.how == ImObjHeld_Weak});
    return 0;
}

// The walk: node numbers by object id, the objects still to open, and the text so far.
class DotWriter {
public:
    explicit DotWriter(int maxNodes) : m_maxNodes(maxNodes < 1 ? 1 : maxNodes) {}

    std::string Draw(CImObj& root) {
        m_text = "digraph imobj {\n  node [shape=box, fontname=\"monospace\"];\n";
        if (root.GetType() != IMOBJ_OBJ)
            m_text += "  n0 [label=\"" + ValueLabel(root) + "\"];\n";
        else
            DrawFrom(root);
        m_text += "}\n";
        return m_text;
    }

private:
    void DrawFrom(CImObj& root) {
        NodeName(root);
        for (size_t next = 0; next < m_open.size(); ++next) {
            CImObj object = m_open[next];
            DrawEdges(object, "n" + std::to_string(next));
        }
        if (m_elided)
            m_text += std::string("  ") + kMoreNode +
                      " [label=\"... more objects not drawn\", shape=plaintext];\n";
    }

    // The node of object: drawn on first sight while the limit allows, the marker past it.
    std::string NodeName(CImObj& object) {
        const uintptr_t id = object.GetObjId();
        auto known = m_numbers.find(id);
        if (known != m_numbers.end())
            return "n" + std::to_string(known->second);
        if (m_open.size() >= static_cast<size_t>(m_maxNodes)) {
            m_elided = true;
            return kMoreNode;
        }
        const size_t number = m_open.size();
        m_numbers.emplace(id, number);
        m_open.push_back(object);
        const std::string name = "n" + std::to_string(number);
        m_text += "  " + name + " [label=\"" + NodeLabel(object) + "\"];\n";
        return name;
    }

    void DrawEdges(CImObj& object, const std::string& from) {
        EdgeGather gather{{}, object.GetExtType()};
        ImObj_VisitHeld(object.GetSafeObj(), GatherEdge, &gather);
        for (Edge& edge : gather.edges) {
            const std::string to = NodeName(edge.target);
            m_text += "  " + from + " -> " + to + " [label=\"" + edge.label + "\"";
            m_text += edge.weak ? ", style=dashed];\n" : "];\n";
        }
    }

    const int m_maxNodes;
    std::unordered_map<uintptr_t, size_t> m_numbers;
    std::vector<CImObj> m_open;  // the drawn objects, by number; each opened once, in order
    bool m_elided = false;
    std::string m_text;
};

// Opens path for writing as the platform spells it: UTF-16 on Windows, '/' for '\' on POSIX.
std::FILE* OpenForWriting(const char* path) {
    IMPTR<char> text(const_cast<char*>(path), static_cast<int>(std::strlen(path)));
#if defined(_WIN32)
    IMSTR<wchar_t> wide;
    IMOS_Utf8ToW(wide, text);
    return wide.m_data ? _wfopen(wide.m_data, L"wb") : nullptr;
#else
    IMSTR<char> native;
    IMOS_ReplaceBackSlash(text, native);
    return native.m_data ? std::fopen(native.m_data, "wb") : nullptr;
#endif
}

}  // namespace

std::string ImKit_DotText(CImObj root, int maxNodes) {
    try {
        return DotWriter(maxNodes).Draw(root);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

int ImKit_WriteDot(CImObj root, const char* file, int maxNodes) {
    if (!file || !*file)
        return 0;
    const std::string text = ImKit_DotText(root, maxNodes);
    if (text.empty())
        return 0;
    std::FILE* out = OpenForWriting(file);
    if (!out)
        return 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written ? 1 : 0;
}
