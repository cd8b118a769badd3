// Thread-exit cleanup on POSIX: the destructor of a thread_local owner.
#include "imos/imthreadexit.h"

namespace {

struct ThreadOwner {
    ImThreadState* state = nullptr;
    ~ThreadOwner() {
        ImThreadState* s = state;
        state = nullptr;
        if (s)
            ImThread_Detach(s);
    }
};

thread_local ThreadOwner t_owner;

}  // namespace

void ImThreadExit_Watch(ImThreadState* s) { t_owner.state = s; }

bool ImThreadExit_OthersEnded() { return false; }
