// The writer: values to JSON text, built in one growing string and handed out at the end.
//
// The walk recurses once per nesting level and keeps one frame per open container (the
// container and the index or key being written), so that a cycle is found by looking for the
// container among the open frames, and an error can name the path it happened at. A value met
// again outside its own frames is written again. Containers deeper than the depth limit (at
// most IMJSON_DEPTH_LIMIT) fail the walk, so the stack stays bounded.
#include "imjson_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace imjson {
namespace {

// What each byte needs inside a JSON string: 0 copied as it is, 1 an escape, 2 the start or
// continuation of a non-ASCII sequence.
struct ByteClasses {
    unsigned char of[256];
    // Byte 0x7F falls in class 0: JSON demands escapes only below 0x20 and for the quote and the
    // backslash.
    ByteClasses() {
        for (int b = 0; b < 256; ++b)
            of[b] = b < 0x20 || b == '"' || b == '\\' ? 1 : b >= 0x80 ? 2 : 0;
    }
};
const ByteClasses kBytes;

const char kHex[] = "0123456789abcdef";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One Writer serves one call: m_out grows as the walk goes on and is taken only once Write has
// returned true. A false result travels straight up through the callers, leaving m_out half
// written and frames still open, so a Writer is not reusable after a failure.
class Writer {
public:
    Writer(const ImJsonWriteOptions& options, ImJsonError* error)
        : m_options(options), m_maxDepth(ClampDepth(options.maxDepth)), m_error(error) {}

    bool Write(const CImObj& value) { return Value(const_cast<CImObj&>(value)); }
    std::string& Text() { return m_out; }

private:
    // One open container: the object, and the element (index) or key being written in it.
    struct Frame {
        IImObj* obj;
        long long index;  // -1 while a key is current
        // Path reads this for error messages, so the key's bytes must stay valid while the value
        // under the key is being written.
        IMPTR<char> key;
    };

    bool Value(CImObj& v);
    bool Object(CImObj& v, IImObj* p);
    bool Sequence(IImObj* p);
    bool List(CImObj& v, IImObj* p);
    bool StringMap(IImObj* p);
    bool IntegerMap(IImObj* p);
    bool HostObject(IImObj* p);
    bool Member(CImObj member, size_t start);
    bool Pairs(IImMap* map, bool decimalKeys);
    bool Unsupported(const char* what);
    bool OutOfMemory();

    bool Enter(IImObj* p);
    void Leave() { m_frames.pop_back(); }
    void Key(IMPTR<char> key);
    void Comma(bool first);
    void Close(bool empty, char bracket);
    void Newline();
    void String(const char* s, size_t n);
    void Escaped(int32_t cp);
    void Double(double d);
    void Float(float f);
    void Buffer(const unsigned char* data, size_t n);
    template <class T>
    void Integer(T v) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot
        // run out of room and its error code is not looked at.
        char buf[24];
        auto done = std::to_chars(buf, buf + sizeof buf, v);
        m_out.append(buf, static_cast<size_t>(done.ptr - buf));
    }

    std::string Path(size_t frames) const;
    bool Fail(const char* what);

    const ImJsonWriteOptions& m_options;
    int m_maxDepth;
    ImJsonError* m_error;
    std::string m_out;
    std::vector<Frame> m_frames;
};

// Joins the index or key of the outermost frames: for x in {"a":[5,{"b":x}]} the three frames give
// $.a[1].b. Passing i instead of the full count gives the place of the container that frame i
// belongs to. Keys go in as they are, without quoting.
std::string Writer::Path(size_t frames) const {
    std::string path = "$";
    for (size_t i = 0; i < frames && i < m_frames.size(); ++i) {
        const Frame& f = m_frames[i];
        if (f.index >= 0) {
            path += '[' + std::to_string(f.index) + ']';
        } else {
            path += '.';
            path.append(f.key.m_data ? f.key.m_data : "", f.key.m_len > 0 ? f.key.m_len : 0);
        }
    }
    return path;
}

bool Writer::Fail(const char* what) {
    // Containers set their frame's index or key before writing an element, so the full path names
    // the value that failed.
    SetError(m_error, nullptr, 0, 0, "%s at %s", what, Path(m_frames.size()).c_str());
    return false;
}

bool Writer::Unsupported(const char* what) {
    // Returning true lets the walk go on with null in the value's place, which is why callers
    // return this method's result directly.
    if (m_options.nullForUnsupported) {
        m_out.append("null");
        return true;
    }
    char text[120];
    std::snprintf(text, sizeof text, "%s has no JSON form", what);
    return Fail(text);
}

// Opens a frame for container p; false (with the error) for a cycle or too deep a nesting.
bool Writer::Enter(IImObj* p) {
    // Only open frames are searched, so a container that appears twice side by side is no cycle.
    // The search is linear but limited by the depth limit.
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (m_frames[i].obj == p) {
            // For a list that holds itself as its first element, i is 0 and the message names $
            // and $[0].
            std::string inner = Path(m_frames.size());
            SetError(m_error, nullptr, 0, 0, "a cycle: the value at %s contains itself at %s",
                     Path(i).c_str(), inner.c_str());
            return false;
        }
    }
    // Tested before the push: with a limit of 1 the outermost container passes at size 0 and one
    // inside it fails at size 1. Scalars open no frame and do not count.
    if (static_cast<int>(m_frames.size()) >= m_maxDepth)
        return Fail(("values nested deeper than " + std::to_string(m_maxDepth) + " levels").c_str());
    m_frames.push_back(Frame{p, 0, IMPTR<char>()});
    return true;
}

void Writer::Newline() {
    if (m_options.indent <= 0)
        return;
    // The open frames set the indentation: indent 2 with two open containers gives four spaces.
    m_out.push_back('\n');
    m_out.append(static_cast<size_t>(m_options.indent) * m_frames.size(), ' ');
}

void Writer::Comma(bool first) {
    if (!first)
        m_out.push_back(',');
    Newline();
}

void Writer::Close(bool empty, char bracket) {
    // The frame goes first, so that the closing bracket is indented like the line its container
    // started on. An empty container gets no line break and comes out as [] or {}.
    Leave();
    if (!empty)
        Newline();
    m_out.push_back(bracket);
}

void Writer::Key(IMPTR<char> key) {
    // The index of -1 makes Path use the key. Both are set before the value is written, so an
    // error inside it names this key.
    m_frames.back().index = -1;
    m_frames.back().key = key;
    String(key.m_data ? key.m_data : "", key.m_len > 0 ? static_cast<size_t>(key.m_len) : 0);
    m_out.push_back(':');
    if (m_options.indent > 0)
        m_out.push_back(' ');
}

bool Writer::Value(CImObj& v) {
    switch (v.GetType()) {
    case IMOBJ_NULL: m_out.append("null"); return true;
    case IMOBJ_INT: Integer(v.GetInt()); return true;
    case IMOBJ_UINT: Integer(v.GetUint()); return true;
    case IMOBJ_FLOAT: {
        float f = v.GetFloat();
        if (!std::isfinite(f))
            return Unsupported("a number that is not finite");
        Float(f);
        return true;
    }
    case IMOBJ_OBJ: {
        // p is a plain pointer; v has to stay alive while it is used.
        IImObj* p = v;
        if (p->_IsNull()) {
            m_out.append("null");
            return true;
        }
        return Object(v, p);
    }
    default: return Unsupported("a parameter");
    }
}

bool Writer::Object(CImObj& v, IImObj* p) {
    // Kinds with an extended type are settled in this switch; only IMOBJEXT_NONE breaks out of it
    // to the interface queries below.
    switch (p->_GetExtType()) {
    case IMOBJEXT_STR: {
        IMPTR<char> text = v.GetStr();
        String(text.m_data ? text.m_data : "", text.m_len > 0 ? static_cast<size_t>(text.m_len) : 0);
        return true;
    }
    case IMOBJEXT_UNICODE: {
        // The converted text stays in scope until String has copied its bytes into the output.
        CImObj text = v.ToStr();
        IMPTR<char> t = text.GetStr();
        String(t.m_data ? t.m_data : "", t.m_len > 0 ? static_cast<size_t>(t.m_len) : 0);
        return true;
    }
    case IMOBJEXT_INT64: Integer(v.GetInt64()); return true;
    case IMOBJEXT_DOUBLE: {
        double d = v.GetDouble();
        if (!std::isfinite(d))
            return Unsupported("a number that is not finite");
        Double(d);
        return true;
    }
    case IMOBJEXT_BOOL: m_out.append(v.GetBool() ? "true" : "false"); return true;
    case IMOBJEXT_NULLVALUE: m_out.append("null"); return true;
    // Buffers become Base64 strings. The reader does not turn them back: it gives a string holding
    // the Base64 text.
    case IMOBJEXT_BUF: {
        CImObT<IImBuf> buf(v);
        int size = buf->GetSize();
        Buffer(buf->GetData(), size > 0 ? static_cast<size_t>(size) : 0);
        return true;
    }
    case IMOBJEXT_SET: return Sequence(p);
    case IMOBJEXT_LIST: return List(v, p);
    case IMOBJEXT_SMAP:
    case IMOBJEXT_DICT: return StringMap(p);
    case IMOBJEXT_IMAP: return IntegerMap(p);
    case IMOBJEXT_REF: return Unsupported("a reference");
    case IMOBJEXT_NONE: break;
    default: return Unsupported("a value of this kind");
    }
    // Function objects are turned away before HostObject gets to look for members.
    if (p->_Query(IImFunc::ClassId()) || p->_Query(IImCoreFunc::ClassId()) ||
        p->_Query(IImParamSet::ClassId()))
        return Unsupported("a function object");
    return HostObject(p);
}

bool Writer::Sequence(IImObj* p) {
    IImSet* set = static_cast<IImSet*>(p->_Query(IImSet::ClassId()));
    if (!set)
        return Unsupported("a value of this kind");
    if (!Enter(p))
        return false;
    m_out.push_back('[');
    // The count is taken once, so the loop does not follow a change of size during the walk.
    int count = set->GetCount();
    for (int i = 0; i < count; ++i) {
        m_frames.back().index = i;
        Comma(i == 0);
        CImObj element = set->GetAt(i);
        if (!Value(element))
            return false;
    }
    Close(count <= 0, ']');
    return true;
}

bool Writer::List(CImObj& v, IImObj* p) {
    if (!Enter(p))
        return false;
    m_out.push_back('[');
    IImFetch& none = ImObj_GetNulFetch();
    CImObT<IImEnum> items(CImObT<IImEnumAble>(v)->NewEnum());
    long long i = 0;
    for (; !items->IsEnd(none); items->Next(none), ++i) {
        m_frames.back().index = i;
        Comma(i == 0);
        CImObj element = items->GetCurrent(none);
        if (!Value(element))
            return false;
    }
    // Without this comparison, a list of five whose enumerator reached nothing would be written as
    // [] and pass for a success.
    if (i != CImObT<IImList>(v)->GetCount())
        return OutOfMemory();  // the enumerator could not be made
    Close(i == 0, ']');
    return true;
}

bool Writer::StringMap(IImObj* p) {
    if (!Enter(p))
        return false;
    // The frame and the brace must both be in place before Pairs runs: it stores keys in the last
    // frame and looks for the brace to recognise the first pair.
    m_out.push_back('{');
    IImMap* map = static_cast<IImMap*>(p->_Query(IImMap::ClassId()));  // borrowed: v holds it
    if (!map || !Pairs(map, false))
        return map ? false : Unsupported("a value of this kind");
    Close(map->GetCount() == 0, '}');
    return true;
}

bool Writer::IntegerMap(IImObj* p) {
    if (!Enter(p))
        return false;
    m_out.push_back('{');
    IImMap* map = static_cast<IImMap*>(p->_Query(IImMap::ClassId()));
    // The keys are written as decimal strings, since JSON has no other kind of key; read back,
    // they are string keys.
    if (!map || !Pairs(map, true))
        return map ? false : Unsupported("a value of this kind");
    Close(map->GetCount() == 0, '}');
    return true;
}

// The key-value pairs of map, after any already written in the open object; every pair the map
// counts must be reached (an iterator that could not be made reaches none).
bool Writer::Pairs(IImMap* map, bool decimalKeys) {
    int written = 0;
    for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next(), ++written) {
        // A written value ends in a quote, a digit, a letter or a closing bracket, so a last
        // character of { means nothing has been written in this object yet. This also holds after
        // the members HostObject writes first.
        Comma(m_out.back() == '{');
        CImObj key = it->GetKey();
        if (decimalKeys) {
            // digits lives until the end of the iteration, so the frame's key can still be read if
            // Value fails below.
            char digits[24];
            auto done = std::to_chars(digits, digits + sizeof digits, key.GetULong());
            Key(IMPTR<char>(digits, static_cast<int>(done.ptr - digits)));
        } else {
            Key(key.GetStr());
        }
        CImObj value = it->GetValue();
        if (!Value(value))
            return false;
    }
    return written == map->GetCount() || OutOfMemory();
}

bool Writer::OutOfMemory() {
    // No path is given here, so no further string has to be built when memory is short.
    SetError(m_error, nullptr, 0, 0, "not enough memory");
    return false;
}

// A host object: its members, then its user attributes, as one object.
bool Writer::HostObject(IImObj* p) {
    CImExtent* object = dynamic_cast<CImExtent*>(p);
    if (!object)
        return Unsupported("a value of this kind");
    if (!Enter(p))
        return false;
    m_out.push_back('{');
    // Members may be skipped without writing anything, so the first one written is recognised by
    // the output still having this size, not by a loop counter.
    size_t start = m_out.size();
    IImFetch& none = ImObj_GetNulFetch();
    CImObT<IImEnum> members(CImObT<IImEnumAble>(object->GetMembersMap())->NewEnum());
    for (; !members->IsEnd(none); members->Next(none))
        if (!Member(members->GetCurrent(none), start))
            return false;
    CImObj attributes;
    attributes.SetPtr(object->UserAttrMap(), 1);
    CImObT<IImMap> map(attributes);
    if (!Pairs(map.GetInterface(), false))
        return false;
    Close(m_out.size() == start, '}');
    return true;
}

// One member descriptor as a key and its field's value; members with no JSON form are left out.
bool Writer::Member(CImObj member, size_t start) {
    CImObT<IImMember> m(member);
    const void* field = m->GetValuePtr();
    int code = m->GetMemberType();
    // This test comes before Comma and Key, so that a skipped member leaves no stray comma or key
    // behind.
    if (!field || code == IMMEMBER_CODE4 || code == IMMEMBER_PTR || code == IMMEMBER_OBJ_HIDDEN ||
        code == IMMEMBER_NONE)
        return true;
    CImObj name = m->GetName();
    Comma(m_out.size() == start);
    Key(name.GetStr());
    switch (code) {
    case IMMEMBER_INT: Integer(*static_cast<const int32_t*>(field)); return true;
    case IMMEMBER_UINT: Integer(*static_cast<const uint32_t*>(field)); return true;
    case IMMEMBER_BYTE: Integer(*static_cast<const unsigned char*>(field)); return true;
    // Read as signed: the byte 0xFF is written as -1 here, but as 255 under IMMEMBER_BYTE.
    case IMMEMBER_CHAR: Integer(static_cast<int>(*static_cast<const signed char*>(field))); return true;
    case IMMEMBER_SHORT: Integer(*static_cast<const int16_t*>(field)); return true;
    case IMMEMBER_USHORT: Integer(*static_cast<const uint16_t*>(field)); return true;
    case IMMEMBER_INT64: Integer(*static_cast<const int64_t*>(field)); return true;
    // Values above the signed 64-bit range are written in full. The reader makes a double of them,
    // or refuses them in strict mode.
    case IMMEMBER_UINT64: Integer(*static_cast<const uint64_t*>(field)); return true;
    case IMMEMBER_FLOAT: {
        // Going through Value applies the check for infinities and NaN to members too.
        CImObj value(*static_cast<const float*>(field));
        return Value(value);
    }
    case IMMEMBER_DOUBLE: {
        CImObj value(*static_cast<const double*>(field));
        return Value(value);
    }
    // Codes not listed above are taken to point at a CImObj, so a new plain-data code needs its
    // own case.
    default: return Value(*const_cast<CImObj*>(static_cast<const CImObj*>(field)));
    }
}

void Writer::Escaped(int32_t cp) {
    char u[12] = {'\\', 'u'};
    auto unit = [&](int32_t v) {
        u[2] = kHex[(v >> 12) & 15], u[3] = kHex[(v >> 8) & 15];
        u[4] = kHex[(v >> 4) & 15], u[5] = kHex[v & 15];
        m_out.append(u, 6);
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

void Writer::String(const char* s, size_t n) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
    m_out.push_back('"');
    // Bytes from run up to i need no change and are copied in one append when something has to be
    // escaped, or at the end. For a"b, the quote at 1 flushes a, writes \" and moves run to 2,
    // leaving b for the last append.
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        unsigned char cls = kBytes.of[b[i]];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
            int taken = 1;
            int32_t cp = DecodeUtf8(b + i, n - i, &taken);
            // A valid sequence simply stays in the run unless the output must be ASCII.
            if (cp >= 0 && !m_options.asciiOnly) {
                i += static_cast<size_t>(taken);
                continue;
            }
            m_out.append(s + run, i - run);
            if (cp >= 0)
                Escaped(cp);
            else if (m_options.asciiOnly)
                Escaped(0xFFFD);
            else
                m_out.append("\xEF\xBF\xBD");
            // An invalid sequence reports one byte taken, so each bad byte gets its own
            // replacement character.
            i += static_cast<size_t>(taken);
            run = i;
            continue;
        }
        m_out.append(s + run, i - run);
        switch (b[i]) {
        case '"': m_out.append("\\\""); break;
        case '\\': m_out.append("\\\\"); break;
        case '\b': m_out.append("\\b"); break;
        case '\f': m_out.append("\\f"); break;
        case '\n': m_out.append("\\n"); break;
        case '\r': m_out.append("\\r"); break;
        case '\t': m_out.append("\\t"); break;
        default: Escaped(b[i]); break;
        }
        run = ++i;
    }
    m_out.append(s + run, n - run);
    m_out.push_back('"');
}

// An integral text ("3", "-0") gets ".0", so that it reads back as a floating-point value.
void Writer::Double(double d) {
    char text[IMOBJ_DOUBLE_TEXT_MAX];
    // d must be finite, which Value has checked: JSON has no form for infinities or NaN.
    int len = ImObj_DoubleText(d, text, sizeof text);
    m_out.append(text, static_cast<size_t>(len));
    // A text with an exponent is left alone, because the reader already takes it as floating
    // point.
    if (!std::memchr(text, '.', static_cast<size_t>(len)) &&
        !std::memchr(text, 'e', static_cast<size_t>(len)))
        m_out.append(".0");
}

void Writer::Float(float f) {
    char text[IMOBJ_DOUBLE_TEXT_MAX];
    // The float overload gives the shortest digits that identify the float: 0.1f is written as
    // 0.1, where converting to double first would give 0.10000000149011612.
    auto done = std::to_chars(text, text + sizeof text, f);
    size_t len = static_cast<size_t>(done.ptr - text);
    m_out.append(text, len);
    if (!std::memchr(text, '.', len) && !std::memchr(text, 'e', len))
        m_out.append(".0");
}

void Writer::Buffer(const unsigned char* data, size_t n) {
    m_out.push_back('"');
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits, cut into four groups of six: 4D 61 6E gives the indexes 19,
        // 22, 5 and 46, written TWFu.
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63],
                     kBase64[v & 63]};
        m_out.append(q, 4);
    }
    if (i < n) {
        // One or two bytes are left. Missing bytes count as zero bits and their characters become
        // =, so 4D alone gives TQ==.
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(data[i + 1]) << 8;
        char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63],
                     i + 1 < n ? kBase64[(v >> 6) & 63] : '=', '='};
        m_out.append(q, 4);
    }
    m_out.push_back('"');
}

}  // namespace

bool WriteText(const CImObj& value, const ImJsonWriteOptions* options, ImJsonError* error,
               std::string& text) {
    static const ImJsonWriteOptions defaults;
    ClearError(error);
    try {
        Writer writer(options ? *options : defaults, error);
        if (!writer.Write(value))
            return false;
        // Taken only on success, so a failed call leaves the caller's text as it was.
        text.swap(writer.Text());
        return true;
    } catch (...) {  // the text could not grow
        SetError(error, nullptr, 0, 0, "not enough memory");
        return false;
    }
}

}  // namespace imjson

CImObj ImJson_WriteStr(CImObj value, const ImJsonWriteOptions* options, ImJsonError* error) {
    std::string text;
    if (!imjson::WriteText(value, options, error, text))
        return CImObj();
    // String lengths are int in this API, so a longer text has to be refused before the
    // conversion.
    if (text.size() > INT32_MAX) {
        imjson::SetError(error, nullptr, 0, 0, "the text is too long for a string");
        return CImObj();
    }
    CImObj result(text);
    if (result.IsNull())
        imjson::SetError(error, nullptr, 0, 0, "not enough memory");
    return result;
}

long long ImJson_Write(CImObj value, char* out, size_t size, const ImJsonWriteOptions* options,
                       ImJsonError* error) {
    std::string text;
    if (!imjson::WriteText(value, options, error, text))
        return -1;
    // The strict comparison leaves room for the final zero: "null" needs a size of 5. When the
    // room is too small nothing is copied, but the length is still returned, so a caller can ask
    // with a null out, allocate that length plus one and call again.
    if (out && text.size() < size) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = 0;
    }
    return static_cast<long long>(text.size());
}

int ImJson_WriteTo(CImObj value, CImObj writer, const ImJsonWriteOptions* options,
                   ImJsonError* error) {
    CImObT<IImDataWrite> sink(writer);
    if (sink.IsNull()) {
        imjson::SetError(error, nullptr, 0, 0, "no data writer");
        return 0;
    }
    std::string text;
    // The whole text is built before the first byte goes out, so a value that cannot be written
    // sends nothing to the sink.
    if (!imjson::WriteText(value, options, error, text))
        return 0;
    size_t done = 0;
    while (done < text.size()) {
        size_t chunk = text.size() - done;
        // Write takes an int count, so a larger text goes out in pieces of at most 1 << 30 bytes.
        int count = chunk > (1u << 30) ? (1 << 30) : static_cast<int>(chunk);
        // A short count is treated as failure and not retried; pieces accepted earlier stay
        // written.
        if (sink->Write(text.data() + done, count) != count) {
            imjson::SetError(error, nullptr, 0, 0, "the writer refused bytes");
            return 0;
        }
        done += static_cast<size_t>(count);
    }
    return 1;
}
