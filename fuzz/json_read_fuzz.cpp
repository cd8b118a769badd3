// The JSON reader on any bytes, with a round trip on what it accepts: the text written from the
// value reads back to the same tree (kinds, key order, doubles bit for bit), and writing that
// gives the same text again. A rejection must carry a message and a place inside the input.
//
// Input: one byte of options (strict, string-keyed maps, UTF-8 repair, a small depth limit),
// then the text, as an exactly sized heap copy.
#include "imobj_json/imjson.h"
#include "fuzz_strobj_support.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>

namespace {

using fuzz::Check;

// A buffer (a string that held a 0 byte) comes back as its base64 string: same text either way.
void CheckSameTree(CImObj a, CImObj b) {
    if (a.GetExtType() == IMOBJEXT_BUF) {
        Check(b.GetExtType() == IMOBJEXT_STR);
        return;
    }
    Check(a.GetType() == b.GetType() && a.GetExtType() == b.GetExtType());
    switch (a.GetExtType()) {
    case IMOBJEXT_DOUBLE: {
        double x = a.GetDouble(), y = b.GetDouble();
        Check(std::memcmp(&x, &y, sizeof x) == 0);
        return;
    }
    case IMOBJEXT_INT64: Check(a.GetInt64() == b.GetInt64()); return;
    case IMOBJEXT_SET: {
        CImObT<IImSet> x(a), y(b);
        Check(x->GetCount() == y->GetCount());
        for (int i = 0; i < x->GetCount(); ++i)
            CheckSameTree(x->GetAt(i), y->GetAt(i));
        return;
    }
    case IMOBJEXT_DICT:
    case IMOBJEXT_SMAP: {
        CImObT<IImMap> x(a), y(b);
        Check(x->GetCount() == y->GetCount());
        CImObT<IImIter> i = x->NewIter(), j = y->NewIter();
        for (; !i->IsEnd(); i->Next(), j->Next()) {
            Check(!j->IsEnd() && i->GetKey().IsDataEqual(j->GetKey()));
            CheckSameTree(i->GetValue(), j->GetValue());
        }
        return;
    }
    default: Check(a.IsDataEqual(b) == 1);
    }
}

std::string Text(const CImObj& v, const ImJsonWriteOptions& options) {
    ImJsonError error;
    CImObj text = ImJson_WriteStr(v, &options, &error);
    Check(text.IsNotNull());
    IMPTR<char> t = text.GetStr();
    return std::string(t.m_data, static_cast<size_t>(t.m_len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartRuntime();
    fuzz::Input in(data, size);
    unsigned flags = in.Byte();
    ImJsonReadOptions read;
    read.strict = flags & 1;
    read.stringKeyedMaps = (flags >> 1) & 1;
    read.replaceInvalidUtf8 = (flags >> 2) & 1;
    if (flags & 8)
        read.maxDepth = 1 + (flags >> 4);
    IMPTR<char> text = in.Rest();
    size_t len = static_cast<size_t>(text.m_len);
    ImJsonError error;
    CImObj first = ImJson_Read(text.m_data, len, &read, &error);
    if (first.IsNull()) {
        Check(error.message[0] != 0 && error.line >= 1 && error.column >= 1);
        Check(read.replaceInvalidUtf8 || error.offset <= len);
        return 0;
    }
    ImJsonWriteOptions write;
    write.indent = (flags >> 4) & 3;
    write.asciiOnly = (flags >> 6) & 1;
    std::string written = Text(first, write);
    ImJsonReadOptions again = read;
    again.strict = 0;  // a buffer's base64 text, or a key cut at its 0 byte, is not strict-clean
    CImObj second = ImJson_Read(written.data(), written.size(), &again, &error);
    Check(second.IsNotNull());
    CheckSameTree(first, second);
    Check(Text(second, write) == written);
    return 0;
}
