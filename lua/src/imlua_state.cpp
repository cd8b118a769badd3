// The engine's Lua state: tracked memory with a limit, the instruction limit, the lock, the
// per-call contexts and protected calls.
#include "imlua_state.h"

#include "imos/imlog_i.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace imlua {

const char* const kSourceFile = "imobj_lua/imlua";

void Report(IMLUA_LINE line, const char* text) {
    IMOS_GetLog().Report("ERR", text, "lua", 1, 1, kSourceFile, line);
}

void CallCtx::Reset() {
    nodes.clear();
    edges.clear();
    text.clear();
    if (!memo.empty())
        memo.clear();
    roots.clear();
    pendingRefs.clear();
    funcRef = LUA_NOREF;
    nresults = 0;
    resultNode = 0;
    hasResult = 0;
    name = nullptr;
    source = nullptr;
    sourceLen = 0;
    // Handles go last: releasing them may run host code.
    result.Clear();
    made.clear();
    kept.clear();
}

// ---------------------------------------------------------------------------------------------
// Creation and closing

namespace {

int PanicHandler(lua_State* L) {
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "unprotected error";
    Report(IMLUA_LINE_STATE, text);
    return 0;  // Lua aborts the process: an unprotected error is a fault of this binding
}

// Lua does not check binary chunks, and a crafted one can crash the interpreter, so the loaders
// that scripts reach read source text only.
constexpr char kTextOnlyLoaders[] =
    "local load, loadfile = load, loadfile\n"
    "_G.load = function(chunk, name, mode, env) return load(chunk, name, 't', env) end\n"
    "_G.loadfile = function(file, mode, env) return loadfile(file, 't', env) end\n"
    "_G.dofile = function(file)\n"
    "  local f = assert(loadfile(file, 't'))\n"
    "  return f()\n"
    "end\n";

// Opens the standard libraries (with text-only loaders) and registers the host-object type.
int OpenState(lua_State* L) {
    CallCtx* c = static_cast<CallCtx*>(lua_touserdata(L, 1));
    if (c->nresults) {  // the options asked for the standard libraries
        luaL_openlibs(L);
        if (luaL_loadbufferx(L, kTextOnlyLoaders, sizeof kTextOnlyLoaders - 1, "=loaders", "t") !=
            LUA_OK)
            lua_error(L);
        lua_call(L, 0, 0);
    }
    RegisterObjectType(L);
    return 0;
}

}  // namespace

LuaState* LuaState::Create(const ImLuaOptions& options) {
    void* block = IM_AllocMemory(sizeof(LuaState), kSourceFile, __LINE__, IM_TRACK_MARKER);
    if (!block) {
        Report(IMLUA_LINE_STATE, "no memory for a Lua state");
        return nullptr;
    }
    LuaState* s = new (block) LuaState();
    s->m_maxDepth = std::min(std::max(1, options.maxDepth), IMOBJ_MAX_DEPTH);
    s->m_L = lua_newstate(&LuaState::Alloc, s);
    if (!s->m_L) {
        Report(IMLUA_LINE_STATE, "no memory for a Lua state");
        s->Release();
        return nullptr;
    }
    *static_cast<LuaState**>(lua_getextraspace(s->m_L)) = s;
    lua_atpanic(s->m_L, PanicHandler);
    int opened = 0;
    {
        Session session(*s);
        if (CallCtx* c = session.Ctx()) {
            c->nresults = options.openLibs ? 1 : 0;
            opened = s->Protected(OpenState, c, IMLUA_LINE_STATE);
        }
    }
    if (!opened) {
        s->Release();
        return nullptr;
    }
    // The limits start now, so that the libraries always fit.
    s->m_memoryLimit = options.memoryLimit;
    s->m_stepLimit = options.instructionLimit;
    return s;
}

void LuaState::Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    this->~LuaState();
    IM_FreeMemory(this);
}

LuaState::~LuaState() {
    {
        CImAutoLock guard(m_lock);
        CloseState();
    }
    for (CallCtx* c : m_ctxs)
        delete c;
}

int LuaState::Close() {
    CImAutoLock guard(m_lock);
    if (m_depth > 0 || m_closing)
        return m_L ? 0 : 1;
    CloseState();
    return 1;
}

void LuaState::CloseState() {
    if (!m_L)
        return;
    // Finalizers release host objects while the state closes; script values released then find
    // the state closing and leave the registry alone.
    m_closing = 1;
    lua_close(m_L);
    m_L = nullptr;
    m_closing = 0;
    m_used = 0;
}

void LuaState::Unref(int ref) {
    CImAutoLock guard(m_lock);
    if (!m_L || m_closing || ref < 0 || !lua_checkstack(m_L, 2))
        return;
    // Safe outside protected mode: it only rewrites existing registry slots, which allocates
    // nothing and so cannot raise.
    luaL_unref(m_L, LUA_REGISTRYINDEX, ref);
}

// ---------------------------------------------------------------------------------------------
// Memory

void* LuaState::Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    LuaState* s = static_cast<LuaState*>(ud);
    size_t old = ptr ? osize : 0;  // without a block, osize names the kind of object
    if (nsize == 0) {
        ImObj_MemFree(ptr);
        s->m_used -= old;
        return nullptr;
    }
    bool grows = nsize > old;
    bool refused = nsize > static_cast<size_t>(INT32_MAX) ||
                   (grows && s->m_memoryLimit && s->m_used - old + nsize > s->m_memoryLimit);
    void* block = refused ? nullptr : ImObj_MemAlloc(static_cast<int>(nsize), kSourceFile);
    if (!block)
        return grows ? nullptr : ptr;  // Lua relies on a shrink never failing: keep the block
    if (ptr) {
        std::memcpy(block, ptr, std::min(osize, nsize));
        ImObj_MemFree(ptr);
    }
    s->m_used = s->m_used - old + nsize;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Instruction limit

void LuaState::ArmSteps() {
    m_stepsOut = 0;
    if (!m_stepLimit)
        return;
    m_stepsLeft = m_stepLimit;
    m_stepChunk = static_cast<int>(std::min<unsigned long long>(m_stepLimit, 1u << 24));
    lua_sethook(m_L, &LuaState::StepHook, LUA_MASKCOUNT, m_stepChunk);
    m_hooked = 1;
}

void LuaState::DisarmSteps() {
    if (!m_hooked)
        return;
    lua_sethook(m_L, nullptr, 0, 0);
    m_hooked = 0;
}

void LuaState::StepHook(lua_State* L, lua_Debug*) {
    LuaState* s = From(L);
    s->m_stepsLeft -= std::min<unsigned long long>(s->m_stepsLeft, s->m_stepChunk);
    if (s->m_stepsLeft > 0) {
        if (s->m_stepsLeft < static_cast<unsigned long long>(s->m_stepChunk)) {
            s->m_stepChunk = static_cast<int>(s->m_stepsLeft);
            lua_sethook(L, &LuaState::StepHook, LUA_MASKCOUNT, s->m_stepChunk);
        }
        return;
    }
    // From now on every instruction fails, so that code catching the error cannot go on.
    s->m_stepsOut = 1;
    s->m_stepChunk = 1;
    lua_sethook(L, &LuaState::StepHook, LUA_MASKCOUNT, 1);
    char text[64];
    std::snprintf(text, sizeof text, "instruction limit of %llu reached", s->m_stepLimit);
    luaL_error(L, "%s", text);
}

// ---------------------------------------------------------------------------------------------
// Sessions and protected calls

CallCtx* LuaState::EnterCtx() {
    if (static_cast<size_t>(m_depth) < m_ctxs.size())
        return m_ctxs[m_depth++];
    try {
        if (static_cast<size_t>(m_depth) == m_ctxs.size()) {
            m_ctxs.reserve(m_ctxs.size() + 1);
            CallCtx* c = new CallCtx();
            c->state = this;
            m_ctxs.push_back(c);
        }
    } catch (...) {
        Report(IMLUA_LINE_MEMORY, "no memory for a call context");
        return nullptr;
    }
    return m_ctxs[m_depth++];
}

void LuaState::LeaveCtx() {
    CallCtx* c = m_ctxs[m_depth - 1];
    for (int ref : c->pendingRefs)
        Unref(ref);
    c->Reset();
    --m_depth;
}

namespace {

// The text of an error object, read without anything that could raise.
std::string ErrorText(lua_State* L) {
    switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        return std::string(s, len);
    }
    case LUA_TNUMBER: {
        char text[64];
        if (lua_isinteger(L, -1))
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(lua_tointeger(L, -1)));
        else
            std::snprintf(text, sizeof text, "%.14g", static_cast<double>(lua_tonumber(L, -1)));
        return text;
    }
    default: return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    }
}

}  // namespace

int LuaState::Finish(int status, IMLUA_LINE errorLine) {
    if (status == LUA_OK)
        return 1;
    try {
        std::string text = ErrorText(m_L);
        IMLUA_LINE line = status == LUA_ERRMEM ? IMLUA_LINE_MEMORY
                          : m_stepsOut         ? IMLUA_LINE_STEPS
                                               : errorLine;
        Report(line, text.c_str());
    } catch (...) {
        Report(IMLUA_LINE_MEMORY, "not enough memory");
    }
    return 0;
}

int LuaState::Protected(lua_CFunction fn, CallCtx* c, IMLUA_LINE errorLine) {
    lua_State* L = m_L;
    int top = lua_gettop(L);
    if (!lua_checkstack(L, 4)) {
        Report(IMLUA_LINE_STATE, "Lua stack overflow");
        return 0;
    }
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, c);
    int ok = Finish(lua_pcall(L, 1, 0, 0), errorLine);
    lua_settop(L, top);
    return ok;
}

namespace {

// Pushes the function and the arguments of the context (when they are not all scalars).
int PushBody(lua_State* L) {
    CallCtx* c = static_cast<CallCtx*>(lua_touserdata(L, 1));
    int anchor = 0;
    if (NeedsAnchor(*c, 0)) {
        lua_createtable(L, 0, 0);
        anchor = lua_gettop(L);
    }
    int nargs = static_cast<int>(c->roots.size());
    luaL_checkstack(L, nargs + 2, "too many arguments for a script call");
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->funcRef);
    for (int k = 0; k < nargs; ++k)
        PushNode(L, *c, c->roots[k], anchor);
    return nargs + 1;
}

}  // namespace

int LuaState::Invoke(CallCtx* c, const CImObj& args, CImObj* out) {
    lua_State* L = m_L;
    int base = lua_gettop(L);
    if (!lua_checkstack(L, 8)) {
        Report(IMLUA_LINE_STATE, "Lua stack overflow");
        return 0;
    }
    int outermost = m_depth == 1;
    if (outermost)
        ArmSteps();
    // A short set of scalars is pushed as it is read: that allocates nothing, so nothing can
    // raise. Anything else is described first and pushed by a protected body, which leaves the
    // function and the arguments behind.
    int status = LUA_OK;
    IMLUA_LINE line = IMLUA_LINE_RUNTIME;
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->funcRef);
    int nargs = PushScalarArgs(L, args);
    if (nargs < 0) {
        lua_settop(L, base);
        if (!ArgsToRoots(*c, args)) {
            if (outermost)
                DisarmSteps();
            return 0;
        }
        nargs = static_cast<int>(c->roots.size());
        lua_pushcfunction(L, PushBody);
        lua_pushlightuserdata(L, c);
        status = lua_pcall(L, 1, LUA_MULTRET, 0);
        line = IMLUA_LINE_CONVERT;
    }
    if (status == LUA_OK) {
        status = lua_pcall(L, nargs, 1, 0);
        line = IMLUA_LINE_RUNTIME;
    }
    if (status == LUA_OK && !SimpleLuaToHost(L, -1, out)) {
        lua_pushcfunction(L, CollectBody);
        lua_insert(L, -2);
        lua_pushlightuserdata(L, c);
        lua_insert(L, -2);
        status = lua_pcall(L, 2, 0, 0);
        line = IMLUA_LINE_CONVERT;
        if (status == LUA_OK)
            *out = c->result;
    }
    int stepsOut = m_stepsOut;
    if (outermost)
        DisarmSteps();
    m_stepsOut = stepsOut;
    int ok = Finish(status, line);
    if (outermost)
        m_stepsOut = 0;
    lua_settop(L, base);
    return ok;
}

Session::Session(LuaState& state) : m_state(state), m_guard(state.Lock()) {
    if (!state.IsOpen()) {
        Report(IMLUA_LINE_STATE, "the Lua state is closed");
        return;
    }
    m_ctx = state.EnterCtx();
}

Session::~Session() {
    if (m_ctx)
        m_state.LeaveCtx();
}

}  // namespace imlua
