// Paths and standard directories: path text operations, directory creation and the standard
// directory layout below the library's own file.
#include "imos/imos_path.h"

#include "imobj/imload.h"
#include "imos/imos_mem.h"
#include "imos/imos_path_state.h"

#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An object inside the library; dladdr on its address names the library's file.
const char kModuleAnchor = 0;

const char kLogPart[] = "log\\";

ImPathState& State() { return ImLoad_Paths(); }

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The default trim set of path components: carriage return, line feed, tab and space.
bool IsBlank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// The view cut at its first 0 byte; {null, 0} when nothing is left.
IMPTR<char> Cut(IMPTR<char> v) {
    if (v.IsEmpty())
        return IMPTR<char>();
    const void* zero = std::memchr(v.m_data, 0, static_cast<size_t>(v.m_len));
    const int len = zero ? static_cast<int>(static_cast<const char*>(zero) - v.m_data) : v.m_len;
    return len > 0 ? IMPTR<char>(v.m_data, len) : IMPTR<char>();
}

IMPTR<char> View(const char* text) {
    return text ? IMPTR<char>(const_cast<char*>(text), static_cast<int>(std::strlen(text))) : IMPTR<char>();
}

IMPTR<char> View(const IMSTR<char>& text) { return IMPTR<char>(text.m_data, text.m_len); }

// out = a + b + c (each cut at its first 0 byte); empty when all three are.
void Concat(IMSTR<char>& out, IMPTR<char> a, IMPTR<char> b = IMPTR<char>(), IMPTR<char> c = IMPTR<char>()) {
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

IMPTR<char> TrimBlanks(IMPTR<char> v) {
    int begin = 0;
    int end = v.GetLength();
    while (begin < end && IsBlank(v.m_data[begin]))
        ++begin;
    while (end > begin && IsBlank(v.m_data[end - 1]))
        --end;
    return end > begin ? IMPTR<char>(v.m_data + begin, end - begin) : IMPTR<char>();
}

// ---- simplification -----------------------------------------------------------------------

// The components of a path being simplified, in one allocator block.
class Components {
public:
    explicit Components(int capacity) {
        if (capacity > 0 && static_cast<size_t>(capacity) <= UINT32_MAX / sizeof(IMPTR<char>))
            m_items = static_cast<IMPTR<char>*>(
                IM_AllocMemory(static_cast<unsigned>(static_cast<size_t>(capacity) * sizeof(IMPTR<char>)), nullptr, 0, 0));
    }
    ~Components() { IM_FreeMemory(m_items); }
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;

    bool Ok() const { return m_items != nullptr; }
    int Size() const { return m_size; }
    IMPTR<char> At(int i) const { return m_items[i]; }

    // Applies one component: "." is dropped, ".." removes the one before it unless there is
    // none or it is "..", anything else is kept.
    void Walk(IMPTR<char> c) {
        if (Equals(c, "."))
            return;
        if (Equals(c, "..") && m_size > 0 && !Equals(m_items[m_size - 1], "..")) {
            --m_size;
            return;
        }
        m_items[m_size++] = c;
    }

private:
    IMPTR<char>* m_items = nullptr;
    int m_size = 0;
};

// Splits at separators, dropping empty pieces and trimming blanks (a piece of blanks only is
// kept as an empty component), and walks each piece.
void SplitAndWalk(IMPTR<char> path, Components& parts) {
    int start = 0;
    for (int i = 0; i <= path.m_len; ++i) {
        if (i < path.m_len && !IsSep(path.m_data[i]))
            continue;
        if (i > start)
            parts.Walk(TrimBlanks(IMPTR<char>(path.m_data + start, i - start)));
        start = i + 1;
    }
}

// out = the parts joined with '\\', with a separator before the first (lead) and after the last
// (trail); empty when that is nothing at all.
void JoinParts(IMSTR<char>& out, const Components& parts, bool lead, bool trail) {
    long long total = lead ? 1 : 0;
    for (int i = 0; i < parts.Size(); ++i)
        total += parts.At(i).GetLength() + ((i + 1 < parts.Size() || trail) ? 1 : 0);
    if (total <= 0 || total > INT_MAX - 1 || !out.Alloc(static_cast<int>(total)))
        return;
    char* at = out.m_data;
    if (lead)
        *at++ = '\\';
    for (int i = 0; i < parts.Size(); ++i) {
        const IMPTR<char> p = parts.At(i);
        if (p.GetLength() > 0)
            std::memcpy(at, p.m_data, static_cast<size_t>(p.m_len));
        at += p.GetLength();
        if (i + 1 < parts.Size() || trail)
            *at++ = '\\';
    }
}

// ---- file system --------------------------------------------------------------------------

// A terminated copy of path for the file system: every backslash becomes '/'.
void FileSystemPath(IMSTR<char>& out, IMPTR<char> path) {
    Concat(out, path);
    for (int i = 0; i < out.GetLength(); ++i)
        if (out.m_data[i] == '\\')
            out.m_data[i] = '/';
}

// The library's own file, absolute, as the dynamic loader names it; empty when unknown.
void ModuleFileName(IMSTR<char>& out) {
    out.Free();
    Dl_info info;
    if (!dladdr(State().m_module, &info) || !info.dli_fname || !*info.dli_fname)
        return;
    if (info.dli_fname[0] == '/') {
        Concat(out, View(info.dli_fname));
        return;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        Concat(out, View(cwd), View("/"), View(info.dli_fname));
}

// Exe directory + part + sub, or empty when the exe directory is unknown.
void BelowExeDir(IMSTR<char>& out, const char* part, IMPTR<char> sub) {
    IMSTR<char> exeDir;
    IMOS_GetExeDir(exeDir);
    if (exeDir.IsEmpty())
        return;
    Concat(out, View(exeDir), View(part), sub);
}

void SetOverride(IMSTR<char>& slot, const char* dir) {
    if (!dir || !*dir)
        slot.Free();
    else
        slot.Assign(View(dir));
}

}  // namespace

// ---- state --------------------------------------------------------------------------------

ImPathState::ImPathState() : m_module(&kModuleAnchor) {}

ImPathState::~ImPathState() { SetContext(nullptr); }

void ImPathState::SetContext(IImOSContext* ctx) {
    if (ctx == m_context)
        return;
    IImOSContext* old = m_context;
    m_context = ctx;
    if (old)
        old->Release();
}

// ---- path text ----------------------------------------------------------------------------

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
        *name = nameEnd > nameStart ? IMPTR<char>(p.m_data + nameStart, nameEnd - nameStart) : IMPTR<char>();
    if (ext)
        *ext = lastDot >= 0 ? IMPTR<char>(p.m_data + lastDot, len - lastDot) : IMPTR<char>();
}

// Built aside and swapped in, so path may point into out.
void IMOS_SimplifyPath(IMSTR<char>& out, IMPTR<char> path) {
    IMSTR<char> result;
    const IMPTR<char> p = Cut(path);
    if (!p.IsEmpty() && !std::memchr(p.m_data, '.', static_cast<size_t>(p.m_len))) {
        result.Assign(p);
    } else if (!p.IsEmpty()) {
        // At most one component per two bytes, plus one.
        Components parts(p.m_len / 2 + 1);
        if (parts.Ok()) {
            SplitAndWalk(p, parts);
            JoinParts(result, parts, IsSep(p.m_data[0]), IsSep(p.m_data[p.m_len - 1]));
        }
    }
    out.Swap(result);
}

int IMOS_CreateDir(IMPTR<char> path, int* existed) {
    IMPTR<char> p = Cut(path);
    if (p.IsEmpty())
        return -1;
    if (IImOSContext* ctx = State().m_context)
        return ctx->CreateDir(path, existed);
    if (IsSep(p.m_data[p.m_len - 1]))
        --p.m_len;
    IMSTR<char> fsPath;
    FileSystemPath(fsPath, p);
    if (fsPath.IsEmpty())
        return -1;
    if (access(fsPath.m_data, F_OK) == 0) {
        if (existed)
            *existed = 1;
        return 0;
    }
    if (existed)
        *existed = 0;
    return mkdir(fsPath.m_data, 0777) == 0 ? 0 : -1;
}

// ---- standard directories -----------------------------------------------------------------

void IMOS_SetExePath(const char* path) {
    if (!path || !*path)
        return;
    ImPathState& s = State();
    IMOS_SimplifyPath(s.m_exePath, View(path));
    IMPTR<char> parent;
    IMOS_GetParentDir(View(s.m_exePath), parent);
    s.m_exeDir.Assign(parent);
}

void IMOS_GetExePath(IMSTR<char>& out) {
    out.Free();
    ImPathState& s = State();
    if (s.m_context) {
        s.m_context->GetExePath(out);
        return;
    }
    if (s.m_exePath.IsEmpty()) {
        IMSTR<char> file;
        ModuleFileName(file);
        IMOS_SimplifyPath(s.m_exePath, View(file));
    }
    out.Assign(View(s.m_exePath));
}

void IMOS_GetExeDir(IMSTR<char>& out, IMPTR<char> sub) {
    out.Free();
    ImPathState& s = State();
    if (s.m_context) {
        s.m_context->GetExeDir(out, sub);
        return;
    }
    if (s.m_exeDir.IsEmpty()) {
        IMSTR<char> exePath;
        IMOS_GetExePath(exePath);
        IMPTR<char> dir;
        IMOS_SplitPath(View(exePath), &dir, nullptr, nullptr);
        s.m_exeDir.Assign(dir);
    }
    Concat(out, View(s.m_exeDir), sub);
}

void IMOS_SetLogDir(const char* dir) { SetOverride(State().m_logDir, dir); }

void IMOS_GetLogDir(IMSTR<char>& out, IMPTR<char> sub) {
    out.Free();
    ImPathState& s = State();
    if (!s.m_logDir.IsEmpty())
        Concat(out, View(s.m_logDir), sub);
    else if (s.m_context)
        s.m_context->GetLogDir(out, sub);
    else
        BelowExeDir(out, kLogPart, sub);
}

void IMOS_SetOSContext(IImOSContext* ctx) { State().SetContext(ctx); }

IImOSContext* IMOS_GetOSContext() { return State().m_context; }
