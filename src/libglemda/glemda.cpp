#include "glemda.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" {

int endianess(void) {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? 1 : 0;
}

void swapc_bytes(char *buffer, int size, int count) {
    if (size < 2 || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        char *element = buffer + static_cast<long long>(i) * size;
        std::reverse(element, element + size);
    }
}

void trimBlanks(char *text) {
    const std::size_t length = std::strlen(text);
    std::size_t end = length;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t start = 0;
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start > 0) std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

}  // extern "C"
