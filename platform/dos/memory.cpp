// g++ calls these for struct copies and clears even in freestanding code.
// String instructions, so the compiler cannot turn the loops back into calls.
#include <stddef.h>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* result = destination;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return result;
}

extern "C" void* memset(void* destination, int value, size_t count) {
    void* result = destination;
    asm volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
    return result;
}
