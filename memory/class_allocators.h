// The one body behind the allocation operators of every exported class
// (DOCRT_CLASS_ALLOCATORS in <docrt/memory.h>): each class's source defines
// its operators with DOCRT_DEFINE_CLASS_ALLOCATORS.
#pragma once

#include <docrt/memory.h>

#include <cstddef>

namespace docrt::detail {
void* classNew(std::size_t size) noexcept;
void classDelete(void* block) noexcept;
} // namespace docrt::detail

// `Class` names the class being defined: it cannot be parenthesised. Every
// allocating form is the plain one: DOCRT_DEFINE_CLASS_FORMS defines one form
// (new, new[], delete, delete[]) whose arguments after the size or block are
// the ones given after the first comma, unnamed and not used. The placement
// forms are inline in the class.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DOCRT_DEFINE_CLASS_FORMS(Class, ...)                                                       \
    void* DOCRT_CDECL Class::operator new(std::size_t size __VA_ARGS__) noexcept {                 \
        return ::docrt::detail::classNew(size);                                                    \
    }                                                                                              \
    void* DOCRT_CDECL Class::operator new[](std::size_t size __VA_ARGS__) noexcept {               \
        return ::docrt::detail::classNew(size);                                                    \
    }                                                                                              \
    void DOCRT_CDECL Class::operator delete(void* block __VA_ARGS__) noexcept {                    \
        ::docrt::detail::classDelete(block);                                                       \
    }                                                                                              \
    void DOCRT_CDECL Class::operator delete[](void* block __VA_ARGS__) noexcept {                  \
        ::docrt::detail::classDelete(block);                                                       \
    }
// The plain, nothrow, MFC (file, line) and debug-heap (block type, file,
// line) forms.
#define DOCRT_DEFINE_CLASS_ALLOCATORS(Class)                                                       \
    DOCRT_DEFINE_CLASS_FORMS(Class, )                                                              \
    DOCRT_DEFINE_CLASS_FORMS(Class, , const std::nothrow_t&)                                       \
    DOCRT_DEFINE_CLASS_FORMS(Class, , const char*, int)                                            \
    DOCRT_DEFINE_CLASS_FORMS(Class, , int, const char*, int)
// NOLINTEND(bugprone-macro-parentheses)
