// Events on Win32: one event object of the kernel per CImEvent::Create. Every CImEvent that
// names it holds a handle of its own (copies duplicate the handle), and the kernel closes the
// event with the last handle, so each copy is closed exactly once, by itself.
#include "imos/imos_sync.h"

#include "imos/imlog_i.h"
#include "imos/win32/imwin32.h"

// Source name and lines that the internal-check reports of events carry.
static const char kEventFile[] = "imos/imevent";
enum { kLineCreate = 142, kLineSet = 166, kLineReset = 181 };

// The handle lives in the State pointer: a State is never defined on this platform. (Templates,
// since the event's State is private to it: they are instantiated from its members.)
template <class State>
static HANDLE Handle(State* s) {
    return static_cast<HANDLE>(s);
}

template <class State>
static State* Named(HANDLE h) {
    return static_cast<State*>(h);
}

// A second handle of the same event, or null when there is none or it cannot be made.
template <class State>
static State* Duplicate(State* s) {
    HANDLE copy = nullptr;
    if (!s || !DuplicateHandle(GetCurrentProcess(), Handle(s), GetCurrentProcess(), &copy, 0,
                               FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return Named<State>(copy);
}

CImEvent::CImEvent() : m_hEvent(nullptr) {}

CImEvent::CImEvent(const CImEvent& other) : m_hEvent(Duplicate(other.m_hEvent)) {}

CImEvent& CImEvent::operator=(const CImEvent& other) {
    // The new handle is made before the old one is closed, so self-assignment is harmless.
    State* copy = Duplicate(other.m_hEvent);
    Destroy();
    m_hEvent = copy;
    return *this;
}

CImEvent::~CImEvent() { Destroy(); }

int CImEvent::Create(int manualReset, int initialState) {
    Destroy();
    m_hEvent = Named<State>(CreateEventW(nullptr, manualReset ? TRUE : FALSE,
                                  initialState ? TRUE : FALSE, nullptr));
    if (!m_hEvent) {
        IMOS_ReportCheck("m_hEvent == NULL", kEventFile, kLineCreate);
        return 0;
    }
    return 1;
}

int CImEvent::Set() {
    if (!m_hEvent)
        return 0;
    if (!SetEvent(Handle(m_hEvent))) {
        IMOS_ReportCheck("!::SetEvent( m_hEvent )", kEventFile, kLineSet);
        return 0;
    }
    return 1;
}

int CImEvent::Reset() {
    if (!m_hEvent)
        return 0;
    if (!ResetEvent(Handle(m_hEvent))) {
        IMOS_ReportCheck("!::ResetEvent( m_hEvent )", kEventFile, kLineReset);
        return 0;
    }
    return 1;
}

int CImEvent::Wait(int milliseconds) {
    if (!m_hEvent)
        return 0;
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(Handle(m_hEvent), timeout) == WAIT_OBJECT_0 ? 1 : 0;
}

void CImEvent::Destroy() {
    State* s = m_hEvent;
    m_hEvent = nullptr;
    if (s)
        CloseHandle(Handle(s));
}

int CImEvent::EnsureInitialized() const { return m_hEvent ? 1 : 0; }
