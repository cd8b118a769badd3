// Diagnostic output: the debug sink and the optional console copy.
#include "imos/imos_time.h"

#include "imos/imosload.h"
#include "imos/imdebugout.h"
#include "imos/imos_sync.h"
#include "imos/imos_utf8.h"
#include "imstructs.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// A text of 600 characters reaches the sink as pieces of 255, 255 and 90.
constexpr int kPieceLen = 255;

std::atomic<int> g_console{0};
// Null selects StderrSink. The release store and acquire load let a sink rely on whatever its
// installer wrote before setting it.
std::atomic<IMOS_DebugSink> g_sink{nullptr};

// Writes wide text to a C stream as UTF-8.
void WriteUtf8(std::FILE* stream, const wchar_t* text, int len) {
    IMSTR<char> utf8;
    if (IMOS_WToUtf8(utf8, IMPTR<wchar_t>(const_cast<wchar_t*>(text), len)) > 0)
        std::fwrite(utf8.m_data, 1, static_cast<size_t>(utf8.m_len), stream);
}

// The default sink: the platform's debugger channel, then standard error.
void DefaultSink(const wchar_t* piece, int len) {
    ImDebugOut_Write(piece, len);
    WriteUtf8(stderr, piece, len);
}

// Hands the text to the sink in terminated pieces of at most kPieceLen characters, in order.
void SendPieces(IMOS_DebugSink sink, const wchar_t* text, int len) {
    // One extra slot holds the terminator. The buffer is reused for each piece, so a sink must
    // copy text it wants to keep.
    wchar_t piece[kPieceLen + 1];
    for (int at = 0; at < len; at += kPieceLen) {
        const int n = len - at < kPieceLen ? len - at : kPieceLen;
        std::wmemcpy(piece, text + at, static_cast<size_t>(n));
        piece[n] = L'\0';
        sink(piece, n);
    }
}

}  // namespace

void CImOutput::Print(const char* text) {
    CImAutoLock guard(ImOs_OutputLock());
    if (!text || !*text)
        return;
    const size_t bytes = std::strlen(text);
    const int len = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    IMSTR<wchar_t> wide;
    if (IMOS_Utf8ToW(wide, IMPTR<char>(const_cast<char*>(text), len)) <= 0)
        return;
    if (g_console.load(std::memory_order_relaxed)) {
        WriteUtf8(stdout, wide.m_data, wide.m_len);
        std::fflush(stdout);
    }
    IMOS_DebugSink sink = g_sink.load(std::memory_order_acquire);
    SendPieces(sink ? sink : DefaultSink, wide.m_data, wide.m_len);
}

void CImOutput::SetConsole(int on) { g_console.store(on ? 1 : 0, std::memory_order_relaxed); }

// Null restores stderr. The output lock is not taken, so a Print already running may still call
// the former sink.
void IMOS_SetDebugSink(IMOS_DebugSink sink) { g_sink.store(sink, std::memory_order_release); }
