// The borrowed walk over the built-in maps (inc/imobj/immap_i.h); its steps live with the maps
// (imobj/immapbase.h).
#include "imobj/immap_i.h"

#include "imobj/immapbase.h"

#include <utility>

CImMapWalk::CImMapWalk(CImObj map) : m_map(std::move(map)) {
    if (!ImSMap_BindWalk(*this) && !ImIMap_BindWalk(*this))
        m_map = CImObj();
}

bool CImMapWalk::Next() { return m_step && m_step(*this); }

void CImMapWalk::MakeTexts() const {
    m_textsMade = true;
    if (m_makeTexts)
        m_makeTexts(*this);
}
