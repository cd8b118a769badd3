/*
 * Puts the host kit's modules in place for the length of a test and builds the list and sink
 * objects that tests pass to the library. The scoped classes clear an id only while the kit's own
 * module is still there. The sink turns each print callback into one SinkCall, in order of
 * arrival, and AllText later joins the text entries.
 */
#include "support/host_modules.h"

#include "imobj/imlist_i.h"

#include <cstring>

namespace imtest {

namespace {

// Removes the kit's module under id, leaving any other module alone.
void RemoveKitModule(unsigned id) {
    if (ImKit_Installed(id))
        g_moduleMgr->SetModule(id, nullptr);
}

}  // namespace

ScopedHostModules::ScopedHostModules() {
    ImKit_InstallFormatter();
    ImKit_InstallSetMaker();
}

ScopedHostModules::~ScopedHostModules() {
    RemoveKitModule(IMMODULE_STRFORMAT);
    RemoveKitModule(IMMODULE_MKSET);
}

ScopedMemProc::~ScopedMemProc() { RemoveKitModule(IMMODULE_MEMPROC); }

CImObj NewList(const std::vector<CImObj>& items) {
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    for (const CImObj& item : items)
        list->AddTail(item, 0);
    return list;
}

void RecordingSink::PrintText(IMPTR<char> text) {
    SinkCall call;
    call.kind = "text";
    // A null view is still recorded, as a "text" call with empty text.
    if (text.m_data) {
        // Text ends at its first 0 byte: the shared empty string's view holds one.
        const void* zero = std::memchr(text.m_data, 0, static_cast<size_t>(text.GetLength()));
        call.text.assign(text.m_data,
                         zero ? static_cast<size_t>(static_cast<const char*>(zero) - text.m_data)
                              : static_cast<size_t>(text.GetLength()));
    }
    calls.push_back(call);
}

void RecordingSink::PrintObj(CImObj value, CImObjPrintArg& arg) {
    SinkCall call;
    call.kind = "obj";
    call.text = value.GetExtentClassName();
    call.depth = arg.depth;
    // A std::string must not be built from a null pointer, so a missing name becomes "".
    call.name = arg.name ? arg.name : "";
    call.member = arg.member;
    call.value = value;
    calls.push_back(call);
}

void RecordingSink::PrintIndent(int depth) {
    SinkCall call;
    call.kind = "indent";
    call.depth = depth;
    calls.push_back(call);
}

std::string RecordingSink::AllText() const {
    std::string all;
    for (const SinkCall& c : calls)
        if (c.kind == "text")
            all += c.text;
    return all;
}

CImObj NewSink(RecordingSink** sink) {
    // The handle returned below adopts the object; the pointer given to the caller is only for
    // reading calls and owns nothing.
    auto* p = new CImObTReleaser<RecordingSink>();
    *sink = p;
    CImObj v;
    v.SetPtr(p, 0);
    return v;
}

}  // namespace imtest
