// The engine object (core function 10), script values, and the install call.
#include "imlua_state.h"

#include <cstdio>
#include <string>

namespace imlua {

namespace {

// A Lua function held through a registry reference of one state. Invariant: while m_ref is a
// reference, m_state holds a reference too; the registry slot is dropped once, by _Uninit or
// the destructor, and never after the state closed.
class CImLuaFunc : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(CImLuaFunc, CImExtent, IMLUA_NS)

    // Made without a state (as _NewOtherObj would), it refuses to exist.
    CImLuaFunc() = default;
    CImLuaFunc(LuaState* state, int ref) : m_state(state), m_ref(ref) { m_state->AddRef(); }
    ~CImLuaFunc() {
        if (!m_state)
            return;
        DropRef();
        m_state->Release();
    }

    int _Init(IImFetch&) override { return m_state ? 1 : 0; }

    void _Uninit() override {
        if (m_state)
            DropRef();
        CImExtent::_Uninit();
    }

    int Ref(LuaState* state) { return state == m_state && !_IsNull() ? m_ref : LUA_NOREF; }
    // The state the function lives in; null for one made without a state.
    LuaState* State() { return m_state; }

private:
    void DropRef() {
        int ref = m_ref;
        m_ref = LUA_NOREF;
        m_state->Unref(ref);
    }

    LuaState* m_state = nullptr;
    int m_ref = LUA_NOREF;
};

}  // namespace

CImObj NewScriptValue(LuaState* state, int ref) {
    auto* p = new (std::nothrow) CImObTReleaser<CImLuaFunc>(state, ref);
    if (!p) {
        Report(IMLUA_LINE_MEMORY, "no memory for a script value");
        return CImObj();
    }
    return CImObj::Adopt(p);
}

int ScriptValueRef(IImObj* v, LuaState* state) {
    void* f = v->_Query(CImLuaFunc::ClassId());
    return f ? static_cast<CImLuaFunc*>(f)->Ref(state) : LUA_NOREF;
}

namespace {

// Calls script, a script value of state, with the elements of args; null (reported) on failure.
CImObj CallOn(LuaState& state, const CImObj& script, const CImObj& args) {
    Session session(state);
    CallCtx* c = session.Ctx();
    if (!c)
        return CImObj();
    c->funcRef = ScriptValueRef(static_cast<IImObj*>(script), &state);
    if (c->funcRef == LUA_NOREF) {
        Report(IMLUA_LINE_ARGUMENTS, "the script value is not a Lua function of this engine");
        return CImObj();
    }
    StackMark mark(state.L());
    if (!state.Invoke(c, args))
        return CImObj();
    return state.Result(c);  // made in the caller's handle; the stack and the lock go after it
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Protected bodies: each gets its context as its one argument.

CallCtx* ArgCtx(lua_State* L) { return static_cast<CallCtx*>(lua_touserdata(L, 1)); }

// Keeps the function at the top of the stack as the context's pending reference.
int KeepFunction(lua_State* L, CallCtx* c) {
    int reserved = 0;
    try {
        c->pendingRefs.reserve(c->pendingRefs.size() + 1);
        reserved = 1;
    } catch (...) {
    }
    if (!reserved)
        return luaL_error(L, "not enough memory");
    c->funcRef = luaL_ref(L, LUA_REGISTRYINDEX);
    c->pendingRefs.push_back(c->funcRef);
    return 0;
}

int CompileBody(lua_State* L) {
    CallCtx* c = ArgCtx(L);
    if (luaL_loadbufferx(L, c->source, c->sourceLen, c->name, "t") != LUA_OK)
        return lua_error(L);
    return KeepFunction(L, c);
}

int GetGlobalBody(lua_State* L) {
    CallCtx* c = ArgCtx(L);
    if (lua_getglobal(L, c->name) != LUA_TFUNCTION)
        return luaL_error(L, "the global '%s' is not a function", c->name);
    return KeepFunction(L, c);
}

int SetGlobalBody(lua_State* L) {
    CallCtx* c = ArgCtx(L);
    int anchor = 0;
    if (NeedsAnchor(*c, 0)) {
        lua_createtable(L, 0, 0);
        anchor = lua_gettop(L);
    }
    PushNode(L, *c, c->roots[0], anchor);
    lua_setglobal(L, c->name);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The engine

class CImLuaEngine : public IImLuaEngine {
public:
    IMOBJ_DECLARE_CLASS(CImLuaEngine, IImLuaEngine, IMLUA_NS)
    using IImLuaEngine::Compile;
    using IImLuaEngine::Run;

    // Made without a state (as _NewOtherObj would), it refuses to exist.
    CImLuaEngine() = default;
    explicit CImLuaEngine(LuaState* state) : m_state(state) {}
    ~CImLuaEngine() {
        if (m_state)
            m_state->Release();
    }

    int _Init(IImFetch&) override { return m_state ? 1 : 0; }

    // Core function 10: (null, script value, argument array or null).
    CImObj CallFunc(IImFetch& args) override {
        if (_IsNull())
            return CImObj();
        // The first argument is not read; the handles are made where they stay.
        if (!args.IsEnd())
            args.Fetch(0);
        CImObj script = args.IsEnd() ? CImObj() : args.Fetch(0);
        int complete = !args.IsEnd();
        CImObj list = complete ? args.Fetch(0) : CImObj();
        if (!complete || !args.IsEnd()) {
            Report(IMLUA_LINE_ARGUMENTS,
                   "core function 10 takes three arguments: null, a script value, the arguments");
            return CImObj();
        }
        return CallOn(*m_state, script, list);
    }

    CImObj CallScript(const CImObj& script, const CImObj& args) override {
        if (_IsNull())
            return CImObj();
        return CallOn(*m_state, script, args);
    }

    CImObj Compile(IMPTR<char> source, const char* chunkName) override {
        if (_IsNull())
            return CImObj();
        std::string name;
        try {
            name = std::string("=") + (chunkName && *chunkName ? chunkName : "script");
        } catch (...) {
            return CImObj();
        }
        Session session(*m_state);
        CallCtx* c = session.Ctx();
        if (!c)
            return CImObj();
        c->source = source.m_data ? source.m_data : "";
        c->sourceLen = source.m_data && source.m_len > 0 ? static_cast<size_t>(source.m_len) : 0;
        c->name = name.c_str();
        return KeptFunction(c, CompileBody, IMLUA_LINE_COMPILE);
    }

    CImObj GetGlobal(const char* name) override {
        if (_IsNull() || !name)
            return CImObj();
        Session session(*m_state);
        CallCtx* c = session.Ctx();
        if (!c)
            return CImObj();
        c->name = name;
        return KeptFunction(c, GetGlobalBody, IMLUA_LINE_RUNTIME);
    }

    int SetGlobal(const char* name, CImObj value) override {
        if (_IsNull() || !name)
            return 0;
        Session session(*m_state);
        CallCtx* c = session.Ctx();
        if (!c)
            return 0;
        char err[160] = "";
        uint32_t node = 0;
        if (!HostToNodes(*c, value, 0, &node, err, sizeof err)) {
            Report(IMLUA_LINE_CONVERT, err);
            return 0;
        }
        try {
            c->roots.push_back(node);
        } catch (...) {
            return 0;
        }
        c->name = name;
        return m_state->Protected(SetGlobalBody, c, IMLUA_LINE_RUNTIME);
    }

    CImObj Run(IMPTR<char> source, const char* chunkName) override {
        CImObj chunk = Compile(source, chunkName);
        if (chunk.IsNull())
            return CImObj();
        return CallScript(chunk, CImObj());
    }

    void SetMemoryLimit(unsigned long long bytes) override {
        EngineGuard guard(m_state->Lock());
        m_state->SetMemoryLimit(bytes);
    }
    void SetInstructionLimit(unsigned long long count) override {
        EngineGuard guard(m_state->Lock());
        m_state->SetInstructionLimit(count);
    }
    void SetTimeLimit(unsigned long long milliseconds) override {
        EngineGuard guard(m_state->Lock());
        m_state->SetTimeLimit(milliseconds);
    }
    unsigned long long GetMemoryUsed() override {
        EngineGuard guard(m_state->Lock());
        return m_state->MemoryUsed();
    }
    void Close() override {
        if (!m_state->Close())
            Report(IMLUA_LINE_STATE, "the Lua state cannot be closed during a call on it");
    }

    void _Uninit() override {
        if (m_state)
            m_state->Close();  // refused only during a call; its last reference closes it then
        IImLuaEngine::_Uninit();
    }

private:
    // Runs body, which leaves a function reference in the context, and wraps it in a new script
    // value.
    CImObj KeptFunction(CallCtx* c, lua_CFunction body, IMLUA_LINE errorLine) {
        if (!m_state->Protected(body, c, errorLine))
            return CImObj();
        CImObj v = NewScriptValue(m_state, c->funcRef);
        if (v.IsNotNull())
            c->pendingRefs.back() = LUA_NOREF;  // the script value owns it
        return v;
    }

    LuaState* m_state = nullptr;  // one reference
};

}  // namespace

}  // namespace imlua

CImObT<IImLuaEngine> ImLua_NewEngine(const ImLuaOptions& options) {
    imlua::LuaState* state = imlua::LuaState::Create(options);
    if (!state)
        return CImObT<IImLuaEngine>();
    auto* p = new (std::nothrow) CImObTReleaser<imlua::CImLuaEngine>(state);
    if (!p) {
        imlua::Report(IMLUA_LINE_STATE, "no memory for a Lua engine");
        state->Release();
        return CImObT<IImLuaEngine>();
    }
    return CImObT<IImLuaEngine>(CImObj::Adopt(p));
}

CImObT<IImLuaEngine> ImLua_Install(const ImLuaOptions& options) {
    CImObT<IImLuaEngine> engine = ImLua_NewEngine(options);
    if (engine.IsNotNull())
        ImObj_CoreLib().SetCoreFunc(CImObj(10), CImObT<IImCoreFunc>(engine));
    return engine;
}

int ImLua_IsScriptValue(CImObj v) {
    IImObj* p = v;
    return !p->_IsNull() && p->_Query(imlua::CImLuaFunc::ClassId()) ? 1 : 0;
}

CImObj ImLua_CallWith(const CImObj& script, const CImObj& args) {
    IImObj* p = script;
    void* f = p->_IsNull() ? nullptr : p->_Query(imlua::CImLuaFunc::ClassId());
    imlua::LuaState* state = f ? static_cast<imlua::CImLuaFunc*>(f)->State() : nullptr;
    if (!state) {
        imlua::Report(IMLUA_LINE_ARGUMENTS, "ImLua_Call: the value is not a script value");
        return CImObj();
    }
    return imlua::CallOn(*state, script, args);
}
