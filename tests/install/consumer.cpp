// Builds against the installed headers and library only.
#include <docrt/docrt.h>

#include <cstdio>

int main() {
    void* block = MKallocI(100, 255);
    if (!block) return 1;
    MKfree(block);
    std::puts("docrt consumer: ok");
    return 0;
}
