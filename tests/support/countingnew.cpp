// Replaces the plain and nothrow operator new of the program it is linked into (countingnew.h).
#include "countingnew.h"

#include <cstdlib>
#include <new>

long allocations = 0;
bool failNothrowNew = false;

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowNew)
        return nullptr;
    ++allocations;
    return std::malloc(size ? size : 1);
}
