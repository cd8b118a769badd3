// The reader: JSON text to values through simdjson's On-Demand API, used with error codes only.
//
// The text is copied into a padded buffer inside a pair of brackets, so that the document is
// always the single element of an outer array: a scalar document needs no special path, and a
// second value after the first ("1 2", "1,2") is found as a second element or a syntax error.
// Offsets reported to the caller subtract the opening bracket. The walk recurses once per
// nesting level and stops at the depth limit (at most IMJSON_DEPTH_LIMIT), so the stack stays
// bounded whatever the text holds.
//
// Numbers are taken from their raw token, which is checked against JSON's number grammar here
// (On-Demand does not look at values it is not asked to parse) and converted with from_chars,
// which rounds correctly.
#include "imjson_internal.h"

#include <simdjson.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondemand = simdjson::ondemand;

namespace imjson {
namespace {

// A short message for each simdjson error the reader can meet.
const char* SyntaxMessage(simdjson::error_code code) {
    switch (code) {
    case simdjson::UNCLOSED_STRING: return "a string is not closed";
    case simdjson::STRING_ERROR: return "invalid escape or character in a string";
    case simdjson::T_ATOM_ERROR: return "invalid literal (expected true)";
    case simdjson::F_ATOM_ERROR: return "invalid literal (expected false)";
    case simdjson::N_ATOM_ERROR: return "invalid literal (expected null)";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::DEPTH_ERROR: return "nesting too deep";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "the text ends inside an array or object";
    case simdjson::EMPTY: return "no value";
    case simdjson::MEMALLOC: return "not enough memory";
    case simdjson::CAPACITY: return "the text is larger than 4 GB";
    default: return "syntax error";
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the number at the start of s under JSON's grammar, or 0 when s does not start
// with one. *integer tells whether it has neither fraction nor exponent.
size_t NumberLength(std::string_view s, bool* integer) {
    size_t i = 0, n = s.size();
    *integer = true;
    if (i < n && s[i] == '-')
        ++i;
    if (i >= n || !IsDigit(s[i]))
        return 0;
    if (s[i] == '0')
        ++i;
    else
        while (i < n && IsDigit(s[i]))
            ++i;
    if (i < n && s[i] == '.') {
        *integer = false;
        if (++i >= n || !IsDigit(s[i]))
            return 0;
        while (i < n && IsDigit(s[i]))
            ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        *integer = false;
        if (++i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= n || !IsDigit(s[i]))
            return 0;
        while (i < n && IsDigit(s[i]))
            ++i;
    }
    return i;
}

// The power of ten of the first significant digit of a valid JSON number that is not 0, with
// the exponent saturated far beyond a double's range: above 0 for the numbers a double cannot
// hold because they are too large, below 0 for those too small.
long long DecimalMagnitude(std::string_view s) {
    size_t i = s[0] == '-' ? 1 : 0;
    const size_t intStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    long long first = static_cast<long long>(i - intStart) - 1;  // a leading digit other than 0
    if (s[intStart] == '0') {  // "0.000d...": the first digit after the zeros
        size_t zeros = 0;
        while (i + 1 + zeros < s.size() && s[i + 1 + zeros] == '0')
            ++zeros;
        first = -static_cast<long long>(zeros) - 1;
    }
    while (i < s.size() && s[i] != 'e' && s[i] != 'E')
        ++i;
    long long exponent = 0;
    if (i < s.size()) {
        const bool negative = s[++i] == '-';
        if (s[i] == '-' || s[i] == '+')
            ++i;
        for (; i < s.size(); ++i)
            if (exponent < 1000000000)
                exponent = exponent * 10 + (s[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    return first + exponent;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The integer kinds by range: 32-bit signed, 32-bit unsigned, then the 64-bit object.
CImObj IntegerValue(long long v) {
    if (v >= INT32_MIN && v <= INT32_MAX)
        return CImObj(static_cast<int>(v));
    if (v > 0 && v <= static_cast<long long>(UINT32_MAX))
        return CImObj(static_cast<unsigned>(v));
    return ImObj_CoreLib().NewInt64(static_cast<unsigned long long>(v));  // null when refused
}

// One parser per thread, reused: its buffers grow to the largest text read on the thread.
struct ThreadParser {
    ondemand::parser parser;
    std::string padded;  // '[' + text + ']' + padding
};

ThreadParser& ParserOfThread() {
    thread_local ThreadParser state;
    return state;
}

class Reader {
public:
    Reader(const ImJsonReadOptions& options, const char* text, size_t len, const char* base,
           ImJsonError* error)
        : m_options(options), m_maxDepth(ClampDepth(options.maxDepth)), m_text(text),
          m_len(len), m_base(base), m_error(error) {}

    CImObj ReadDocument(ondemand::document& doc);

private:
    bool Value(ondemand::value v, int depth, CImObj& out);
    bool Array(ondemand::value v, const char* where, int depth, CImObj& out);
    bool Object(ondemand::value v, const char* where, int depth, CImObj& out);
    bool String(ondemand::value v, const char* where, CImObj& out);
    bool Number(std::string_view raw, CImObj& out);
    bool Literal(ondemand::value v, ondemand::json_type type, const char* where, CImObj& out);
    bool StoreField(CImObT<IImMap>& map, std::string_view key, const char* where, CImObj value);

    // The caller's offset of a place in the padded buffer.
    size_t OffsetOf(const char* where) const {
        size_t inner = where && where > m_base ? static_cast<size_t>(where - m_base) - 1 : 0;
        return inner < m_len ? inner : m_len;
    }
    // Where the document's iterator stands, for errors simdjson reports.
    const char* Current() {
        const char* at = nullptr;
        if (m_doc && m_doc->current_location().get(at) == simdjson::SUCCESS)
            return at;
        return m_base + 1 + m_len;
    }
    // Records the first error (later ones follow from it); false.
    bool Fail(const char* where, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        if (m_error && m_error->message[0] == 0) {
            char message[sizeof m_error->message];
            va_list args;
            va_start(args, format);
            std::vsnprintf(message, sizeof message, format, args);
            va_end(args);
            SetError(m_error, m_text, m_len, OffsetOf(where), "%s", message);
        }
        m_failed = true;
        return false;
    }
    bool Fail(const char* where, simdjson::error_code code) {
        return Fail(where, "%s", SyntaxMessage(code));
    }

    const ImJsonReadOptions& m_options;
    int m_maxDepth;
    const char* m_text;  // the caller's text, for lines and columns
    size_t m_len;
    const char* m_base;  // the padded copy: '[' then the text
    ImJsonError* m_error;
    ondemand::document* m_doc = nullptr;
    bool m_failed = false;
    std::vector<CImObj> m_stack;  // elements of the arrays being read, innermost last
};

CImObj Reader::ReadDocument(ondemand::document& doc) {
    m_doc = &doc;
    const char* end = m_base + 1 + m_len;  // the closing outer bracket
    ondemand::array outer;
    if (auto code = doc.get_array().get(outer))
        return Fail(Current(), code), CImObj();
    ondemand::array_iterator first;
    if (auto code = outer.begin().get(first))
        return Fail(Current(), code), CImObj();
    if (first == outer.end())
        return Fail(end, "no value"), CImObj();
    ondemand::value v;
    if (auto code = (*first).get(v))
        return Fail(Current(), code), CImObj();
    std::string_view raw = v.raw_json_token();
    CImObj result;
    if (!Value(v, 1, result))
        return CImObj();
    // The next token must be the closing outer bracket. A number is not consumed (its raw token
    // runs up to the next token); every other value leaves the iterator on the next token.
    const char* next = raw.data() + raw.size();
    const bool number = !raw.empty() && (raw[0] == '-' || IsDigit(raw[0]));
    if (!number && doc.current_location().get(next))  // the outer bracket closed the value
        return Fail(end, "the text ends inside an array or object"), CImObj();
    if (next != end)
        return Fail(next, "content after the document"), CImObj();
    return result;
}

bool Reader::Value(ondemand::value v, int depth, CImObj& out) {
    std::string_view raw = v.raw_json_token();
    const char* where = raw.data();
    ondemand::json_type type;
    if (v.type().get(type))
        return Fail(where, "unexpected character");
    switch (type) {
    case ondemand::json_type::array: return Array(v, where, depth, out);
    case ondemand::json_type::object: return Object(v, where, depth, out);
    case ondemand::json_type::string: return String(v, where, out);
    case ondemand::json_type::number:
        return Number(raw, out) || Fail(where, "invalid number");
    default: return Literal(v, type, where, out);
    }
}

bool Reader::Literal(ondemand::value v, ondemand::json_type type, const char* where,
                     CImObj& out) {
    if (type == ondemand::json_type::boolean) {
        bool b = false;
        if (v.get_bool().get(b))
            return Fail(where, *where == 't' ? "invalid literal (expected true)"
                                             : "invalid literal (expected false)");
        out = ImObj_Bool(b);
        return true;
    }
    bool isNull = false;
    if (v.is_null().get(isNull) || !isNull)
        return Fail(where, "invalid literal (expected null)");
    out = ImObj_Null();
    return true;
}

bool Reader::Number(std::string_view raw, CImObj& out) {
    bool integer = true;
    size_t len = NumberLength(raw, &integer);
    if (len == 0)
        return false;
    for (size_t i = len; i < raw.size(); ++i)
        if (!IsJsonSpace(raw[i]))
            return false;  // "1true", "01": more than one number's worth of characters
    const char* first = raw.data();
    const char* last = first + len;
    if (integer) {
        long long v = 0;
        auto parsed = std::from_chars(first, last, v);
        if (parsed.ec == std::errc() && parsed.ptr == last) {
            out = IntegerValue(v);
            return out.GetType() != IMOBJ_NULL || Fail(first, "not enough memory");
        }
        if (m_options.strict)
            return Fail(first, "integer outside the 64-bit signed range");
    }
    double d = 0;
    auto parsed = std::from_chars(first, last, d);
    if (parsed.ec == std::errc::result_out_of_range) {
        if (DecimalMagnitude(std::string_view(first, len)) > 0)
            return Fail(first, "number too large for a double");
        d = *first == '-' ? -0.0 : 0.0;  // too small: 0 with its sign
    } else if (parsed.ec != std::errc() || parsed.ptr != last) {
        return false;
    }
    out = CImObj(d);
    return out.IsNotNull() || Fail(first, "not enough memory");
}

bool Reader::String(ondemand::value v, const char* where, CImObj& out) {
    std::string_view s;
    if (auto code = v.get_string().get(s))
        return Fail(where, code);
    if (s.size() > INT32_MAX)
        return Fail(where, "a string longer than 2 GB");
    if (std::memchr(s.data(), 0, s.size()) == nullptr) {
        out = CImObj(IMPTR<char>(const_cast<char*>(s.data()), static_cast<int>(s.size())));
        return out.IsNotNull() || Fail(where, "not enough memory");
    }
    if (m_options.strict)
        return Fail(where, "a string holds \\u0000");
    out = ImObj_CoreLib().NewBuf(static_cast<int>(s.size()), s.data());
    return out.IsNotNull() || Fail(where, "not enough memory");
}

// The elements are gathered on the reader's value stack first, so that the array is made once
// with room for exactly its count instead of growing element by element.
bool Reader::Array(ondemand::value v, const char* where, int depth, CImObj& out) {
    if (depth > m_maxDepth)
        return Fail(where, "nesting deeper than %d levels", m_maxDepth);
    ondemand::array array;
    if (auto code = v.get_array().get(array))
        return Fail(where, code);
    const size_t base = m_stack.size();
    for (auto element : array) {
        ondemand::value item;
        if (auto code = element.get(item))
            return Fail(Current(), code);
        CImObj value;  // not read into the stack: nested arrays may move its storage
        if (!Value(item, depth + 1, value))
            return false;
        m_stack.push_back(std::move(value));
    }
    const size_t count = m_stack.size() - base;
    if (count > INT32_MAX)
        return Fail(where, "an array too long");
    mkparamobj capacity(CImObj(static_cast<int>(count)), CImObj(), CImObj());
    CImObT<IImArray> made(ImObj_CoreLib().NewArray(capacity));
    if (made.IsNull())
        return Fail(where, "not enough memory");
    for (size_t i = base; i < base + count; ++i)
        made->Add(std::move(m_stack[i]));
    m_stack.resize(base);
    if (made->GetCount() != static_cast<int>(count))
        return Fail(where, "not enough memory");
    out = std::move(made);
    return true;
}

// A refused allocation inside the map shows as a count that did not grow for a new key, or a
// value that did not replace the old one for a duplicate.
bool Reader::StoreField(CImObT<IImMap>& map, std::string_view key, const char* where,
                        CImObj value) {
    bool hasZero = std::memchr(key.data(), 0, key.size()) != nullptr;
    if (hasZero && m_options.strict)
        return Fail(where, "a key holds \\u0000");
    if (key.empty() || key[0] == 0)
        return true;  // maps keep no empty key
    if (key.size() > INT32_MAX)
        return Fail(where, "a key longer than 2 GB");
    CImObj keyObj(IMPTR<char>(const_cast<char*>(key.data()), static_cast<int>(key.size())));
    if (keyObj.IsNull())
        return Fail(where, "not enough memory");
    const int before = map->GetCount();
    if (m_options.strict && map->Get(keyObj).IsNotNull())
        return Fail(where, "duplicate key \"%.*s\"", static_cast<int>(key.size() > 60 ? 60 : key.size()),
                    key.data());
    CImObj stored = value;
    map->Set(keyObj, std::move(value));
    if (map->GetCount() != before + 1 && !map->Get(std::move(keyObj)).IsEqual(stored))
        return Fail(where, "not enough memory");
    return true;
}

bool Reader::Object(ondemand::value v, const char* where, int depth, CImObj& out) {
    if (depth > m_maxDepth)
        return Fail(where, "nesting deeper than %d levels", m_maxDepth);
    ondemand::object object;
    if (auto code = v.get_object().get(object))
        return Fail(where, code);
    CImObT<IImMap> made(m_options.stringKeyedMaps ? ImObj_CoreLib().NewSMap() : ImObj_NewDict());
    if (made.IsNull())
        return Fail(where, "not enough memory");
    for (auto member : object) {
        ondemand::field field;
        if (auto code = std::move(member).get(field))
            return Fail(Current(), code);
        const char* keyAt = field.key().raw() - 1;
        std::string_view key;
        if (auto code = field.unescaped_key().get(key))
            return Fail(keyAt, code);
        // The key's text lives in the parser's string buffer until the document is done.
        CImObj value;
        if (!Value(field.value(), depth + 1, value))
            return false;
        if (!StoreField(made, key, keyAt, std::move(value)))
            return false;
    }
    if (m_failed)
        return false;
    out = std::move(made);
    return true;
}

// Copies text into the thread's padded buffer, inside the outer brackets; repairs invalid
// UTF-8 on request. The text to report places against is returned through *shown.
bool PrepareText(ThreadParser& state, const char* text, size_t len, const ImJsonReadOptions& o,
                 std::string& repaired, const char** shown, size_t* shownLen, ImJsonError* error) {
    *shown = text;
    *shownLen = len;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t bad = simdjson::validate_utf8(text, len) ? len : FirstInvalidUtf8(bytes, len);
    if (bad < len) {
        if (!o.replaceInvalidUtf8) {
            SetError(error, text, len, bad, "invalid UTF-8");
            return false;
        }
        AppendRepairedUtf8(bytes, len, repaired);
        *shown = repaired.data();
        *shownLen = repaired.size();
    }
    std::string& padded = state.padded;
    padded.clear();
    padded.reserve(*shownLen + 2 + simdjson::SIMDJSON_PADDING);
    padded.push_back('[');
    padded.append(*shown, *shownLen);
    padded.push_back(']');
    padded.append(simdjson::SIMDJSON_PADDING, '\0');  // read by the scanner, never parsed
    return true;
}

CImObj ReadText(const char* text, size_t len, const ImJsonReadOptions& options,
                ImJsonError* error) {
    ClearError(error);
    if (!text && len > 0) {
        SetError(error, nullptr, 0, 0, "no text");
        return CImObj();
    }
    if (!text)
        text = "";
    ThreadParser& state = ParserOfThread();
    std::string repaired;
    const char* shown = nullptr;
    size_t shownLen = 0;
    if (!PrepareText(state, text, len, options, repaired, &shown, &shownLen, error))
        return CImObj();
    const size_t depth = static_cast<size_t>(ClampDepth(options.maxDepth)) + 2;
    const size_t size = state.padded.size() - simdjson::SIMDJSON_PADDING;
    if (state.parser.capacity() < size || state.parser.max_depth() != depth) {
        if (auto code = state.parser.allocate(size < 4096 ? 4096 : size, depth)) {
            SetError(error, shown, shownLen, 0, "%s", SyntaxMessage(code));
            return CImObj();
        }
    }
    ondemand::document doc;
    simdjson::padded_string_view view(state.padded.data(), size, state.padded.size());
    if (auto code = state.parser.iterate(view).get(doc)) {
        SetError(error, shown, shownLen, shownLen, "%s", SyntaxMessage(code));
        return CImObj();
    }
    Reader reader(options, shown, shownLen, state.padded.data(), error);
    return reader.ReadDocument(doc);
}

}  // namespace
}  // namespace imjson

CImObj ImJson_Read(const char* text, size_t len, const ImJsonReadOptions* options,
                   ImJsonError* error) {
    static const ImJsonReadOptions defaults;
    try {
        return imjson::ReadText(text, len, options ? *options : defaults, error);
    } catch (...) {  // a map that could not make a node, or a buffer that could not grow
        imjson::SetError(error, nullptr, 0, 0, "not enough memory");
        return CImObj();
    }
}

CImObj ImJson_ReadStr(const char* text, const ImJsonReadOptions* options, ImJsonError* error) {
    return ImJson_Read(text, text ? std::strlen(text) : 0, options, error);
}
