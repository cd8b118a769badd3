// Events on Win32: one event object of the kernel per Create, its handle standing for the
// platform event (the counted State around it comes from imos/imevent.cpp). The type
// ImEventPlatform is never defined here: the pointer is the HANDLE itself.
#include "imos/imevent_state.h"

#include "imos/win32/imwin32.h"

static HANDLE Handle(ImEventPlatform* e) { return static_cast<HANDLE>(e); }

ImEventPlatform* ImEventPlatform_Open(int manualReset, int initialState) {
    return static_cast<ImEventPlatform*>(
        CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr));
}

void ImEventPlatform_Close(ImEventPlatform* e) { CloseHandle(Handle(e)); }

int ImEventPlatform_Set(ImEventPlatform* e) { return SetEvent(Handle(e)) ? 1 : 0; }

int ImEventPlatform_Reset(ImEventPlatform* e) { return ResetEvent(Handle(e)) ? 1 : 0; }

int ImEventPlatform_Wait(ImEventPlatform* e, int milliseconds) {
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(Handle(e), timeout) == WAIT_OBJECT_0 ? 1 : 0;
}
