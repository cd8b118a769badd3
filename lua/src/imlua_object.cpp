// Host objects in Lua: a full userdata holding one counted reference, released when Lua collects
// it. Field reads and writes go to the object's attributes (AttrGet / AttrSet) when it has any,
// otherwise to its user attributes (GetUserObj / SetUserObj). A function object (IImFunc) is
// called as a function: Invoke gets an array of the arguments, and its result is the one result.
//
// Each metamethod below follows the phase rule of imlua_state.h: raising Lua calls happen only
// while the frame holds plain data, and the work with handles is done in separate C++ calls
// that have returned before the next Lua call.
#include "imlua_state.h"

#include <cstdio>
#include <exception>

namespace imlua {

namespace {

const char* const kObjectMeta = "imobj.object";

// The object of the userdata at idx; raises for anything else or a released one.
IImObj* CheckObject(lua_State* L, int idx) {
    IImObj** slot = static_cast<IImObj**>(luaL_checkudata(L, idx, kObjectMeta));
    if (!*slot)
        luaL_error(L, "the host object was released");
    return *slot;
}

// A field key read from the Lua stack: an integer or a string borrowed from the stack.
struct FieldKey {
    int isInt = 0;
    long long i = 0;
    const char* s = nullptr;
    size_t len = 0;
};

void ReadKey(lua_State* L, int idx, FieldKey* key) {
    if (lua_isinteger(L, idx)) {
        key->isInt = 1;
        key->i = lua_tointeger(L, idx);
    } else if (lua_type(L, idx) == LUA_TSTRING) {
        key->s = lua_tolstring(L, idx, &key->len);
    } else {
        luaL_error(L, "a host object field is named by a string or an integer, not by a %s",
                   luaL_typename(L, idx));
    }
}

CImObj KeyHandle(const FieldKey& key) {
    if (key.isInt)
        return key.i >= INT32_MIN && key.i <= INT32_MAX ? CImObj(static_cast<int>(key.i))
                                                        : CImObj(key.i);
    return CImObj(IMPTR<char>(const_cast<char*>(key.s), static_cast<int>(key.len)));
}

CallCtx* CheckCtx(lua_State* L) {
    CallCtx* c = LuaState::From(L)->Current();
    if (!c)
        luaL_error(L, "a host object was used outside a call of its engine");
    return c;
}

// C++ phase of __index: the field's value described as nodes.
int ReadField(CallCtx& c, IImObj* obj, const FieldKey& key, uint32_t* node, char* err,
              size_t errLen) {
    try {
        CImObj k = KeyHandle(key);
        CImObj v = obj->_AttrCount() > 0 ? obj->_AttrGet(k) : obj->_GetUserObj(k);
        if (!c.memo.empty())
            c.memo.clear();
        return HostToNodes(c, v, 0, node, err, errLen);
    } catch (...) {
        std::snprintf(err, errLen, "reading a host object field failed");
        return 0;
    }
}

// C++ phase of __newindex: the value made from nodes and stored.
int WriteField(CallCtx& c, IImObj* obj, const FieldKey& key, uint32_t node, char* err,
               size_t errLen) {
    try {
        CImObj v;
        if (!NodesToHost(c, node, &v, err, errLen))
            return 0;
        CImObj k = KeyHandle(key);
        if (obj->_AttrCount() > 0)
            obj->_AttrSet(k, v);
        else
            obj->_SetUserObj(k, v);
        return 1;
    } catch (...) {
        std::snprintf(err, errLen, "writing a host object field failed");
        return 0;
    }
}

// Lua phase of __newindex: the value at idx described as nodes; 0 when memory ran out.
int DescribeValue(lua_State* L, CallCtx& c, int idx, uint32_t* node) {
    try {
        if (!c.memo.empty())
            c.memo.clear();
        *node = LuaToNodes(L, c, idx, 0);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Lua phase: one argument at idx described as nodes, sharing the memo with the others; 0 when
// memory ran out.
int DescribeArgument(lua_State* L, CallCtx& c, int idx, uint32_t* node) {
    try {
        *node = LuaToNodes(L, c, idx, 0);
        return 1;
    } catch (...) {
        return 0;
    }
}

// The most arguments a call of a host function passes (their nodes live in the Lua phase's
// frame, which holds plain data only).
constexpr int kMaxHostArgs = 64;

// C++ phase of __call: the arguments made from their nodes into an array, the function object
// invoked with it, and the result described as nodes. Exceptions of the host function end here.
int InvokeHostFunc(CallCtx& c, IImFunc* fn, const uint32_t* args, int n, uint32_t* node, char* err,
                   size_t errLen) {
    try {
        mkparamobj capacity{CImObj(n)};
        CImObT<IImArray> array(ImObj_CoreLib().NewArray(capacity));
        for (int i = 0; array.IsNotNull() && i < n; ++i) {
            CImObj v;
            if (!NodesToHost(c, args[i], &v, err, errLen))
                return 0;
            array->Add(v);
        }
        if (array.IsNull() || array->GetCount() != n) {
            std::snprintf(err, errLen, "not enough memory for the arguments of a host function");
            return 0;
        }
        CImObj result = fn->Invoke(array);
        if (!c.memo.empty())
            c.memo.clear();
        return HostToNodes(c, result, 0, node, err, errLen);
    } catch (const std::exception& e) {
        std::snprintf(err, errLen, "the host function failed: %s", e.what());
    } catch (...) {
        std::snprintf(err, errLen, "the host function failed");
    }
    return 0;
}

// Lua phase of __call: the arguments at 2..top described as nodes, the host call, the result.
// Pushes the value described at node as a metamethod's one result and drops the scratch the
// call described since marks; nodes that are tables or objects are pushed over an anchor table.
int PushResult(lua_State* L, CallCtx& c, uint32_t node, const Marks& marks) {
    int anchor = 0;
    if (NeedsAnchor(c, marks.nodes)) {
        lua_createtable(L, 0, 0);
        anchor = lua_gettop(L);
    }
    PushNode(L, c, node, anchor);
    DropScratch(c, marks);
    return 1;
}

int ObjectCall(lua_State* L) {
    IImObj* obj = CheckObject(L, 1);
    void* fn = obj->_Query(IImFunc::ClassId());
    if (!fn)
        return luaL_error(L, "the host object is not a function");
    const int n = lua_gettop(L) - 1;
    if (n > kMaxHostArgs)
        return luaL_error(L, "a host function takes at most %d arguments", kMaxHostArgs);
    CallCtx* c = CheckCtx(L);
    Marks marks = TakeMarks(*c);
    uint32_t args[kMaxHostArgs];
    if (!c->memo.empty())
        c->memo.clear();  // one table passed twice becomes one shared object
    for (int i = 0; i < n; ++i) {
        if (!DescribeArgument(L, *c, i + 2, &args[i])) {
            DropScratch(*c, marks);
            return luaL_error(L, "not enough memory for the arguments of a host function");
        }
    }
    char err[200] = "";
    uint32_t node = 0;
    if (!InvokeHostFunc(*c, static_cast<IImFunc*>(fn), args, n, &node, err, sizeof err)) {
        DropScratch(*c, marks);
        return luaL_error(L, "%s", err);
    }
    return PushResult(L, *c, node, marks);
}

int ObjectIndex(lua_State* L) {
    IImObj* obj = CheckObject(L, 1);
    FieldKey key;
    ReadKey(L, 2, &key);
    CallCtx* c = CheckCtx(L);
    Marks marks = TakeMarks(*c);
    char err[160] = "";
    uint32_t node = 0;
    if (!ReadField(*c, obj, key, &node, err, sizeof err)) {
        DropScratch(*c, marks);
        return luaL_error(L, "%s", err);
    }
    return PushResult(L, *c, node, marks);
}

int ObjectNewIndex(lua_State* L) {
    IImObj* obj = CheckObject(L, 1);
    FieldKey key;
    ReadKey(L, 2, &key);
    CallCtx* c = CheckCtx(L);
    Marks marks = TakeMarks(*c);
    uint32_t node = 0;
    if (!DescribeValue(L, *c, 3, &node)) {
        DropScratch(*c, marks);
        return luaL_error(L, "not enough memory to write a field");
    }
    char err[160] = "";
    int ok = WriteField(*c, obj, key, node, err, sizeof err);
    DropScratch(*c, marks);
    if (!ok)
        return luaL_error(L, "%s", err);
    return 0;
}

int ObjectGc(lua_State* L) {
    IImObj** slot = static_cast<IImObj**>(lua_touserdata(L, 1));
    IImObj* obj = slot ? *slot : nullptr;
    if (slot)
        *slot = nullptr;
    if (obj)
        obj->Release();
    return 0;
}

int ObjectToString(lua_State* L) {
    IImObj* obj = CheckObject(L, 1);
    const char* name = obj->_GetExtentClassName();
    lua_pushfstring(L, "%s: %p", name && *name ? name : "object", static_cast<void*>(obj));
    return 1;
}

int ObjectLen(lua_State* L) {
    IImObj* obj = CheckObject(L, 1);
    lua_pushinteger(L, obj->_AttrCount());
    return 1;
}

int ObjectEq(lua_State* L) {
    IImObj* a = ToObject(L, 1);
    lua_pushboolean(L, a && a == ToObject(L, 2));
    return 1;
}

}  // namespace

void RegisterObjectType(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"__index", ObjectIndex}, {"__newindex", ObjectNewIndex},
        {"__gc", ObjectGc},       {"__tostring", ObjectToString},
        {"__len", ObjectLen},     {"__eq", ObjectEq},
        {"__call", ObjectCall},   {nullptr, nullptr},
    };
    luaL_newmetatable(L, kObjectMeta);
    luaL_setfuncs(L, methods, 0);
    lua_pushliteral(L, "host object");
    lua_setfield(L, -2, "__metatable");  // scripts cannot read or replace it
    lua_pop(L, 1);
}

void PushObject(lua_State* L, IImObj* obj) {
    IImObj** slot = static_cast<IImObj**>(lua_newuserdatauv(L, sizeof(IImObj*), 0));
    *slot = nullptr;  // owns nothing until the metatable (with __gc) is set
    luaL_setmetatable(L, kObjectMeta);
    obj->AddRef();
    *slot = obj;
}

IImObj* ToObject(lua_State* L, int idx) {
    IImObj** slot = static_cast<IImObj**>(luaL_testudata(L, idx, kObjectMeta));
    return slot ? *slot : nullptr;
}

}  // namespace imlua
