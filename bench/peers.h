// Peer allocators for the benchmarks, called by name.
//
// glibc's own allocator is reached through __libc_calloc/__libc_free, which
// stay glibc's even if something else interposes malloc. mimalloc exports
// malloc itself, so linking it would replace glibc's allocator for the whole
// process (docrt's POSIX layer included); it is loaded with
// dlopen(RTLD_LOCAL) instead and its entry points looked up.
//
// jemalloc is not measured: Debian's libjemalloc also exports malloc (so
// linking it, shared or static, replaces glibc's allocator), and it cannot be
// loaded with dlopen because it uses initial-exec thread-local storage
// ("cannot allocate memory in static TLS block").
#pragma once

#include <cstddef>
#include <dlfcn.h>

extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void __libc_free(void* block);

namespace bench {

struct Allocator {
    const char* name = nullptr;
    void* (*zalloc)(std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    explicit operator bool() const { return zalloc && free; }
};

inline void* glibcZalloc(std::size_t n) {
    return __libc_calloc(1, n);
}

inline Allocator glibc() {
    return {"glibc", &glibcZalloc, &__libc_free};
}

inline void* symbol(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : nullptr;
}

inline Allocator mimalloc() {
    Allocator a;
    a.name = "mimalloc";
    a.zalloc = reinterpret_cast<void* (*)(std::size_t)>(symbol("libmimalloc.so.2", "mi_zalloc"));
    a.free = reinterpret_cast<void (*)(void*)>(symbol("libmimalloc.so.2", "mi_free"));
    return a;
}

} // namespace bench
