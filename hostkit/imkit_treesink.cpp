// The kit's tree print sink.
#include "imobj_hostkit/treesink.h"

#include "imobj_hostkit/escape.h"

#include <algorithm>
#include <cstring>

namespace {

// Restores the list of open objects when a value's printing ends, however it ends.
class OpenGuard {
public:
    // Guards nest with the calls that print held objects, so the entry popped is the one this
    // guard pushed.
    OpenGuard(std::vector<uintptr_t>& open, uintptr_t id) : m_open(open) { m_open.push_back(id); }
    ~OpenGuard() { m_open.pop_back(); }
    OpenGuard(const OpenGuard&) = delete;
    OpenGuard& operator=(const OpenGuard&) = delete;

private:
    std::vector<uintptr_t>& m_open;
};

}  // namespace

void CImKitTreeSink::Append(const char* data, size_t length) {
    if (data && length > 0)
        m_text.append(data, length);
}

void CImKitTreeSink::Indent(int depth) {
    if (depth > 0)
        m_text.append(2 * static_cast<size_t>(depth), ' ');
}

// Adds nothing to empty text or after a line end, so repeated calls leave no blank lines.
void CImKitTreeSink::EndLine() {
    if (!m_text.empty() && m_text.back() != '\n')
        m_text += '\n';
}

// Text ends at its first 0 byte: the shared empty string's view holds one.
void CImKitTreeSink::PrintText(IMPTR<char> text) {
    if (!text.m_data || text.m_len <= 0)
        return;
    const void* zero = std::memchr(text.m_data, 0, static_cast<size_t>(text.m_len));
    Append(text.m_data, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text.m_data)
                             : static_cast<size_t>(text.m_len));
}

void CImKitTreeSink::PrintIndent(int depth) {
    EndLine();
    Indent(depth);
}

// A suffix or prefix tells the kinds apart: unsigned 5 reads "5u", float 1.5 reads "1.5f", and a
// param is hex after "param 0x".
void CImKitTreeSink::PrintScalar(CImObj& value) {
    char text[64];
    switch (value.GetType()) {
    case IMOBJ_INT: std::snprintf(text, sizeof text, "%d", value.GetInt()); break;
    case IMOBJ_UINT: std::snprintf(text, sizeof text, "%uu", value.GetUint()); break;
    case IMOBJ_FLOAT:
        std::snprintf(text, sizeof text, "%gf", static_cast<double>(value.GetFloat()));
        break;
    case IMOBJ_PARAM:
        std::snprintf(text, sizeof text, "param 0x%llx",
                      static_cast<unsigned long long>(value.GetParam()));
        break;
    default: std::snprintf(text, sizeof text, "null"); break;
    }
    m_text += text;
}

// Returns false with the text untouched when the value is none of these kinds, so PrintObj can go
// on to its other cases.
bool CImKitTreeSink::PrintNumberKind(CImObj& value) {
    switch (value.GetExtType()) {
    case IMOBJEXT_DOUBLE: {
        char text[IMOBJ_DOUBLE_TEXT_MAX];
        const int n = ImObj_DoubleText(value.GetDouble(), text, sizeof text);
        m_text.append(text, static_cast<size_t>(n));
        // A double whose text is only sign and digits would look like an integer, so 3 becomes
        // "3.0"; "0.5" and "1e+20" stay as they are.
        if (std::strspn(text, "-0123456789") == static_cast<size_t>(n))
            m_text += ".0";
        return true;
    }
    case IMOBJEXT_BOOL: m_text += value.GetBool() ? "true" : "false"; return true;
    case IMOBJEXT_NULLVALUE: m_text += "<null>"; return true;
    default: return false;
    }
}

void CImKitTreeSink::PrintHeld(CImObj& value, CImObjPrintArg& arg) {
    IImObj* object = value;
    const uintptr_t id = value.GetObjId();
    char address[32];
    std::snprintf(address, sizeof address, "(0x%llx)", static_cast<unsigned long long>(id));
    // An id still in m_open means the object is being printed further up, so going on would never
    // end. An object merely shared by two holders is closed again after the first and is printed
    // in full both times.
    if (std::find(m_open.begin(), m_open.end(), id) != m_open.end()) {
        m_text += "<back-reference ";
        m_text += value.GetExtentClassName();
        m_text += address;
        m_text += '>';
        return;
    }
    if (value.IsStrType()) {
        IMPTR<char> s = ImKit_StrView(value);
        m_text += '"';
        ImKit_AppendEscaped(m_text, s.m_data, static_cast<size_t>(s.m_len), true);
        m_text += '"';
        return;
    }
    OpenGuard open(m_open, id);
    const size_t before = m_text.size();
    // The object prints into this same sink, and through PrintObj it can come back here for what
    // it holds.
    CImObj self = _ThisObj();
    object->_Print(self, arg);
    if (m_text.size() == before) {  // an object that prints nothing still gets its line
        m_text += '<';
        m_text += value.GetExtentClassName();
        m_text += address;
        m_text += '>';
    }
}

// Puts one value on its own line, indented two spaces per depth. Scalars and number kinds are
// tested before the depth limit, so they show their value even below it; other objects there
// become "...". The root is exempt because m_open is still empty.
void CImKitTreeSink::PrintObj(CImObj value, CImObjPrintArg& arg) {
    EndLine();
    Indent(arg.depth);
    if (arg.name) {
        ImKit_AppendEscaped(m_text, arg.name, std::char_traits<char>::length(arg.name), false);
        m_text += ": ";
    }
    if (value.GetType() != IMOBJ_OBJ || value.IsNull())
        PrintScalar(value);
    else if (PrintNumberKind(value))
        return EndLine();
    else if (arg.depth > m_maxDepth && !m_open.empty())
        m_text += "...";
    else
        PrintHeld(value, arg);
    EndLine();
}

// The pointer stored in sink is borrowed: it is valid only while a handle to the object lives.
// When memory runs out it is null and so is the handle.
CImObj ImKit_NewTreeSink(CImKitTreeSink** sink) {
    auto* p = new (std::nothrow) CImObTReleaser<CImKitTreeSink>();
    if (sink)
        *sink = p;
    return CImObj::Adopt(p);
}

std::string ImKit_TreeText(CImObj value, int maxDepth) {
    CImKitTreeSink* sink = nullptr;
    // This handle keeps the sink alive until the text has been copied into the result.
    CImObj handle = ImKit_NewTreeSink(&sink);
    if (!sink)
        return std::string();
    sink->SetMaxDepth(maxDepth);
    CImObjPrintArg arg;
    sink->PrintObj(value, arg);
    return sink->Text();
}

void ImKit_PrintTree(CImObj value, FILE* out, int maxDepth) {
    std::string text = ImKit_TreeText(value, maxDepth);
    // Written by length, so a 0 byte in the text would not cut it short.
    std::fwrite(text.data(), 1, text.size(), out ? out : stdout);
}
