// Paths and standard directories: path text operations, directory creation and the standard
// directory layout below the library's own file.
#include "imos/imos_path.h"

#include "imos/imosload.h"
#include "imos/imfile.h"
#include "imos/imlog_i.h"
#include "imos/imos_mem.h"
#include "imos/imos_path_state.h"
#include "imos/imos_str.h"

#include <climits>
#include <cstring>

namespace {

// An object inside the library; its address names the library's file.
const char kModuleAnchor = 0;

// The source text of this unit's internal-check reports, and the line the report names.
const char kSource[] = "imos/imos";
const int kLineDelFileEmpty = 1201;

// Relative parts of the layout; all end with a separator.
const char kResPart[] = "res\\";
const char kPkgResPart[] = "pkgdata\\res\\";
const char kDataPart[] = "data\\";
const char kPkgDataPart[] = "pkgdata\\data\\";
const char kUsrResPart[] = "usr_res\\";
const char kUsrDataPart[] = "usr_data\\";
const char kLogPart[] = "log\\";
// The temp directory: the user data directory + "temp/" (a forward slash, as the layout has it).
const char kTempPart[] = "usr_data\\temp/";
const char kPkgDirName[] = "pkgdata";

// Separators for IMOS_Split and the trim set of IMOS_ConnectPath.
const IMPTR<char> kSeps[] = {IMPTR<char>(const_cast<char*>("/"), 1),
                             IMPTR<char>(const_cast<char*>("\\"), 1), IMPTR<char>()};
const IMPTR<char> kSepSet(const_cast<char*>("\\/"), 2);

ImPathState& State() { return ImOs_Paths(); }

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The view cut at its first 0 byte; {null, 0} when nothing is left.
IMPTR<char> Cut(IMPTR<char> v) {
    if (v.IsEmpty())
        return IMPTR<char>();
    const void* zero = std::memchr(v.m_data, 0, static_cast<size_t>(v.m_len));
    const int len = zero ? static_cast<int>(static_cast<const char*>(zero) - v.m_data) : v.m_len;
    return len > 0 ? IMPTR<char>(v.m_data, len) : IMPTR<char>();
}

IMPTR<char> View(const char* text) {
    return text ? IMPTR<char>(const_cast<char*>(text), static_cast<int>(std::strlen(text)))
                : IMPTR<char>();
}

IMPTR<char> View(const IMSTR<char>& text) { return IMPTR<char>(text.m_data, text.m_len); }

// out = a + b + c (each cut at its first 0 byte); empty when all three are.
void Concat(IMSTR<char>& out, IMPTR<char> a, IMPTR<char> b = IMPTR<char>(),
            IMPTR<char> c = IMPTR<char>()) {
    out.Free();
    const IMPTR<char> parts[] = {Cut(a), Cut(b), Cut(c)};
    long long total = 0;
    for (const IMPTR<char>& p : parts)
        total += p.GetLength();
    if (total <= 0 || total > INT_MAX - 1 || !out.Alloc(static_cast<int>(total)))
        return;
    char* at = out.m_data;
    for (const IMPTR<char>& p : parts) {
        if (p.GetLength() > 0)
            std::memcpy(at, p.m_data, static_cast<size_t>(p.m_len));
        at += p.GetLength();
    }
}

bool Equals(IMPTR<char> v, const char* text) {
    const size_t n = std::strlen(text);
    return v.GetLength() == static_cast<int>(n) && std::memcmp(v.m_data, text, n) == 0;
}

// Whether v lies inside the text block of holder (so freeing holder would free v's text).
bool Inside(IMPTR<char> v, const IMSTR<char>& holder) {
    if (v.IsEmpty() || holder.m_data == nullptr)
        return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(v.m_data);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(holder.m_data);
    return at >= begin && at <= begin + static_cast<uintptr_t>(holder.m_len);
}

// The sub argument of a getter, copied aside when it views out: every getter empties out before
// it reads sub.
class SubArg {
public:
    SubArg(const IMSTR<char>& out, IMPTR<char> sub) : m_view(sub) {
        if (Inside(sub, out)) {
            m_copy.Assign(Cut(sub));
            m_view = View(m_copy);
        }
    }
    SubArg(const SubArg&) = delete;
    SubArg& operator=(const SubArg&) = delete;
    IMPTR<char> Get() const { return m_view; }

private:
    IMSTR<char> m_copy;
    IMPTR<char> m_view;
};

// ---- simplification -----------------------------------------------------------------------

// Applies "." and ".." to the split components, in order. fixed (may be null) is a component
// that ".." never removes: the drive of a path rooted there.
void WalkDots(IMList<IMPTR<char>>& parts, IMList<IMPTR<char>>::Position fixed) {
    for (IMList<IMPTR<char>>::Position pos = parts.GetHeadPosition(); pos;) {
        IMList<IMPTR<char>>::Position here = pos;
        const IMPTR<char> c = parts.GetNext(pos);
        if (Equals(c, ".")) {
            parts.RemoveAt(here);
        } else if (Equals(c, "..")) {
            IMList<IMPTR<char>>::Position before = here->prev;  // a component already kept
            if (before && before != fixed && !Equals(before->value, "..")) {
                parts.RemoveAt(before);
                parts.RemoveAt(here);
            }
        }
    }
}

// ---- file system --------------------------------------------------------------------------

// A terminated copy of path for the file system: every backslash becomes '/'.
void FileSystemPath(IMSTR<char>& out, IMPTR<char> path) { IMOS_ReplaceBackSlash(path, out); }

// Whether exe directory + "pkgdata" is a directory; false (and *known = false) while the exe
// directory is unknown, so that a relative "pkgdata" is never looked for in the working directory.
bool PkgDirExists(bool* known) {
    IMSTR<char> dir;
    IMOS_GetExeDir(dir);
    *known = !dir.IsEmpty();
    if (!*known)
        return false;
    IMSTR<char> path;
    Concat(path, View(dir), View(kPkgDirName));
    FileSystemPath(path, View(path));
    return !path.IsEmpty() && ImFile_IsDir(path.m_data);
}

// The library's own file, absolute, as the dynamic loader names it; empty when unknown.
void ModuleFileName(IMSTR<char>& out) { ImFile_ModulePath(out, State().m_module); }

// Exe directory + part + sub, or empty when the exe directory is unknown. part is asked for only
// once the exe directory is known (deciding the layout looks at the file system).
void BelowExeDir(IMSTR<char>& out, const char* (*part)(), IMPTR<char> sub) {
    out.Free();
    IMSTR<char> exeDir;
    IMOS_GetExeDir(exeDir);
    if (exeDir.IsEmpty())
        return;
    Concat(out, View(exeDir), View(part()), sub);
}

// How one standard directory is found: its override (null: none), the OS context's operation and
// the layout part below the exe directory.
struct DirRule {
    IMSTR<char> ImPathState::*override;
    void (IImOSContext::*ask)(IMSTR<char>&, IMPTR<char>);
    const char* (*part)();
};

const char* ResPart() { return IMOS_GetUsePkgDir() ? kPkgResPart : kResPart; }
const char* DataPart() { return IMOS_GetUsePkgDir() ? kPkgDataPart : kDataPart; }
const char* UsrResPart() { return kUsrResPart; }
const char* UsrDataPart() { return kUsrDataPart; }
const char* LogPart() { return kLogPart; }
const char* TempPart() { return kTempPart; }

const DirRule kResRule = {&ImPathState::m_resDir, &IImOSContext::GetResDir, &ResPart};
const DirRule kDataRule = {&ImPathState::m_dataDir, &IImOSContext::GetDataDir, &DataPart};
const DirRule kLogRule = {&ImPathState::m_logDir, &IImOSContext::GetLogDir, &LogPart};
const DirRule kTempRule = {&ImPathState::m_tempDir, &IImOSContext::GetTempDir, &TempPart};
const DirRule kUsrResRule = {nullptr, &IImOSContext::GetUsrResDir, &UsrResPart};
const DirRule kUsrDataRule = {nullptr, &IImOSContext::GetUsrDataDir, &UsrDataPart};

// The override + sub, else the context's answer, else exe directory + part + sub.
void StdDir(const DirRule& rule, IMSTR<char>& out, IMPTR<char> subArg) {
    const SubArg sub(out, subArg);
    out.Free();
    ImPathState& s = State();
    {
        CImAutoLock guard(s.m_lock);
        if (rule.override && !(s.*rule.override).IsEmpty()) {
            Concat(out, View(s.*rule.override), sub.Get());
            return;
        }
        if (s.m_context) {
            (s.m_context->*rule.ask)(out, sub.Get());
            return;
        }
    }
    BelowExeDir(out, rule.part, sub.Get());
}

// The copy is made outside the lock and swapped in; the old text is freed after it.
void SetOverride(IMSTR<char> ImPathState::*slot, const char* dir) {
    IMSTR<char> value;
    if (dir && *dir)
        value.Assign(View(dir));
    ImPathState& s = State();
    CImAutoLock guard(s.m_lock);
    (s.*slot).Swap(value);
}

}  // namespace

// ---- state --------------------------------------------------------------------------------

ImPathState::ImPathState() : m_module(&kModuleAnchor) {}

ImPathState::~ImPathState() { SetContext(nullptr); }

void ImPathState::SetContext(IImOSContext* ctx) {
    IImOSContext* old = nullptr;
    {
        CImAutoLock guard(m_lock);  // waits for calls into the old context to finish
        if (ctx == m_context)
            return;
        old = m_context;
        m_context = ctx;
    }
    if (old)
        old->Release();
}

// ---- path text ----------------------------------------------------------------------------

int IMOS_HasBackSlash(IMPTR<char> path) {
    // A backslash byte is never part of a multi-byte UTF-8 sequence: a byte search is the same.
    const IMPTR<char> p = Cut(path);
    return !p.IsEmpty() && std::memchr(p.m_data, '\\', static_cast<size_t>(p.m_len)) ? 1 : 0;
}

// Built aside and swapped in, so path may view out.
void IMOS_ReplaceBackSlash(IMPTR<char> path, IMSTR<char>& out) {
    IMSTR<char> copy;
    copy.Assign(Cut(path));
    for (int i = 0; i < copy.GetLength(); ++i)
        if (copy.m_data[i] == '\\')
            copy.m_data[i] = '/';
    out.Swap(copy);
}

int IMOS_IsFullPath(IMPTR<char> path) {
    const IMPTR<char> p = Cut(path);
    if (p.IsEmpty())
        return 1;
    return (p.m_data[0] == '/' || (p.m_len >= 2 && p.m_data[1] == ':')) ? 1 : 0;
}

void IMOS_GetParentDir(IMPTR<char> path, IMPTR<char>& out) {
    const IMPTR<char> p = Cut(path);
    int last = -1;
    int beforeLast = -1;
    for (int i = 0; i < p.GetLength(); ++i) {
        if (IsSep(p.m_data[i])) {
            beforeLast = last;
            last = i;
        }
    }
    const int end = (last == p.GetLength() - 1) ? beforeLast : last;
    if (end >= 0)
        out = IMPTR<char>(p.m_data, end + 1);
}

void IMOS_SplitPath(IMPTR<char> path, IMPTR<char>* dir, IMPTR<char>* name, IMPTR<char>* ext) {
    const IMPTR<char> p = Cut(path);
    const int len = p.GetLength();
    int lastSep = -1;
    int lastDot = -1;
    for (int i = 0; i < len; ++i) {
        if (IsSep(p.m_data[i]))
            lastSep = i;
        else if (p.m_data[i] == '.')
            lastDot = i;
    }
    if (lastDot < lastSep)
        lastDot = -1;  // a '.' of a directory component starts no extension
    const int nameStart = lastSep + 1;
    const int nameEnd = lastDot >= 0 ? lastDot : len;
    if (dir)
        *dir = lastSep >= 0 ? IMPTR<char>(p.m_data, lastSep + 1) : IMPTR<char>();
    if (name)
        *name = nameEnd > nameStart ? IMPTR<char>(p.m_data + nameStart, nameEnd - nameStart)
                                    : IMPTR<char>();
    if (ext)
        *ext = lastDot >= 0 ? IMPTR<char>(p.m_data + lastDot, len - lastDot) : IMPTR<char>();
}

int IMOS_ConnectPath(IMSTR<char>& out, IMList<IMPTR<char>>& parts, unsigned flags) {
    for (IMList<IMPTR<char>>::Position pos = parts.GetHeadPosition(); pos;) {
        IMPTR<char>& part = parts.GetNext(pos);
        if (part.IsEmpty())
            continue;
        const IMPTR<char> trimmed = IMOS_Trim(part, kSepSet, kSepSet);
        if (trimmed.m_data != part.m_data || trimmed.m_len != part.m_len)
            part = trimmed;
    }
    return IMOS_Connect(out, parts, IMPTR<char>(const_cast<char*>("\\"), 1),
                        flags & (IMOS_CONNECT_SEPLAST | IMOS_CONNECT_SEPFIRST));
}

// Built aside and swapped in, so path may point into out.
void IMOS_SimplifyPath(IMSTR<char>& out, IMPTR<char> path) {
    IMSTR<char> result;
    const IMPTR<char> p = Cut(path);
    if (!p.IsEmpty() && !std::memchr(p.m_data, '.', static_cast<size_t>(p.m_len))) {
        result.Assign(p);
    } else if (!p.IsEmpty()) {
        // The text holds a '.', so there is at least one piece: 0 means a node was refused.
        IMList<IMPTR<char>> parts;
        if (IMOS_Split(parts, p, kSeps, IMOS_SPLIT_PIECES | IMOS_SPLIT_TRIM, 0, -1) > 0) {
            const bool lead = IsSep(p.m_data[0]);
            const bool trail = IsSep(p.m_data[p.m_len - 1]);
            // Without a leading separator the first piece is the first component; a drive there
            // (C:, C:x) is the path's root.
            IMList<IMPTR<char>>::Position first = parts.GetHeadPosition();
            const bool drive =
                !lead && first->value.GetLength() >= 2 && first->value.m_data[1] == ':';
            WalkDots(parts, drive ? first : nullptr);
            IMOS_ConnectPath(
                result, parts,
                (lead ? IMOS_CONNECT_SEPFIRST : 0u) | (trail ? IMOS_CONNECT_SEPLAST : 0u));
        }
    }
    out.Swap(result);
}

int IMOS_CreateDir(IMPTR<char> path, int* existed) {
    IMPTR<char> p = Cut(path);
    if (p.IsEmpty())
        return -1;
    {
        ImPathState& s = State();
        CImAutoLock guard(s.m_lock);
        if (s.m_context)
            return s.m_context->CreateDir(path, existed);
    }
    if (p.m_len > 1 && IsSep(p.m_data[p.m_len - 1]))
        --p.m_len;  // never the root itself
    IMSTR<char> fsPath;
    FileSystemPath(fsPath, p);
    if (fsPath.IsEmpty())
        return -1;
    if (ImFile_Exists(fsPath.m_data)) {
        if (existed)
            *existed = 1;
        return 0;
    }
    if (existed)
        *existed = 0;
    return ImFile_MakeDir(fsPath.m_data);
}

int IMOS_DelFile(IMPTR<char> path) {
    if (path.IsEmpty())
        return -1;
    {
        ImPathState& s = State();
        CImAutoLock guard(s.m_lock);
        if (s.m_context)
            return s.m_context->DelFile(path);
    }
    IMSTR<char> fsPath;
    FileSystemPath(fsPath, path);
    if (fsPath.IsEmpty()) {
        IMOS_ReportCheck("pathW.IsEmpty()", kSource, kLineDelFileEmpty);
        return -1;
    }
    return ImFile_Delete(fsPath.m_data);
}

// ---- standard directories -----------------------------------------------------------------

void IMOS_SetExePath(const char* path) {
    if (!path || !*path)
        return;
    IMSTR<char> exePath;
    IMOS_SimplifyPath(exePath, View(path));
    IMPTR<char> parent;
    IMOS_GetParentDir(View(exePath), parent);
    IMSTR<char> exeDir;
    exeDir.Assign(parent);
    ImPathState& s = State();
    CImAutoLock guard(s.m_lock);  // both caches change at once
    s.m_exePath.Swap(exePath);
    s.m_exeDir.Swap(exeDir);
}

void IMOS_GetExePath(IMSTR<char>& out) {
    out.Free();
    ImPathState& s = State();
    CImAutoLock guard(s.m_lock);
    if (s.m_context) {
        s.m_context->GetExePath(out);
        return;
    }
    if (s.m_exePath.IsEmpty()) {
        guard.Unlock();
        IMSTR<char> file;
        ModuleFileName(file);
        IMSTR<char> exePath;
        IMOS_SimplifyPath(exePath, View(file));
        guard.Lock();
        if (s.m_exePath.IsEmpty())  // another thread may have filled it meanwhile
            s.m_exePath.Swap(exePath);
    }
    out.Assign(View(s.m_exePath));
}

void IMOS_GetExeDir(IMSTR<char>& out, IMPTR<char> subArg) {
    const SubArg sub(out, subArg);
    out.Free();
    ImPathState& s = State();
    CImAutoLock guard(s.m_lock);
    if (s.m_context) {
        s.m_context->GetExeDir(out, sub.Get());
        return;
    }
    if (s.m_exeDir.IsEmpty()) {
        guard.Unlock();
        IMSTR<char> exePath;
        IMOS_GetExePath(exePath);
        IMPTR<char> dir;
        IMOS_SplitPath(View(exePath), &dir, nullptr, nullptr);
        IMSTR<char> exeDir;
        exeDir.Assign(dir);
        guard.Lock();
        if (s.m_exeDir.IsEmpty())
            s.m_exeDir.Swap(exeDir);
    }
    // An unknown exe directory stays empty: sub alone would name a place in the working
    // directory.
    if (!s.m_exeDir.IsEmpty())
        Concat(out, View(s.m_exeDir), sub.Get());
}

void IMOS_SetLogDir(const char* dir) { SetOverride(&ImPathState::m_logDir, dir); }

void IMOS_GetLogDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kLogRule, out, sub); }

void IMOS_SetResDir(const char* dir) { SetOverride(&ImPathState::m_resDir, dir); }
void IMOS_SetDataDir(const char* dir) { SetOverride(&ImPathState::m_dataDir, dir); }
void IMOS_SetTempDir(const char* dir) { SetOverride(&ImPathState::m_tempDir, dir); }

void IMOS_GetResDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kResRule, out, sub); }
void IMOS_GetDataDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kDataRule, out, sub); }
void IMOS_GetTempDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kTempRule, out, sub); }
void IMOS_GetUsrResDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kUsrResRule, out, sub); }
void IMOS_GetUsrDataDir(IMSTR<char>& out, IMPTR<char> sub) { StdDir(kUsrDataRule, out, sub); }

void IMOS_CheckAndSetUsePkgDir(int v) {
    if (v == 1) {
        bool known = false;
        v = PkgDirExists(&known) ? 1 : 0;
    }
    State().m_pkgMode.store(v, std::memory_order_relaxed);
}

int IMOS_GetUsePkgDir() {
    ImPathState& s = State();
    int mode = s.m_pkgMode.load(std::memory_order_relaxed);
    if (mode == -1) {
        bool known = false;
        const bool exists = PkgDirExists(&known);
        if (!known)
            return 0;
        // Stored only while still undecided: a mode set meanwhile wins.
        if (s.m_pkgMode.compare_exchange_strong(mode, exists ? 1 : 0, std::memory_order_relaxed))
            mode = exists ? 1 : 0;
    }
    return mode == 1 ? 1 : 0;
}

void IMOS_SetOSContext(IImOSContext* ctx) { State().SetContext(ctx); }

IImOSContext* IMOS_GetOSContext() {
    ImPathState& s = State();
    CImAutoLock guard(s.m_lock);
    return s.m_context;
}

// The caches are emptied under the lock and their texts freed after it.
void IMOS_ClearGlobalData() {
    ImPathState& s = State();
    s.SetContext(nullptr);
    IMSTR<char> exePath;
    IMSTR<char> exeDir;
    CImAutoLock guard(s.m_lock);
    s.m_exePath.Swap(exePath);
    s.m_exeDir.Swap(exeDir);
}
