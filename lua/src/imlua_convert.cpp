// Value conversion between host values and Lua values, through a graph of nodes: host values are
// described as nodes in a C++ phase and pushed in a Lua phase; Lua values are described in a
// Lua phase and made into host values in a C++ phase (see imlua_state.h for why).
#include "imlua_state.h"

#include "imlua_array.h"

#include "imobj/imset_i.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imlua {

namespace {

uint32_t NewNode(CallCtx& c, Node::Kind kind) {
    c.nodes.emplace_back();
    c.nodes.back().kind = kind;
    return static_cast<uint32_t>(c.nodes.size() - 1);
}

uint32_t NewIntNode(CallCtx& c, long long v) {
    uint32_t n = NewNode(c, Node::Int);
    c.nodes[n].i = v;
    return n;
}

uint32_t NewBytesNode(CallCtx& c, Node::Kind kind, const char* data, size_t len) {
    uint32_t n = NewNode(c, kind);
    c.nodes[n].off = c.text.size();
    c.nodes[n].len = len;
    c.text.append(data ? data : "", data ? len : 0);
    return n;
}

// The Lua integer of an integer-keyed map's key: keys below 2^32 come as IMOBJ_UINT and read
// unsigned, wider ones as the parameter's pattern read signed (so they round-trip on 64 bits).
long long IntegerMapKey(CImObj& key) {
    if (key.GetType() == IMOBJ_UINT)
        return key.GetUint();
    return static_cast<long long>(static_cast<intptr_t>(key.GetParam()));
}

// Whether an integer-keyed map can hold Lua key k as a key of its own: every 64-bit pattern
// where keys are 64 bits wide, only [0, 2^32) where they are 32 bits (a negative key would meet
// a large positive one there).
bool FitsIntegerMapKey(long long k) {
    if (sizeof(uintptr_t) >= sizeof(long long))
        return true;
    return k >= 0 && static_cast<unsigned long long>(k) <= UINTPTR_MAX;
}

// Reserves the edges of a table node: count values, or count key-value pairs.
void ReserveEdges(CallCtx& c, uint32_t node, uint32_t count, int pairs) {
    size_t first = c.edges.size();
    c.edges.resize(first + static_cast<size_t>(count) * (pairs ? 2 : 1));
    c.nodes[node].first = static_cast<uint32_t>(first);
    c.nodes[node].count = count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host values to nodes (C++ phase)

namespace {

class HostWalker {
public:
    HostWalker(CallCtx& c, char* err, size_t errLen) : m_c(c), m_err(err), m_errLen(errLen) {}

    int Walk(const CImObj& v, int depth, uint32_t* out);

private:
    int Fail(const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_err, m_errLen, format, args);
        va_end(args);
        return 0;
    }
    int WalkObject(CImObj& v, IImObj* p, int depth, uint32_t* out);
    int WalkSequence(CImObj& v, IImObj* p, int depth, uint32_t node);
    int WalkMap(CImObj& v, int depth, uint32_t node);

    CallCtx& m_c;
    char* m_err;
    size_t m_errLen;
};

int HostWalker::Walk(const CImObj& value, int depth, uint32_t* out) {
    CImObj& v = const_cast<CImObj&>(value);
    switch (v.GetType()) {
    case IMOBJ_INT: *out = NewIntNode(m_c, v.GetInt()); return 1;
    case IMOBJ_UINT: *out = NewIntNode(m_c, v.GetUint()); return 1;
    case IMOBJ_PARAM:
        *out = NewIntNode(m_c, static_cast<long long>(static_cast<intptr_t>(v.GetParam())));
        return 1;
    case IMOBJ_FLOAT:
        *out = NewNode(m_c, Node::Num);
        m_c.nodes[*out].d = v.GetFloat();
        return 1;
    case IMOBJ_OBJ: {
        IImObj* p = v;
        if (!p->_IsNull())
            return WalkObject(v, p, depth, out);
        break;
    }
    default: break;
    }
    *out = NewNode(m_c, Node::Nil);
    return 1;
}

int HostWalker::WalkObject(CImObj& v, IImObj* p, int depth, uint32_t* out) {
    auto found = m_c.memo.find(p);
    if (found != m_c.memo.end()) {
        *out = found->second;
        return 1;
    }
    IMOBJEXT kind = p->_GetExtType();
    switch (kind) {
    case IMOBJEXT_STR: {
        IMPTR<char> text = v.GetStr();
        *out = NewBytesNode(m_c, Node::Str, text.m_data, text.m_len > 0 ? text.m_len : 0);
        return 1;
    }
    case IMOBJEXT_BUF: {
        CImObT<IImBuf> buf(v);
        int size = buf->GetSize();
        *out = NewBytesNode(m_c, Node::Str, reinterpret_cast<const char*>(buf->GetData()),
                            size > 0 ? static_cast<size_t>(size) : 0);
        return 1;
    }
    case IMOBJEXT_INT64: *out = NewIntNode(m_c, v.GetInt64()); return 1;
    case IMOBJEXT_DOUBLE:
        *out = NewNode(m_c, Node::Num);
        m_c.nodes[*out].d = v.GetDouble();
        return 1;
    case IMOBJEXT_BOOL:
        *out = NewNode(m_c, Node::Bool);
        m_c.nodes[*out].i = v.GetBool();
        return 1;
    case IMOBJEXT_NULLVALUE: *out = NewNode(m_c, Node::Nil); return 1;
    default: break;
    }
    int ref = ScriptValueRef(p, m_c.state);
    if (ref != LUA_NOREF) {
        *out = NewNode(m_c, Node::Func);
        m_c.nodes[*out].ref = ref;
        m_c.nodes[*out].i = -1;  // borrowed from the script value
        m_c.kept.push_back(v);
        return 1;
    }
    int container = kind == IMOBJEXT_SET || kind == IMOBJEXT_LIST || kind == IMOBJEXT_IMAP ||
                    kind == IMOBJEXT_SMAP || kind == IMOBJEXT_DICT;
    if (container && depth >= m_c.state->MaxDepth())
        return Fail("values nested deeper than %d levels", m_c.state->MaxDepth());
    Node::Kind nodeKind = !container              ? Node::Obj
                          : kind == IMOBJEXT_IMAP ? Node::IMap
                          : kind == IMOBJEXT_SMAP || kind == IMOBJEXT_DICT ? Node::SMap
                                                                           : Node::Seq;
    uint32_t node = NewNode(m_c, nodeKind);
    m_c.nodes[node].obj = p;
    m_c.kept.push_back(v);  // the memo and the node borrow p
    m_c.memo[p] = node;
    *out = node;
    if (!container)
        return 1;
    return nodeKind == Node::Seq ? WalkSequence(v, p, depth, node) : WalkMap(v, depth, node);
}

int HostWalker::WalkSequence(CImObj& v, IImObj* p, int depth, uint32_t node) {
    // The elements are gathered first: a list's count is known only at the end, and element
    // code run while a set is walked may change its count.
    std::vector<uint32_t> children;
    auto walkOne = [&](const CImObj& element) {
        uint32_t child = 0;
        if (!Walk(element, depth + 1, &child))
            return 0;
        children.push_back(child);
        return 1;
    };
    if (p->_GetExtType() == IMOBJEXT_SET) {
        if (!ForEachSetElement(p, walkOne))
            return 0;
    } else {
        CImObT<IImEnum> items(CImObT<IImEnumAble>(v)->NewEnum());
        IImFetch& none = ImObj_GetNulFetch();
        for (; !items->IsEnd(none); items->Next(none))
            if (!walkOne(items->GetCurrent(none)))
                return 0;
    }
    ReserveEdges(m_c, node, static_cast<uint32_t>(children.size()), 0);
    std::copy(children.begin(), children.end(), m_c.edges.begin() + m_c.nodes[node].first);
    return 1;
}

int HostWalker::WalkMap(CImObj& v, int depth, uint32_t node) {
    int isString = m_c.nodes[node].kind == Node::SMap;
    std::vector<uint32_t> pairs;
    CImObT<IImMap> map(v);
    for (CImObT<IImIter> it = map->NewIter(); !it->IsEnd(); it->Next()) {
        CImObj key = it->GetKey();
        uint32_t keyNode = 0;
        if (isString) {
            IMPTR<char> text = key.GetStr();
            keyNode = NewBytesNode(m_c, Node::Str, text.m_data, text.m_len > 0 ? text.m_len : 0);
        } else {
            keyNode = NewIntNode(m_c, IntegerMapKey(key));
        }
        uint32_t valueNode = 0;
        if (!Walk(it->GetValue(), depth + 1, &valueNode))
            return 0;
        pairs.push_back(keyNode);
        pairs.push_back(valueNode);
    }
    ReserveEdges(m_c, node, static_cast<uint32_t>(pairs.size() / 2), 1);
    std::copy(pairs.begin(), pairs.end(), m_c.edges.begin() + m_c.nodes[node].first);
    return 1;
}

}  // namespace

int HostToNodes(CallCtx& c, const CImObj& v, int depth, uint32_t* node, char* err, size_t errLen) {
    try {
        return HostWalker(c, err, errLen).Walk(v, depth, node);
    } catch (...) {
        std::snprintf(err, errLen, "not enough memory to convert a value");
        return 0;
    }
}

int NeedsAnchor(const CallCtx& c, size_t first) {
    for (size_t i = first; i < c.nodes.size(); ++i) {
        Node::Kind k = c.nodes[i].kind;
        if (k == Node::Seq || k == Node::IMap || k == Node::SMap || k == Node::Obj)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Nodes to Lua values (Lua phase)

void PushNode(lua_State* L, CallCtx& c, uint32_t index, int anchor) {
    switch (c.nodes[index].kind) {  // scalars first: nothing runs while they are pushed
    case Node::Nil: lua_pushnil(L); return;
    case Node::Bool: lua_pushboolean(L, c.nodes[index].i != 0); return;
    case Node::Int: lua_pushinteger(L, static_cast<lua_Integer>(c.nodes[index].i)); return;
    case Node::Num: lua_pushnumber(L, static_cast<lua_Number>(c.nodes[index].d)); return;
    default: break;
    }
    // A copy: the vectors of the context may grow while Lua runs code of its own.
    Node n = c.nodes[index];
    switch (n.kind) {
    case Node::Str:
    case Node::Text: lua_pushlstring(L, c.text.data() + n.off, n.len); return;
    case Node::Func: lua_rawgeti(L, LUA_REGISTRYINDEX, n.ref); return;
    default: break;
    }
    if (n.built) {
        lua_rawgeti(L, anchor, static_cast<lua_Integer>(index) + 1);
        return;
    }
    if (n.kind == Node::Obj)
        PushObject(L, n.obj);
    else
        lua_createtable(L, n.kind == Node::Seq ? static_cast<int>(n.count) : 0,
                        n.kind == Node::Seq ? 0 : static_cast<int>(n.count));
    lua_pushvalue(L, -1);
    lua_rawseti(L, anchor, static_cast<lua_Integer>(index) + 1);
    c.nodes[index].built = 1;
    if (n.kind == Node::Obj)
        return;
    luaL_checkstack(L, 3, "values nested too deeply");
    for (uint32_t k = 0; k < n.count; ++k) {
        if (n.kind == Node::Seq) {
            PushNode(L, c, c.edges[n.first + k], anchor);
            lua_rawseti(L, -2, static_cast<lua_Integer>(k) + 1);
        } else {
            PushNode(L, c, c.edges[n.first + 2 * k], anchor);
            PushNode(L, c, c.edges[n.first + 2 * k + 1], anchor);
            lua_rawset(L, -3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Lua values to nodes (Lua phase; C++ container growth may throw std::bad_alloc to the caller)

namespace {

uint32_t KeyToNode(lua_State* L, CallCtx& c, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx))
            return NewIntNode(c, lua_tointeger(L, idx));
        break;
    case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        return NewBytesNode(c, Node::Str, s, len);
    }
    case LUA_TBOOLEAN: {
        uint32_t n = NewNode(c, Node::Bool);
        c.nodes[n].i = lua_toboolean(L, idx);
        return n;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx));
        return NewBytesNode(c, Node::Text, text, std::strlen(text));
    }
    }
    uint32_t n = NewNode(c, Node::Num);
    c.nodes[n].d = lua_tonumber(L, idx);
    return n;
}

uint32_t TableToNodes(lua_State* L, CallCtx& c, int idx, int depth) {
    const void* id = lua_topointer(L, idx);
    auto found = c.memo.find(id);
    if (found != c.memo.end())
        return found->second;
    if (depth >= c.state->MaxDepth())
        luaL_error(L, "tables nested deeper than %d levels", c.state->MaxDepth());
    luaL_checkstack(L, 4, "tables nested too deeply");
    // First pass: the kind of table, from its keys.
    uint32_t count = 0;
    int allIntegers = 1;
    lua_Integer lowest = 0, highest = 0;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        if (lua_isinteger(L, -2)) {
            lua_Integer k = lua_tointeger(L, -2);
            if (!FitsIntegerMapKey(k))
                allIntegers = 0;
            lowest = count == 0 || k < lowest ? k : lowest;
            highest = count == 0 || k > highest ? k : highest;
        } else {
            allIntegers = 0;
        }
        ++count;
        lua_pop(L, 1);
    }
    int sequence = allIntegers && (count == 0 || (lowest == 1 && highest == count));
    uint32_t node = NewNode(c, sequence ? Node::Seq : allIntegers ? Node::IMap : Node::SMap);
    c.memo[id] = node;
    ReserveEdges(c, node, count, !sequence);
    uint32_t first = c.nodes[node].first;
    // Second pass: the elements.
    uint32_t k = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) && k < count) {
        if (sequence) {
            uint32_t slot = static_cast<uint32_t>(lua_tointeger(L, -2) - 1);
            uint32_t value = LuaToNodes(L, c, -1, depth + 1);
            c.edges[first + slot] = value;
        } else {
            uint32_t key = KeyToNode(L, c, -2);
            uint32_t value = LuaToNodes(L, c, -1, depth + 1);
            c.edges[first + 2 * k] = key;
            c.edges[first + 2 * k + 1] = value;
        }
        ++k;
        lua_pop(L, 1);
    }
    return node;
}

uint32_t FunctionToNode(lua_State* L, CallCtx& c, int idx) {
    const void* id = lua_topointer(L, idx);
    auto found = c.memo.find(id);
    if (found != c.memo.end())
        return found->second;
    c.pendingRefs.reserve(c.pendingRefs.size() + 1);  // so that the push below cannot throw
    uint32_t node = NewNode(c, Node::Func);
    c.memo[id] = node;
    lua_pushvalue(L, idx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    c.nodes[node].ref = ref;
    c.nodes[node].i = static_cast<long long>(c.pendingRefs.size());  // owned until made
    c.pendingRefs.push_back(ref);
    return node;
}

}  // namespace

uint32_t LuaToNodes(lua_State* L, CallCtx& c, int idx, int depth) {
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
    case LUA_TBOOLEAN: {
        uint32_t n = NewNode(c, Node::Bool);
        c.nodes[n].i = lua_toboolean(L, idx);
        return n;
    }
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx))
            return NewIntNode(c, lua_tointeger(L, idx));
        else {
            uint32_t n = NewNode(c, Node::Num);
            c.nodes[n].d = lua_tonumber(L, idx);
            return n;
        }
    case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        return NewBytesNode(c, Node::Str, s, len);
    }
    case LUA_TTABLE: return TableToNodes(L, c, idx, depth);
    case LUA_TFUNCTION: return FunctionToNode(L, c, idx);
    case LUA_TUSERDATA: {
        IImObj* obj = ToObject(L, idx);
        if (!obj)
            break;
        uint32_t n = NewNode(c, Node::Obj);
        c.nodes[n].obj = obj;
        c.kept.emplace_back();
        c.kept.back().SetPtr(obj, 1);  // held until the host value is made
        return n;
    }
    default: break;
    }
    return NewNode(c, Node::Nil);
}

// ---------------------------------------------------------------------------------------------
// Nodes to host values (C++ phase)

namespace {

CImObj IntToHost(long long v) {
    if (v >= INT32_MIN && v <= INT32_MAX)
        return CImObj(static_cast<int>(v));
    if (v > INT32_MAX && v <= static_cast<long long>(UINT32_MAX))
        return CImObj(static_cast<unsigned>(v));
    return CImObj(v);
}

CImObj BytesToHost(const char* data, size_t len) {
    if (len > static_cast<size_t>(INT32_MAX))
        return CImObj();
    if (std::memchr(data, 0, len))  // library strings end at their first 0 byte
        return ImObj_CoreLib().NewBuf(static_cast<int>(len), data);
    return CImObj(IMPTR<char>(const_cast<char*>(data), static_cast<int>(len)));
}

// The text of a string-map key.
CImObj KeyText(CallCtx& c, const Node& key) {
    char text[64];
    switch (key.kind) {
    case Node::Int: std::snprintf(text, sizeof text, "%lld", key.i); break;
    case Node::Num: std::snprintf(text, sizeof text, "%.14g", key.d); break;
    case Node::Bool: std::snprintf(text, sizeof text, "%s", key.i ? "true" : "false"); break;
    default:
        return CImObj(
            IMPTR<char>(const_cast<char*>(c.text.data()) + key.off, static_cast<int>(key.len)));
    }
    return CImObj(text);
}

CImObj MapKey(long long k) {
    if (k >= 0 && k <= static_cast<long long>(UINT32_MAX))
        return CImObj(static_cast<unsigned>(k));
    return CImObj(reinterpret_cast<void*>(static_cast<uintptr_t>(k)));
}

CImObj Build(CallCtx& c, uint32_t index) {
    Node n = c.nodes[index];
    switch (n.kind) {
    case Node::Nil: return CImObj();
    case Node::Bool: return ImObj_Bool(n.i != 0);
    case Node::Int: return IntToHost(n.i);
    case Node::Num: return CImObj(n.d);
    case Node::Str:
    case Node::Text: return BytesToHost(c.text.data() + n.off, n.len);
    default: break;
    }
    if (n.built)
        return c.made[n.built - 1];
    CImObj made;
    if (n.kind == Node::Obj) {
        made.SetPtr(n.obj, 1);
    } else if (n.kind == Node::Func) {
        made = NewScriptValue(c.state, n.ref);
        if (made.IsNotNull() && n.i >= 0)
            c.pendingRefs[n.i] = LUA_NOREF;  // the script value owns the reference now
    } else if (n.kind == Node::Seq) {
        made = NewHostArray(static_cast<int>(n.count));
    } else {
        made = n.kind == Node::IMap ? ImObj_CoreLib().NewIMap() : ImObj_CoreLib().NewSMap();
    }
    // Entered before the elements, so that an element leading back here finds it.
    c.made.push_back(made);
    c.nodes[index].built = static_cast<uint32_t>(c.made.size());
    if (n.kind == Node::Seq) {
        for (uint32_t k = 0; k < n.count; ++k)
            AppendToHostArray(made, Build(c, c.edges[n.first + k]));
    } else if (n.kind == Node::IMap || n.kind == Node::SMap) {
        CImObT<IImMap> map(made);
        for (uint32_t k = 0; k < n.count; ++k) {
            const Node& key = c.nodes[c.edges[n.first + 2 * k]];
            CImObj keyValue = n.kind == Node::IMap ? MapKey(key.i) : KeyText(c, key);
            map->Set(keyValue, Build(c, c.edges[n.first + 2 * k + 1]));
        }
    }
    return made;
}

}  // namespace

int IsScalarNode(const Node& n) {
    return n.kind == Node::Nil || n.kind == Node::Bool || n.kind == Node::Int ||
           n.kind == Node::Num;
}

int IsSimpleLuaValue(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TNUMBER:
    case LUA_TSTRING: return 1;
    default: return 0;
    }
}

CImObj SimpleLuaToHost(lua_State* L, int idx) {
    if (lua_isinteger(L, idx))  // the commonest result first
        return IntToHost(lua_tointeger(L, idx));
    switch (lua_type(L, idx)) {
    case LUA_TBOOLEAN: return ImObj_Bool(lua_toboolean(L, idx) != 0);
    case LUA_TNUMBER: return CImObj(static_cast<double>(lua_tonumber(L, idx)));
    case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);  // a string: no conversion, no allocation
        return BytesToHost(s, len);
    }
    default: return CImObj();
    }
}

int CollectBody(lua_State* L) {
    CallCtx* c = static_cast<CallCtx*>(lua_touserdata(L, 1));
    uint32_t node = 0;
    int described = 0;
    try {
        if (!c->memo.empty())
            c->memo.clear();
        node = LuaToNodes(L, *c, 2, 0);
        described = 1;
    } catch (...) {
    }
    if (!described)
        return luaL_error(L, "not enough memory to convert the result");
    char err[160] = "";
    if (!NodesToHost(*c, node, &c->result, err, sizeof err))
        return luaL_error(L, "%s", err);
    return 0;
}

int NodesToHost(CallCtx& c, uint32_t node, CImObj* out, char* err, size_t errLen) {
    try {
        *out = Build(c, node);
        return 1;
    } catch (...) {
        std::snprintf(err, errLen, "not enough memory to convert a value");
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Arguments

// One argument described as the next root of the context.
static int AddRoot(CallCtx& c, const CImObj& arg) {
    char err[160] = "";
    uint32_t node = 0;
    if (!HostToNodes(c, arg, 0, &node, err, sizeof err)) {
        Report(IMLUA_LINE_CONVERT, err);
        return 0;
    }
    try {
        c.roots.push_back(node);
    } catch (...) {
        Report(IMLUA_LINE_MEMORY, "not enough memory for the arguments");
        return 0;
    }
    return 1;
}

// The elements of args (null: none; an array, set or list) described as the context's roots.
// They share one memo, so a value passed twice is one Lua value.
int ArgsToRoots(CallCtx& c, const CImObj& args) {
    if (const_cast<CImObj&>(args).GetType() == IMOBJ_NULL)
        return 1;
    IImObj* list = args;
    switch (list->_GetExtType()) {
    case IMOBJEXT_SET:
        return ForEachSetElement(list, [&c](const CImObj& v) { return AddRoot(c, v); });
    case IMOBJEXT_LIST: {
        CImObT<IImEnum> items(CImObT<IImEnumAble>(const_cast<CImObj&>(args))->NewEnum());
        IImFetch& none = ImObj_GetNulFetch();
        for (; !items->IsEnd(none); items->Next(none))
            if (!AddRoot(c, items->GetCurrent(none)))
                return 0;
        return 1;
    }
    default:
        Report(IMLUA_LINE_ARGUMENTS, "the arguments of a script call are not an array");
        return 0;
    }
}

namespace {

// Pushes v when it is a scalar (nil, an integer or a number), which allocates nothing; 0, with
// nothing pushed, for anything else. v is a plain handle (a slot or a copy), read without
// dispatch.
int PushScalar(lua_State* L, const CImObj& v) {
    switch (v.ReadType()) {
    case IMOBJ_NULL: lua_pushnil(L); return 1;
    case IMOBJ_INT: lua_pushinteger(L, v.ReadInt()); return 1;
    case IMOBJ_UINT: lua_pushinteger(L, v.ReadUint()); return 1;
    case IMOBJ_FLOAT: lua_pushnumber(L, v.ReadFloat()); return 1;
    case IMOBJ_PARAM:
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<intptr_t>(v.ReadULong())));
        return 1;
    default: return 0;
    }
}

}  // namespace

int PushScalarArgs(lua_State* L, const CImObj& args) {
    CImObj& all = const_cast<CImObj&>(args);
    if (all.CImObj::GetType() == IMOBJ_NULL)  // typed handles keep the same tag
        return 0;
    IImObj* list = all;
    // A set that lends its slots is read in place; other sets through GetAt. Pushing scalars runs
    // no element code, so the slots stay valid throughout.
    ImSetSpan span = ReadSetSpan(list);
    IImSet* set = nullptr;
    if (!span.m_data) {
        if (list->_GetExtType() != IMOBJEXT_SET)
            return -1;
        set = static_cast<IImSet*>(list->_Query(IImSet::ClassId()));
    }
    int count = span.m_data ? span.m_count : set ? set->GetCount() : -1;
    if (count < 0 || count > kMaxScalarArgs)
        return -1;
    for (int i = 0; i < count; ++i) {
        int pushed = 0;
        if (span.m_data) {
            pushed = PushScalar(L, span.m_data[i]);
        } else {
            CImObj v = set->GetAt(i);
            pushed = PushScalar(L, v);
        }
        if (!pushed) {
            lua_pop(L, i);  // the elements pushed before
            return -1;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Scratch of one C function

Marks TakeMarks(const CallCtx& c) {
    return Marks{c.nodes.size(), c.edges.size(), c.text.size(), c.kept.size(), c.made.size()};
}

void DropScratch(CallCtx& c, const Marks& m) {
    c.nodes.resize(m.nodes);
    c.edges.resize(m.edges);
    c.text.resize(m.text);
    if (!c.memo.empty())
        c.memo.clear();
    // Handles go last: releasing them may run host code.
    while (c.made.size() > m.made)
        c.made.pop_back();
    while (c.kept.size() > m.kept)
        c.kept.pop_back();
}

}  // namespace imlua
