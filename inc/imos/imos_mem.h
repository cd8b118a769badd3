// Tracked allocator and object memory pool.
//
// Every block handed out carries a small tag in front of it (its size, its kind and a pointer to
// itself), so that any block of this allocator is recognised and freed through IM_FreeMemory.
// Tracked blocks (flags == IM_TRACK_MARKER) also record a source file and line and stay on the
// leak list until freed; the blocks still listed at process exit are written to the dated leak
// file "leak(Y-M-D).log" in the log directory, and freed unless other threads that used the
// allocator are still running (their blocks stay theirs).
//
// User data is aligned as the C runtime heap aligns its blocks (16 bytes on 64-bit Linux): the
// tag and the tracked header are whole multiples of 16 bytes.
//
// Allocation never throws: a failure writes a numbered line to the diagnostic output and the leak
// file, and returns null. Freeing a pointer that this allocator did not hand out is reported to
// the log module ("free unknown memory ...") and otherwise ignored. The check reads the bytes in
// front of the pointer, so it catches foreign pointers whose bytes there differ from a tag; it
// cannot be fully safe for arbitrary pointers, and passing one is a breach of the caller's
// precondition. AddressSanitizer builds ask the sanitizer first and read nothing that is not
// addressable (memory of the host's own heap, say), so such a pointer is only reported. Freeing
// clears the self pointer, so a second free of the same block is caught as long as its memory
// was not handed out again.
//
// The object memory pool recycles small blocks (1 to 256 bytes) by exact size. Each thread keeps a
// few free blocks of each size in a cache of its own in front of the pool's shared buckets, so
// that most takes and returns need no lock; the cache goes back to the buckets when the thread
// ends. Blocks from
// ImObj_MemAlloc must go back through ImObj_MemFree (the pool reads the 32 bytes in front of the
// pointer); ImObj_MemFree also frees the allocator's other blocks. Pool blocks are tracked blocks, so one that
// is never returned shows up in the leak report.
#pragma once

#include "imobj/imdefs.h"

#include <new>

// The flags value that asks IM_AllocMemory for a tracked block.
#define IM_TRACK_MARKER 0xFEEF9854u

// size 0 gives null (after its failure line). With flags == IM_TRACK_MARKER the block is tracked
// under file and line (line is recorded only when file is not null; an empty file is recorded as no
// file); file must outlive the block (it is kept, not copied). Any other flags value gives a plain
// block.
IMOBJ_API void* IM_AllocMemory(unsigned size, const char* file, int line, unsigned flags);
// Null does nothing; a pointer this allocator did not hand out is reported and left alone.
IMOBJ_API void IM_FreeMemory(void* p);
// Replaces the file and line of a tracked block; anything else is left alone.
IMOBJ_API void IM_UpdateMemory(void* p, const char* file, int line);

// A block of size bytes for small objects and list nodes, taken from the pool when it holds one
// of exactly that size, else a new tracked block recorded under file. Size 0 gives a valid block
// with no usable bytes; a negative size gives null.
IMOBJ_API void* ImObj_MemAlloc(int size, const char* file);
// Null does nothing. The block goes back to the pool, or to the allocator when the pool is full
// for that size, closed, or the size is outside 1..256. Any other block of this allocator (from
// IM_AllocMemory) is freed as IM_FreeMemory frees it.
IMOBJ_API void ImObj_MemFree(void* p);

// Marker argument for host code that allocates with a tag; the library never reads it.
class IMOBJ_API im_new_param_flag {};
// The one marker value.
extern IMOBJ_API im_new_param_flag g_new_flag;

// ---- class-level allocation -----------------------------------------------------------------

// Objects of the library's polymorphic classes (the value handle, the locks) and of
// CImObTReleaser<T> come from this allocator whoever writes the new-expression: a host's
// `new CImObj` and the deleting destructor that the library emits for `delete` meet the same
// allocator, never the host's operator new on one side and the library's operator delete on the
// other. Objects of 1 to 256 bytes (at the heap's alignment) come from the pool, so that they are
// recycled by their thread like other small blocks and listed in the leak report while they
// live; larger ones are plain blocks. Alignments above the heap's 16 bytes over-allocate the
// block and keep its address in the pointer-sized slot right in front of the object. Null when
// the size does not fit 32 bits or the allocator refuses.
inline void* ImObj_ClassNew(size_t size, size_t align) noexcept {
    constexpr size_t kHeapAlign = 16;
    constexpr size_t kPooled = 256;  // the pool's largest block
    if (align <= kHeapAlign) {
        if (size >= 1 && size <= kPooled)
            return ImObj_MemAlloc(static_cast<int>(size), nullptr);
        return size <= 0xFFFFFFFFu ? IM_AllocMemory(static_cast<unsigned>(size), nullptr, 0, 0)
                                   : nullptr;
    }
    constexpr size_t kMax = 0xFFFFFFFFu;  // the tag records 32 bits of size
    if (align > kMax - sizeof(void*) || size > kMax - sizeof(void*) - align)
        return nullptr;
    char* block = static_cast<char*>(ImObj_ClassNew(size + align + sizeof(void*), kHeapAlign));
    if (!block)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    char* object = block + ((first + align - 1) / align * align - reinterpret_cast<uintptr_t>(block));
    reinterpret_cast<void**>(object)[-1] = block;
    return object;
}

// Frees a block of ImObj_ClassNew made with the same align (a pool block or a plain one: both
// go through ImObj_MemFree); ignores null.
inline void ImObj_ClassFree(void* p, size_t align) noexcept {
    if (p)
        ImObj_MemFree(align <= 16 ? p : reinterpret_cast<void**>(p)[-1]);
}

// ImObj_ClassNew, throwing std::bad_alloc instead of answering null.
inline void* ImObj_ClassNewOrThrow(size_t size, size_t align) {
    void* p = ImObj_ClassNew(size, align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The class-level operators over an allocator's three functions (New(size, align) answering
// null, NewOrThrow(size, align) throwing std::bad_alloc, Free(p, align)): plain, nothrow and
// aligned forms with their deletes, and placement new (which a class-level operator new would
// otherwise hide). Arrays keep the global forms: new[] and delete[] always run on the same side.
#define IMOBJ_ALLOCATION_OVER(New, NewOrThrow, Free)                                            \
    static void* operator new(size_t size) { return NewOrThrow(size, 0); }                      \
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {                    \
        return New(size, 0);                                                                    \
    }                                                                                           \
    static void* operator new(size_t size, std::align_val_t align) {                            \
        return NewOrThrow(size, static_cast<size_t>(align));                                    \
    }                                                                                           \
    static void* operator new(size_t size, std::align_val_t align,                              \
                              const std::nothrow_t&) noexcept {                                 \
        return New(size, static_cast<size_t>(align));                                           \
    }                                                                                           \
    static void* operator new(size_t, void* where) noexcept { return where; }                   \
    static void operator delete(void* p) noexcept { Free(p, 0); }                               \
    static void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p, 0); }        \
    static void operator delete(void* p, std::align_val_t align) noexcept {                     \
        Free(p, static_cast<size_t>(align));                                                    \
    }                                                                                           \
    static void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept { \
        Free(p, static_cast<size_t>(align));                                                    \
    }                                                                                           \
    static void operator delete(void*, void*) noexcept {}

// The class-level operators over the library's allocator (ImObj_ClassNew, ImObj_ClassFree).
#define IMOBJ_CLASS_ALLOCATION \
    IMOBJ_ALLOCATION_OVER(ImObj_ClassNew, ImObj_ClassNewOrThrow, ImObj_ClassFree)
