// The library's global operator new and delete: plain blocks of the tracked allocator.
//
// They are hidden symbols, so they serve the library's own code only (as a DLL's operators do)
// and never replace the host's. The declarations in <new> carry default visibility, which an
// attribute on the definitions cannot override; on ELF the symbols are marked hidden with the
// assembler instead (see the end of this file).
//
// Alignment: a plain block is aligned as the heap aligns (16 bytes on 64-bit Linux, the
// compiler's default new alignment). For a larger alignment the block is over-allocated by the
// alignment plus one pointer, the returned address is the first suitably aligned one after that
// pointer, and the pointer in front of it records the block; the aligned delete forms read it
// back. Such addresses are released only through the aligned delete forms (which the compiler
// pairs with aligned new), never with IM_FreeMemory.
#include "imos/imleak.h"
#include "imos/imos_mem.h"

#include <cstdint>
#include <new>

namespace {

constexpr size_t kHeapAlign = 16;
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ <= kHeapAlign,
              "plain blocks must meet the default new alignment");

// Standard operator new: retries through the new handler, throws std::bad_alloc without one.
void* NewPlain(size_t size) {
    if (size == 0)
        size = 1;  // every new gives a distinct address
    for (;;) {
        if (void* p = ImAlloc_Plain(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* NewAligned(size_t size, std::align_val_t align) {
    const size_t a = static_cast<size_t>(align);
    if (a <= kHeapAlign)
        return NewPlain(size);
    if (size > SIZE_MAX - a - sizeof(void*))
        throw std::bad_alloc();
    char* block = static_cast<char*>(NewPlain(size + a + sizeof(void*)));
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    char* aligned = block + ((first + a - 1) / a * a - reinterpret_cast<uintptr_t>(block));
    reinterpret_cast<void**>(aligned)[-1] = block;
    return aligned;
}

void DeleteAligned(void* p, std::align_val_t align) noexcept {
    if (!p)
        return;
    if (static_cast<size_t>(align) <= kHeapAlign)
        IM_FreeMemory(p);
    else
        IM_FreeMemory(reinterpret_cast<void**>(p)[-1]);
}

template <class F>
void* NoThrow(F allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(size_t size) { return NewPlain(size); }
void* operator new[](size_t size) { return NewPlain(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([size] { return NewPlain(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([size] { return NewPlain(size); });
}
void* operator new(size_t size, std::align_val_t align) { return NewAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return NewAligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return NoThrow([size, align] { return NewAligned(size, align); });
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return NoThrow([size, align] { return NewAligned(size, align); });
}

void operator delete(void* p) noexcept { IM_FreeMemory(p); }
void operator delete[](void* p) noexcept { IM_FreeMemory(p); }
void operator delete(void* p, size_t) noexcept { IM_FreeMemory(p); }
void operator delete[](void* p, size_t) noexcept { IM_FreeMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { IM_FreeMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { IM_FreeMemory(p); }
void operator delete(void* p, std::align_val_t align) noexcept { DeleteAligned(p, align); }
void operator delete[](void* p, std::align_val_t align) noexcept { DeleteAligned(p, align); }
void operator delete(void* p, size_t, std::align_val_t align) noexcept { DeleteAligned(p, align); }
void operator delete[](void* p, size_t, std::align_val_t align) noexcept {
    DeleteAligned(p, align);
}
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    DeleteAligned(p, align);
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    DeleteAligned(p, align);
}

// Hides every form defined above from the dynamic symbol table (Itanium names; size_t is 'm' on
// LP64 and 'j' on ILP32). Windows DLLs export nothing without dllexport and need no such step.
#if defined(__ELF__)
#if __SIZEOF_SIZE_T__ == 8
#define IMNEW_Z "m"
#else
#define IMNEW_Z "j"
#endif
#define IMNEW_HIDE_NEW(op) \
    ".hidden " op IMNEW_Z  \
    "\n"                   \
    ".hidden " op IMNEW_Z  \
    "RKSt9nothrow_t\n"     \
    ".hidden " op IMNEW_Z  \
    "St11align_val_t\n"    \
    ".hidden " op IMNEW_Z "St11align_val_tRKSt9nothrow_t\n"
#define IMNEW_HIDE_DELETE(op)  \
    ".hidden " op              \
    "Pv\n"                     \
    ".hidden " op "Pv" IMNEW_Z \
    "\n"                       \
    ".hidden " op              \
    "PvRKSt9nothrow_t\n"       \
    ".hidden " op              \
    "PvSt11align_val_t\n"      \
    ".hidden " op "Pv" IMNEW_Z \
    "St11align_val_t\n"        \
    ".hidden " op "PvSt11align_val_tRKSt9nothrow_t\n"
__asm__(IMNEW_HIDE_NEW("_Znw") IMNEW_HIDE_NEW("_Zna") IMNEW_HIDE_DELETE("_Zdl")
            IMNEW_HIDE_DELETE("_Zda"));
#endif
