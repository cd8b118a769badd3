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

// ---------------------------------------------------------------------------------------------
// The lock

void EngineLock::WaitForHandoff() {
    // Wait answers 0 only when the platform's wait itself failed: the lock is not passed yet.
    while (!m_handoff.Wait(-1)) {
    }
}

void CallCtx::ClearScratch() {
    nodes.clear();
    edges.clear();
    text.clear();
    if (!memo.empty())
        memo.clear();
    roots.clear();
    pendingRefs.clear();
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

// Opens the libraries that the options named and registers the host-object type.
int OpenState(lua_State* L) {
    LuaState* s = LuaState::From(L);
    if (s->OpensLibraries())
        OpenLibraries(L, s->ExtraLibraries());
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
    if (!s->m_lock.Init()) {
        Report(IMLUA_LINE_STATE, "no lock for a Lua state");
        s->Release();
        return nullptr;
    }
    s->m_maxDepth = std::min(std::max(1, options.maxDepth), IMOBJ_MAX_DEPTH);
    s->m_L = lua_newstate(&LuaState::Alloc, s);
    if (!s->m_L) {
        Report(IMLUA_LINE_STATE, "no memory for a Lua state");
        s->Release();
        return nullptr;
    }
    *static_cast<LuaState**>(lua_getextraspace(s->m_L)) = s;
    lua_atpanic(s->m_L, PanicHandler);
    s->m_openLibs = options.openLibs ? 1 : 0;
    s->m_extraLibs = options.extraLibs;
    int opened = 0;
    {
        Session session(*s);
        if (CallCtx* c = session.Ctx())
            opened = s->Protected(OpenState, c, IMLUA_LINE_STATE);
    }
    if (!opened) {
        s->Release();
        return nullptr;
    }
    // The limits start now, so that the libraries always fit.
    s->m_memoryLimit = options.memoryLimit;
    s->m_stepLimit = options.instructionLimit;
    s->m_timeLimitMs = options.timeLimitMs;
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
        EngineGuard guard(m_lock);
        CloseState();
    }
    for (CallCtx* c : m_ctxs)
        delete c;
}

int LuaState::Close() {
    EngineGuard guard(m_lock);
    if (m_depth > 0 || m_closing)
        return m_L ? 0 : 1;
    CloseState();
    return 1;
}

void LuaState::CloseState() {
    if (!m_L)
        return;
    // Finalizers release host objects while the state closes; script values released then find
    // the state closing and leave the registry alone. Script finalizers that run now share one
    // budget, so that closing ends.
    m_closing = 1;
    m_owner = Owner::Close;
    m_budget = FinalizerBudget();
    lua_close(m_L);
    m_L = nullptr;
    m_closing = 0;
    m_owner = Owner::None;
    m_budget = Budget();
    m_used = 0;
    m_kept.clear();
}

void LuaState::Unref(int ref) {
    EngineGuard guard(m_lock);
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
    size_t held = ptr ? s->HeldSize(ptr, osize) : 0;  // without a block, osize names a kind
    if (nsize == 0) {
        s->ForgetKept(ptr);
        ImObj_MemFree(ptr);
        s->m_used -= held;
        return nullptr;
    }
    // Lua relies on a block never failing to shrink (nsize <= osize): such a request is never
    // refused, and when no smaller block can be had the old one stays, accounted as it is.
    bool shrinks = ptr && nsize <= osize;
    bool refused = nsize > static_cast<size_t>(INT32_MAX) ||
                   (!shrinks && s->m_memoryLimit && s->m_used - held + nsize > s->m_memoryLimit);
    void* block = refused ? nullptr : ImObj_MemAlloc(static_cast<int>(nsize), kSourceFile);
    if (!block) {
        if (shrinks) {
            s->KeepBlock(ptr, held, nsize);
            return ptr;
        }
        s->Refused();
        return nullptr;
    }
    if (ptr) {
        std::memcpy(block, ptr, std::min(osize, nsize));
        s->ForgetKept(ptr);
        ImObj_MemFree(ptr);
    }
    s->m_used = s->m_used - held + nsize;
    return block;
}

size_t LuaState::HeldSize(void* ptr, size_t osize) const {
    for (const auto& kept : m_kept)  // empty unless a shrink failed
        if (kept.first == ptr)
            return kept.second;
    return osize;
}

void LuaState::KeepBlock(void* ptr, size_t held, size_t believed) {
    if (held == believed || HeldSize(ptr, believed) != believed)
        return;  // nothing to remember, or remembered already
    try {
        m_kept.emplace_back(ptr, held);
    } catch (...) {
        // Without a record the block's spare bytes stay counted after it is freed: the count
        // errs on the side of the limit.
    }
}

void LuaState::ForgetKept(void* ptr) {
    for (size_t k = 0; k < m_kept.size(); ++k) {
        if (m_kept[k].first == ptr) {
            m_kept[k] = m_kept.back();
            m_kept.pop_back();
            return;
        }
    }
}

void LuaState::Refused() {
    m_refused = 1;
    Budget& b = m_budget;
    if (!b.armed || !b.timeMs || b.hit || std::chrono::steady_clock::now() < b.deadline)
        return;
    // A script that keeps failing allocations may run few instructions: stop it at the next.
    b.hit = IMLUA_LINE_TIME;
    if (m_owner == Owner::Call)
        lua_sethook(m_L, &LuaState::StepHook, LUA_MASKCOUNT, 1);
}

// ---------------------------------------------------------------------------------------------
// Instruction and time limits

namespace {

// Instructions between two checks of the hook: the clock and refused allocations are looked at
// this often, at a cost of one hook call per chunk.
constexpr unsigned long long kCheckSteps = 10000;

}  // namespace

void LuaState::ArmBudget(unsigned long long steps, lua_State* L) {
    m_budget = Budget();
    Budget& b = m_budget;
    if (!steps && !m_timeLimitMs && !m_memoryLimit)
        return;
    b.armed = 1;
    b.steps = steps;
    b.stepsLeft = steps;
    b.chunk = static_cast<int>(steps ? std::min(steps, kCheckSteps) : kCheckSteps);
    b.timeMs = m_timeLimitMs;
    if (b.timeMs)
        b.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeMs);
    lua_sethook(L, &LuaState::StepHook, LUA_MASKCOUNT, b.chunk);
}

Budget LuaState::FinalizerBudget() const {
    Budget b;
    b.armed = 1;
    b.steps = m_stepLimit ? m_stepLimit : m_timeLimitMs ? 0 : IMLUA_FINALIZER_STEPS;
    b.stepsLeft = b.steps;
    b.chunk = static_cast<int>(b.steps ? std::min(b.steps, kCheckSteps) : kCheckSteps);
    b.timeMs = m_timeLimitMs;
    if (b.timeMs)
        b.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeMs);
    return b;
}

void LuaState::ArmCall() {
    m_owner = Owner::Call;
    ArmBudget(m_stepLimit, m_L);
}

void LuaState::DisarmCall() {
    // The hook goes whatever armed it: a refusal past the deadline may have set it alone.
    lua_sethook(m_L, nullptr, 0, 0);
    EndCall();
}

void LuaState::EndCall() {
    m_budget = Budget();
    m_owner = Owner::None;
}

int LuaState::Spend(lua_State* L) {
    Budget& b = m_budget;
    if (b.steps) {
        b.stepsLeft -= std::min<unsigned long long>(b.stepsLeft, b.chunk);
        if (b.stepsLeft == 0)
            return IMLUA_LINE_STEPS;
        if (b.stepsLeft < static_cast<unsigned long long>(b.chunk)) {
            b.chunk = static_cast<int>(b.stepsLeft);
            lua_sethook(L, &LuaState::StepHook, LUA_MASKCOUNT, b.chunk);
        }
    }
    if (b.timeMs && std::chrono::steady_clock::now() >= b.deadline)
        return IMLUA_LINE_TIME;
    return 0;
}

void LuaState::LimitText(char* text, size_t len) const {
    if (m_budget.hit == IMLUA_LINE_TIME)
        std::snprintf(text, len, "time limit of %llu ms reached", m_budget.timeMs);
    else
        std::snprintf(text, len, "instruction limit of %llu reached", m_budget.steps);
}

void LuaState::StepHook(lua_State* L, lua_Debug*) {
    LuaState* s = From(L);
    Budget& b = s->m_budget;
    if (!b.armed)
        return;  // a coroutine that kept the hook of an earlier call
    if (s->m_refused) {
        // At the memory limit Lua's emergency collections run no finalizers, so objects waiting
        // for theirs would fill the state and make every allocation fail after a full
        // collection. A normal collection here frees them.
        s->m_refused = 0;
        lua_gc(L, LUA_GCCOLLECT);
    }
    if (!b.hit)
        b.hit = s->Spend(L);
    if (!b.hit)
        return;
    // From now on every instruction fails, so that code catching the error cannot go on.
    lua_sethook(L, &LuaState::StepHook, LUA_MASKCOUNT, 1);
    char text[80];
    s->LimitText(text, sizeof text);
    luaL_error(L, "%s", text);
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

// ---------------------------------------------------------------------------------------------
// Script finalizers

void LuaState::RunFinalizer(lua_State* L, lua_State* co) {
    // Lua runs no hooks in a finalizer's own thread, but a coroutine started there has them.
    Budget outer = m_budget;
    int fresh = m_owner == Owner::None;
    if (fresh)
        m_budget = FinalizerBudget();
    if (m_budget.armed)
        lua_sethook(co, &LuaState::StepHook, LUA_MASKCOUNT, m_budget.chunk);
    else
        lua_sethook(co, nullptr, 0, 0);
    int nresults = 0;
    int status = lua_resume(co, L, 1, &nresults);
    // A limit of the call is reported once, by the call it fails.
    if (status != LUA_OK && status != LUA_YIELD && !(m_budget.hit && m_owner == Owner::Call))
        ReportFinalizerError(co, status);
    if (fresh)
        m_budget = outer;
}

void LuaState::ReportFinalizerError(lua_State* co, int status) {
    char limit[80] = "";
    if (m_budget.hit)
        LimitText(limit, sizeof limit);
    try {
        std::string text = "in a finalizer: " + (m_budget.hit ? std::string(limit) : ErrorText(co));
        IMLUA_LINE line = m_budget.hit           ? static_cast<IMLUA_LINE>(m_budget.hit)
                          : status == LUA_ERRMEM ? IMLUA_LINE_MEMORY
                                                 : IMLUA_LINE_RUNTIME;
        Report(line, text.c_str());
    } catch (...) {
        Report(IMLUA_LINE_MEMORY, "not enough memory");
    }
}

// ---------------------------------------------------------------------------------------------
// Sessions and protected calls

CallCtx* LuaState::EnterNewCtx() {
    try {
        m_ctxs.reserve(m_ctxs.size() + 1);
        CallCtx* c = new CallCtx();
        c->state = this;
        m_ctxs.push_back(c);
    } catch (...) {
        Report(IMLUA_LINE_MEMORY, "no memory for a call context");
        return nullptr;
    }
    return m_ctxs[m_depth++];
}

int LuaState::Finish(int status, IMLUA_LINE errorLine) {
    int hit = m_owner == Owner::Call ? m_budget.hit : 0;
    if (status == LUA_OK && !hit)
        return 1;
    if (hit) {
        // The limit's own text: its error may have become a memory error at the memory limit.
        char text[80];
        LimitText(text, sizeof text);
        Report(static_cast<IMLUA_LINE>(hit), text);
        return 0;
    }
    try {
        std::string text = ErrorText(m_L);
        Report(status == LUA_ERRMEM ? IMLUA_LINE_MEMORY : errorLine, text.c_str());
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

int LuaState::Invoke(CallCtx* c, const CImObj& args) {
    lua_State* L = m_L;
    // Room for the calls below and the function with its scalar arguments.
    if (!lua_checkstack(L, 8 + kMaxScalarArgs)) {
        Report(IMLUA_LINE_STATE, "Lua stack overflow");
        return 0;
    }
    int base = lua_gettop(L);
    int outermost = m_depth == 1;
    if (outermost)
        ArmCall();
    // A short array or set of scalars is pushed as it is read: that allocates nothing, so
    // nothing can raise. Anything else is described first and pushed by a protected body, which
    // leaves the function and the arguments behind.
    int status = LUA_OK;
    IMLUA_LINE line = IMLUA_LINE_RUNTIME;
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->funcRef);
    int nargs = PushScalarArgs(L, args);
    if (nargs < 0) {
        lua_settop(L, base);
        if (!ArgsToRoots(*c, args)) {
            if (outermost)
                DisarmCall();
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
    if (status == LUA_OK && !IsSimpleLuaValue(L, -1)) {
        lua_pushcfunction(L, CollectBody);
        lua_insert(L, -2);
        lua_pushlightuserdata(L, c);
        lua_insert(L, -2);
        status = lua_pcall(L, 2, 0, 0);
        line = IMLUA_LINE_CONVERT;
        c->hasResult = status == LUA_OK;
    }
    if (outermost)
        lua_sethook(m_L, nullptr, 0, 0);
    // A limit a finalizer reached fails the call even when the script ended before noticing.
    int ok = status == LUA_OK && !m_budget.hit ? 1 : Finish(status, line);
    if (outermost)
        EndCall();
    return ok;
}

CImObj LuaState::Result(CallCtx* c) {
    if (c->hasResult)
        return CImObj(std::move(c->result));
    return SimpleLuaToHost(m_L, -1);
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
