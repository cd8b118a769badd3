// Events: a counted State shared by every CImEvent that names it, made with the tracked
// allocator and freed with the last one; the platform's event inside it (imos/imevent_state.h).
#include "imos/imos_sync.h"

#include "imos/imevent_state.h"
#include "imos/imlog_i.h"

#include <new>

// Source name and lines that the internal-check reports of events carry.
static const char kEventFile[] = "imos/imevent";
enum { kLineCreate = 142, kLineSet = 166, kLineReset = 181 };

struct IMOBJ_LOCAL CImEvent::State {
    std::atomic<long> refs{1};
    ImEventPlatform* event = nullptr;

    // A new event with one reference, or null when memory or the platform fails.
    static State* New(int manualReset, int initialState) {
        State* s = nullptr;
        try {
            s = new State;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (s)
            s->event = ImEventPlatform_Open(manualReset, initialState);
        if (!s || !s->event) {
            delete s;
            return nullptr;
        }
        return s;
    }
    static void AddRef(State* s) {
        if (s)
            s->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(State* s) {
        if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ImEventPlatform_Close(s->event);
            delete s;
        }
    }
};

CImEvent::CImEvent() : m_hEvent(nullptr) {}

CImEvent::CImEvent(const CImEvent& other) : m_hEvent(other.m_hEvent) { State::AddRef(m_hEvent); }

CImEvent& CImEvent::operator=(const CImEvent& other) {
    // Take the new reference before dropping the old one, so self-assignment is harmless.
    State* old = m_hEvent;
    State::AddRef(other.m_hEvent);
    m_hEvent = other.m_hEvent;
    State::Release(old);
    return *this;
}

CImEvent::~CImEvent() { Destroy(); }

int CImEvent::Create(int manualReset, int initialState) {
    Destroy();
    m_hEvent = State::New(manualReset, initialState);
    if (!m_hEvent) {
        IMOS_ReportCheck("m_hEvent == NULL", kEventFile, kLineCreate);
        return 0;
    }
    return 1;
}

int CImEvent::Set() {
    if (!m_hEvent)
        return 0;
    if (!ImEventPlatform_Set(m_hEvent->event)) {
        IMOS_ReportCheck("!::SetEvent( m_hEvent )", kEventFile, kLineSet);
        return 0;
    }
    return 1;
}

int CImEvent::Reset() {
    if (!m_hEvent)
        return 0;
    if (!ImEventPlatform_Reset(m_hEvent->event)) {
        IMOS_ReportCheck("!::ResetEvent( m_hEvent )", kEventFile, kLineReset);
        return 0;
    }
    return 1;
}

int CImEvent::Wait(int milliseconds) {
    return m_hEvent ? ImEventPlatform_Wait(m_hEvent->event, milliseconds) : 0;
}

void CImEvent::Destroy() {
    State* s = m_hEvent;
    m_hEvent = nullptr;
    State::Release(s);
}

int CImEvent::EnsureInitialized() const { return m_hEvent ? 1 : 0; }
