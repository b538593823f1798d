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

// `Class` names the class being defined: it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DOCRT_DEFINE_CLASS_ALLOCATORS(Class)                                                       \
    void* Class::operator new(std::size_t size) noexcept {                                         \
        return ::docrt::detail::classNew(size);                                                    \
    }                                                                                              \
    void* Class::operator new[](std::size_t size) noexcept {                                       \
        return ::docrt::detail::classNew(size);                                                    \
    }                                                                                              \
    void Class::operator delete(void* block) noexcept {                                            \
        ::docrt::detail::classDelete(block);                                                       \
    }                                                                                              \
    void Class::operator delete[](void* block) noexcept {                                          \
        ::docrt::detail::classDelete(block);                                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)
