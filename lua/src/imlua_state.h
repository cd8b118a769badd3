// The engine's Lua state, its lock and allocator, and the per-call context (internal).
//
// Lua raises errors with longjmp, which skips C++ destructors. So every C function that Lua
// calls here is written in phases: Lua phases call the raising Lua API and hold only plain data
// (pointers, integers, fixed char arrays) in their frames; C++ phases are separate function calls
// that hold handles, finish (destroying them) before the next Lua call and throw nothing out.
// What must outlive a phase lives in the call context, which belongs to the frame that called
// lua_pcall and so is never skipped.
#pragma once

#include "imobj_lua/imlua.h"

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace imlua {

// The report source and the memory tag.
extern const char* const kSourceFile;

// Sends one report: tag "ERR", text, category "lua", 1, 1, the source file and line.
void Report(IMLUA_LINE line, const char* text);

// One value of a conversion in either direction. Tables refer to their elements by node index
// (edges); strings to their bytes in the context's text arena.
struct Node {
    enum Kind : uint8_t { Nil, Bool, Int, Num, Str, Text, Seq, IMap, SMap, Obj, Func };
    Kind kind = Nil;
    long long i = 0;  // Bool, Int
    double d = 0;     // Num
    size_t off = 0;   // Str, Text: bytes in the arena
    size_t len = 0;
    IImObj* obj = nullptr;  // Obj: kept alive by the context's kept handles
    int ref = LUA_NOREF;    // Func: registry reference
    uint32_t first = 0;     // Seq: values edges[first, first + count); maps: key, value pairs
    uint32_t count = 0;
    uint32_t built = 0;  // 1 + index of the made table or object, 0 while not made
};

class LuaState;

// The engine's lock: recursive, and on the uncontended path one atomic add to take it and one to
// give it up (no call into the platform). A thread that finds it held waits on an
// automatic-reset event, which the holder sets as it lets go while others wait: the lock then
// passes to exactly one waiter, so at most one signal is ever outstanding.
// Invariants: m_contenders counts the holder and the threads waiting for it (0 when free);
// m_owner names the holding thread, null when free, and only the holder writes it; m_depth is
// the holder's count of nested Locks, read and written by the holder only.
class EngineLock {
public:
    EngineLock() = default;
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    // Makes the event waiters sleep on; 0 when it cannot be made.
    int Init() { return m_handoff.Create(0, 0); }

    void Lock() {
        const void* self = ThreadToken();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;  // only this thread ever stores its own token
            return;
        }
        if (m_contenders.fetch_add(1, std::memory_order_acq_rel) > 0)
            WaitForHandoff();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void Unlock() {
        if (--m_depth > 0)
            return;
        m_owner.store(nullptr, std::memory_order_relaxed);
        if (m_contenders.fetch_sub(1, std::memory_order_acq_rel) > 1)
            m_handoff.Set();  // a waiter counted itself in: the lock passes to it
    }

private:
    // A token unique to the calling thread while it runs: the address of a thread-local byte.
    static const void* ThreadToken() {
        static thread_local char IMOBJ_TLS_MODEL t_token;
        return &t_token;
    }
    void WaitForHandoff();

    std::atomic<const void*> m_owner{nullptr};
    std::atomic<int> m_contenders{0};
    int m_depth = 0;
    CImEvent m_handoff;
};

// Holds an EngineLock for one scope.
class EngineGuard {
public:
    explicit EngineGuard(EngineLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~EngineGuard() { m_lock.Unlock(); }
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;

private:
    EngineLock& m_lock;
};

// The instruction and time limits of one budget: a call's, the close's, or one finalizer's.
// Invariant: 0 < chunk <= stepsLeft while steps is set and the budget is armed.
struct Budget {
    int armed = 0;                 // the count hook checks this budget
    unsigned long long steps = 0;  // instructions of the whole budget; 0: no instruction limit
    unsigned long long stepsLeft = 0;
    int chunk = 0;                  // instructions between two checks of the hook
    unsigned long long timeMs = 0;  // 0: no time limit
    std::chrono::steady_clock::time_point deadline;
    int hit = 0;  // IMLUA_LINE_STEPS or IMLUA_LINE_TIME once reached, else 0
};

// What one session (a call, a compile, ...) on the state needs beyond its frame. Reused across
// sessions of the same nesting level; Reset keeps the capacity.
struct CallCtx {
    LuaState* state = nullptr;
    std::vector<Node> nodes;
    std::vector<uint32_t> edges;
    std::string text;          // string bytes of Str and Text nodes
    std::vector<CImObj> kept;  // handles whose objects nodes borrow
    std::vector<CImObj> made;  // host objects made from tables, by Node::built
    std::unordered_map<const void*, uint32_t> memo;  // object or table -> node
    std::vector<int> pendingRefs;                    // registry references not yet owned by a value
    std::vector<uint32_t> roots;                     // nodes of the values to push
    int funcRef = LUA_NOREF;                         // the function to call
    int nresults = 0;                                // results the session expects
    uint32_t resultNode = 0;
    int hasResult = 0;  // result holds the host value of a call's first result
    CImObj result;
    const char* name = nullptr;  // chunk or global name
    const char* source = nullptr;
    size_t sourceLen = 0;

    void Reset() {
        funcRef = LUA_NOREF;
        nresults = 0;
        resultNode = 0;
        hasResult = 0;
        name = nullptr;
        source = nullptr;
        sourceLen = 0;
        if (HoldsScratch())
            ClearScratch();  // a call with scalars in and out uses none
    }

private:
    // Whether any of the containers or the result holds something.
    bool HoldsScratch() {
        return !nodes.empty() || !edges.empty() || !text.empty() || !memo.empty() ||
               !roots.empty() || !pendingRefs.empty() || !made.empty() || !kept.empty() ||
               result.CImObj::GetType() != IMOBJ_NULL;
    }
    void ClearScratch();
};

// The engine's state. Reference counted: the engine holds one reference and every script value
// one more, so a script value outliving the engine still finds its (closed) state. All fields
// but the count are used under the lock.
class LuaState {
public:
    // A new state with options; null (reported) when it cannot be made.
    static LuaState* Create(const ImLuaOptions& options);

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    EngineLock& Lock() { return m_lock; }
    lua_State* L() { return m_L; }
    // The state exists and is not being closed.
    int IsOpen() const { return m_L && !m_closing ? 1 : 0; }
    int MaxDepth() const { return m_maxDepth; }
    int Depth() const { return m_depth; }

    // Closes the Lua state unless a session is running on it. 1 when it is closed afterwards.
    int Close();
    // Drops a registry reference; nothing once the state is closed or closing.
    void Unref(int ref);

    void SetMemoryLimit(unsigned long long bytes) { m_memoryLimit = bytes; }
    void SetInstructionLimit(unsigned long long count) { m_stepLimit = count; }
    void SetTimeLimit(unsigned long long milliseconds) { m_timeLimitMs = milliseconds; }
    unsigned long long MemoryUsed() const { return m_L ? m_used : 0; }
    // The libraries of the options: the default set or none, and IMLUA_LIB_* flags beside it.
    int OpensLibraries() const { return m_openLibs; }
    unsigned ExtraLibraries() const { return m_extraLibs; }

    // Sessions nest on one thread; each level has its own context, made the first time the
    // level is reached and kept for the sessions after. Call under the lock.
    CallCtx* EnterCtx() {
        if (static_cast<size_t>(m_depth) < m_ctxs.size())
            return m_ctxs[m_depth++];
        return EnterNewCtx();
    }
    void LeaveCtx() {
        CallCtx* c = m_ctxs[m_depth - 1];
        for (int ref : c->pendingRefs)
            Unref(ref);
        c->Reset();
        --m_depth;
    }
    // The context of the innermost session, for the C functions Lua calls; null outside one.
    CallCtx* Current() { return m_depth > 0 ? m_ctxs[m_depth - 1] : nullptr; }

    // Runs fn with the context as its one argument in protected mode (no limits: finalizers that
    // run meanwhile get budgets of their own). On failure reports the error (with its reason's
    // line) and answers 0.
    int Protected(lua_CFunction fn, CallCtx* c, IMLUA_LINE errorLine);
    // Calls the script function of c with the elements of args (an array, set or list; null
    // for none) under the call's limits when outermost; 0 (reported) on failure. On success the
    // first result is at the top of the stack, and when it is no simple value (see
    // IsSimpleLuaValue) its host value is in c->result with c->hasResult set. The caller
    // restores the stack (StackMark) once it has taken the result.
    int Invoke(CallCtx* c, const CImObj& args);
    // The result of a call Invoke made successfully, made in place of the returned handle.
    CImObj Result(CallCtx* c);
    // Reports a failed protected call (status, error object at the top) under its reason's line,
    // or the limit the call's budget reached. 1 when status is LUA_OK and no limit was reached.
    int Finish(int status, IMLUA_LINE errorLine);

    // The state that owns L.
    static LuaState* From(lua_State* L) { return *static_cast<LuaState**>(lua_getextraspace(L)); }
    // Arms and disarms the limits of an outermost call; EndCall disarms them once the hook is
    // off.
    void ArmCall();
    void DisarmCall();
    void EndCall();

    // Script finalizers (imlua_finalizer.cpp calls them from its sentinel's __gc).
    // 0 once the budget finalizers now run under is spent: the finalizers still due are skipped.
    int FinalizersMayRun() const { return m_budget.hit ? 0 : 1; }
    // Resumes co, whose stack holds a finalizer and its object, from L under the budget in force
    // (a call's or the close's) or a fresh one, and reports its failure.
    void RunFinalizer(lua_State* L, lua_State* co);

private:
    LuaState() = default;
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Who armed m_budget: a finalizer shares it, or gets a fresh one when nobody did.
    enum class Owner { None, Call, Close };

    // EnterCtx at a level not reached before; null (reported) when memory runs out.
    CallCtx* EnterNewCtx();
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize);
    static void StepHook(lua_State* L, lua_Debug* ar);
    void CloseState();

    // Memory: the bytes ptr's block holds (Lua's osize unless a failed shrink kept it), the
    // record of a block kept at held bytes that Lua now believes smaller, and its end once the
    // block is freed or replaced.
    size_t HeldSize(void* ptr, size_t osize) const;
    void KeepBlock(void* ptr, size_t held, size_t believed);
    void ForgetKept(void* ptr);
    // An allocation was refused: collect at the next check, and stop at a passed deadline.
    void Refused();

    // Limits: a budget of steps instructions (0: none) and the time limit, armed when either or
    // the memory limit is set; the count hook is set on L.
    void ArmBudget(unsigned long long steps, lua_State* L);
    Budget FinalizerBudget() const;
    // The limit m_budget reached after one more chunk of instructions on L, or 0.
    int Spend(lua_State* L);
    // The text of the limit m_budget reached.
    void LimitText(char* text, size_t len) const;
    void ReportFinalizerError(lua_State* co, int status);

    std::atomic<long> m_refs{1};
    EngineLock m_lock;
    lua_State* m_L = nullptr;
    int m_closing = 0;
    int m_maxDepth = 100;
    unsigned long long m_used = 0;
    unsigned long long m_memoryLimit = 0;
    unsigned long long m_stepLimit = 0;
    unsigned long long m_timeLimitMs = 0;
    int m_openLibs = 0;
    unsigned m_extraLibs = 0;
    Budget m_budget;
    Owner m_owner = Owner::None;
    int m_refused = 0;  // an allocation was refused since the hook last looked
    // Blocks kept after a failed shrink, with the bytes they hold (Lua knows a smaller size).
    std::vector<std::pair<void*, size_t>> m_kept;
    int m_depth = 0;
    std::vector<CallCtx*> m_ctxs;
};

// Restores the height of a Lua stack at the end of a scope.
class StackMark {
public:
    explicit StackMark(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
    ~StackMark() { lua_settop(m_L, m_top); }
    StackMark(const StackMark&) = delete;
    StackMark& operator=(const StackMark&) = delete;

private:
    lua_State* m_L;
    int m_top;
};

// Holds the state's lock and one context level for a scope.
class Session {
public:
    explicit Session(LuaState& state);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Null when the state is closed or no context could be made (reported).
    CallCtx* Ctx() { return m_ctx; }

private:
    LuaState& m_state;
    EngineGuard m_guard;
    CallCtx* m_ctx = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Conversions (imlua_convert.cpp)

// Opens the default libraries of a new state and the IMLUA_LIB_* ones of extraLibs, with
// text-only loaders and the engine's setmetatable (imlua_libs.cpp).
void OpenLibraries(lua_State* L, unsigned extraLibs);
// Replaces setmetatable with the one that runs script finalizers under the limits, and
// registers what it needs (imlua_finalizer.cpp).
void RegisterFinalizers(lua_State* L);
// Registers the metatable of host-object userdata in a new state (imlua_object.cpp).
void RegisterObjectType(lua_State* L);
// Lua phase: pushes a new userdata holding one reference to obj.
void PushObject(lua_State* L, IImObj* obj);
// The object held by the host-object userdata at idx, or null for any other value.
IImObj* ToObject(lua_State* L, int idx);

// Sizes of a context's scratch, to drop what one C function added (DropScratch).
struct Marks {
    size_t nodes, edges, text, kept, made;
};
Marks TakeMarks(const CallCtx& c);
void DropScratch(CallCtx& c, const Marks& m);
// Whether the nodes from index first on need an anchor table (tables or objects) to push.
int NeedsAnchor(const CallCtx& c, size_t first);

// C++ phase: describes a host value as nodes of c; the new node's index. Fails (0, with the
// message in err) past the depth limit or when memory runs out.
int HostToNodes(CallCtx& c, const CImObj& v, int depth, uint32_t* node, char* err, size_t errLen);
// Lua phase: pushes node (and what it refers to) onto L. Tables and userdata made are kept in
// the table at stack index anchor under their node index + 1, so that shared ones are made once.
void PushNode(lua_State* L, CallCtx& c, uint32_t node, int anchor);
// Lua phase: describes the Lua value at index idx as nodes of c. Raises past the depth limit.
uint32_t LuaToNodes(lua_State* L, CallCtx& c, int idx, int depth);
// C++ phase: the host value of node; 0 (message in err) when memory runs out.
int NodesToHost(CallCtx& c, uint32_t node, CImObj* out, char* err, size_t errLen);
// C++ phase: the elements of args (null: none; an array, set or list) described as the roots
// of c; 0 (reported) when they cannot be.
int ArgsToRoots(CallCtx& c, const CImObj& args);
// The most arguments PushScalarArgs pushes.
constexpr int kMaxScalarArgs = 16;
// Outside protected mode: pushes the elements of args when it is a set or array of at most
// kMaxScalarArgs scalars (which allocates nothing, so nothing can raise) and answers their
// count; -1, with nothing pushed, for anything else. The caller has made room for them.
int PushScalarArgs(lua_State* L, const CImObj& args);
// Whether node is pushed without allocating (nil, booleans and numbers), so without raising.
int IsScalarNode(const Node& n);
// Whether the Lua value at idx is simple: none, nil, a boolean, a number or a string.
int IsSimpleLuaValue(lua_State* L, int idx);
// Outside protected mode: the host value of the simple Lua value at idx, read without anything
// that could raise (null for any other value).
CImObj SimpleLuaToHost(lua_State* L, int idx);
// The Lua phase that makes a table result: the value at index 2, the context at index 1.
int CollectBody(lua_State* L);

// Script values (imlua_engine.cpp).
CImObj NewScriptValue(LuaState* state, int ref);
// The registry reference of a script value of state, or LUA_NOREF for anything else.
int ScriptValueRef(IImObj* v, LuaState* state);

}  // namespace imlua
