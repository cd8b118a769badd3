// Helpers shared by the sequence containers: the move memo entry, the text join and index
// names.
#include "imobj/imseq.h"

#include "imobj/imcorelib_i.h"
#include "imobj/immap_i.h"
#include "imobj/immemo.h"

#include <charconv>
#include <cstdio>

ImSeq_PendingCopy::ImSeq_PendingCopy(CImObj* memo, IImObj* source, CImObj& copy)
    : m_memo(memo), m_source(source), m_copy(copy) {
    if (memo)
        ImObj_MoveMemoEnter(*memo, source, copy);
}

ImSeq_PendingCopy::~ImSeq_PendingCopy() {
    if (m_kept)
        return;
    if (m_memo)  // removing never allocates
        CImObT<IImMap>(*m_memo)->Remove(CImObj(reinterpret_cast<void*>(m_source->_GetObjId())));
    m_copy.Uninit();
}

ImSeq_TextJoin::ImSeq_TextJoin() : m_writer(ImObj_GetModule<IImMemProc>().NewBufWrite(128)) {
    if (m_writer.IsNotNull())
        m_sink = m_writer.GetInterface();
}

void ImSeq_TextJoin::Add(const CImObj& element, IMOBJTYPE t, bool hasNext) {
    if (!m_sink)
        return;
    // Integers are written as "%d" / "%u" would write them, without a string object between.
    if (t == IMOBJ_INT || t == IMOBJ_UINT) {
        char digits[16];
        std::to_chars_result r = t == IMOBJ_INT
                                     ? std::to_chars(digits, digits + 15, element.ReadInt())
                                     : std::to_chars(digits, digits + 15, element.ReadUint());
        m_sink->Write(digits, static_cast<int>(r.ptr - digits));
        if (hasNext)
            m_sink->Write(",", 1);
        return;
    }
    if (element.ReadIsNull())
        return;
    CImObj text = const_cast<CImObj&>(element).ToStr();  // reads the handle, changes nothing
    int length = text.GetStrLen();
    if (length <= 0)
        return;  // an empty text writes nothing, not even the separator
    m_sink->Write(text.GetStr().m_data, length);
    if (hasNext)
        m_sink->Write(",", 1);
}

CImObj ImSeq_TextJoin::Result() { return m_sink ? m_sink->MakeStr(1) : CImObj(); }

const char* ImSeq_IndexName(int i, char (&buffer)[16]) {
    std::snprintf(buffer, sizeof buffer, "%d", i);
    return buffer;
}
