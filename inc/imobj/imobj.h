// Umbrella header: everything a host needs.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"
#include "imos/imos_mem.h"
#include "imos/imos_str.h"
#include "imos/imos_sync.h"
#include "imos/imos_time.h"
#include "imos/imos_utf8.h"
#include "imos/imlog_i.h"
#include "imobj/immodule.h"
#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imfunc_i.h"
#include "imobj/imint64_i.h"
#include "imobj/imstr_i.h"
