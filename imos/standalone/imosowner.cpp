// The owner of the platform layer's load-time state where imos/ is linked without the object
// model (its own test program): the state and the allocator lock, built at load in this order
// and torn down in reverse, after the pool is shut and the leak report has run. Without the
// object model no report sink is installed: internal-check reports go to the debugger channel.
#include "imos/imosload.h"

namespace {

struct ImOsOwner {
    ImOsOwner() = default;
    ImOsOwner(const ImOsOwner&) = delete;
    ImOsOwner& operator=(const ImOsOwner&) = delete;

    ~ImOsOwner() { ImOs_ShutAtExit(); }

    ImOsState os;
    CImCS allocLock;
};

ImOsOwner g_owner;

}  // namespace

ImOsState& ImOs_State() { return g_owner.os; }
CImCS& ImOs_AllocLock() { return g_owner.allocLock; }
