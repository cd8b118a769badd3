// The platform's side of an event (library only). imos/imevent.cpp keeps what every platform
// shares: the State is made with the tracked allocator, counted by the CImEvent objects that
// name it, and closed and freed with the last of them. Each platform defines ImEventPlatform and
// its operations in imos/posix/imevent_posix.cpp or imos/win32/imevent_win32.cpp.
#pragma once

#include "imos/imos_sync.h"

#include <atomic>

// The platform's event object. Its layout is the platform's own; imevent.cpp only holds it.
struct ImEventPlatform;

// A new platform event with the given reset mode and initial state (tracked allocator), or
// null when memory or the platform fails.
IMOBJ_LOCAL ImEventPlatform* ImEventPlatform_Open(int manualReset, int initialState);
// Closes and frees what Open made.
IMOBJ_LOCAL void ImEventPlatform_Close(ImEventPlatform* e);
// Signals / clears the event: 1 on success, 0 when the platform refuses.
IMOBJ_LOCAL int ImEventPlatform_Set(ImEventPlatform* e);
IMOBJ_LOCAL int ImEventPlatform_Reset(ImEventPlatform* e);
// Waits as CImEvent::Wait states: 1 when signalled (an automatic-reset event is cleared), 0 on
// time-out or failure.
IMOBJ_LOCAL int ImEventPlatform_Wait(ImEventPlatform* e, int milliseconds);
