#include "support/host_modules.h"

#include <cstdio>

namespace imtest {

CImObj ValueSet::_AttrGet(CImObj key) {
    int i = key.GetInt();
    return i >= 0 && i < static_cast<int>(values.size()) ? values[static_cast<size_t>(i)]
                                                         : CImObj();
}

CImObj VectorEnum::Next(IImFetch&) {
    ++pos;
    return CImObj();
}

CImObj ValueList::Facet::NewEnum() {
    if (m_owner->items.empty())
        return CImObj();
    auto* e = new CImObTReleaser<VectorEnum>();
    e->items = m_owner->items;
    CImObj v;
    v.SetPtr(e, 0);
    return v;
}

CImObj NewValueList(std::vector<CImObj> items) {
    auto* list = new CImObTReleaser<ValueList>();
    list->items = std::move(items);
    CImObj v;
    v.SetPtr(list, 0);
    return v;
}

namespace {

std::string TextOf(CImObj v) {
    IMPTR<char> s = v.GetStr();
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.GetLength())) : std::string();
}

}  // namespace

std::string FormatWith(const char* format, const std::vector<CImObj>& values) {
    std::string out;
    size_t next = 0;
    auto take = [&]() -> CImObj { return next < values.size() ? values[next++] : CImObj(); };
    char buf[64];
    for (const char* p = format; p && *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        std::string spec;
        ++p;
        while (*p == 'l' || *p == 'I' || *p == '6' || *p == '4')
            spec += *p++;
        CImObj v = *p == '%' ? CImObj() : take();
        switch (*p) {
        case '%': out += '%'; continue;
        case 'd':
            if (spec.empty())
                std::snprintf(buf, sizeof buf, "%d", v.GetInt());
            else
                std::snprintf(buf, sizeof buf, "%lld", v.GetInt64());
            break;
        case 'u':
            if (spec.empty())
                std::snprintf(buf, sizeof buf, "%u", v.GetUint());
            else
                std::snprintf(buf, sizeof buf, "%llu", v.GetUint64());
            break;
        case 'x': std::snprintf(buf, sizeof buf, "%x", v.GetUint()); break;
        case 'c': std::snprintf(buf, sizeof buf, "%c", static_cast<char>(v.GetInt())); break;
        case 'p':
            std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v.GetParam()));
            break;
        case 'f': std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v.GetFloat())); break;
        case 's': out += TextOf(v); continue;
        default:
            out += '%';
            out += spec;
            if (*p)
                out += *p;
            else
                --p;
            continue;
        }
        out += buf;
    }
    return out;
}

CImObj TestFormatter::Format(const char* format, CImObj args) {
    ++calls;
    std::vector<CImObj> values;
    if (CImObj::IsExtentClass(args, ValueSet::ClassId()))
        values = CImObT<ValueSet>(args)->values;
    else
        values.push_back(args);
    return CImObj(FormatWith(format, values));
}

CImObj TestSetMaker::MakeSet(const CImObj* const* values, int count) {
    auto* set = new CImObTReleaser<ValueSet>();
    for (int i = 0; i < count; ++i)
        set->values.push_back(*values[i]);
    CImObj v;
    v.SetPtr(set, 0);
    return v;
}

ScopedHostModules::ScopedHostModules() {
    g_moduleMgr->SetModule(IMMODULE_STRFORMAT, &formatter);
    g_moduleMgr->SetModule(IMMODULE_MKSET, &setMaker);
}

ScopedHostModules::~ScopedHostModules() {
    g_moduleMgr->SetModule(IMMODULE_STRFORMAT, nullptr);
    g_moduleMgr->SetModule(IMMODULE_MKSET, nullptr);
}

void RecordingSink::PrintText(IMPTR<char> text) {
    SinkCall call;
    call.kind = "text";
    if (text.m_data)
        call.text.assign(text.m_data, static_cast<size_t>(text.GetLength()));
    calls.push_back(call);
}

void RecordingSink::PrintObj(CImObj value, CImObjPrintArg& arg) {
    SinkCall call;
    call.kind = "obj";
    call.text = value.GetExtentClassName();
    call.depth = arg.depth;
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
    auto* p = new CImObTReleaser<RecordingSink>();
    *sink = p;
    CImObj v;
    v.SetPtr(p, 0);
    return v;
}

}  // namespace imtest
