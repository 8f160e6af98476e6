/*
 * Byte-order and text helpers that work in place on the caller's buffer, keep no state and
 * allocate nothing.
 */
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
    // Rejects a negative count before the cast to size_t would turn it into a huge length.
    if (size < 2 || count <= 0) return;
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t bytes = n * static_cast<std::size_t>(size);
    std::size_t i = 0;
    // The sample sizes of the images (2 and 4 bytes) are swapped eight bytes
    // at a time; memcpy keeps unaligned buffers well defined.
    if (size == 2) {
        for (; i + 8 <= bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, buffer + i, 8);
            v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
            std::memcpy(buffer + i, &v, 8);
        }
    } else if (size == 4) {
        for (; i + 8 <= bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, buffer + i, 8);
            v = __builtin_bswap64(v);
            // The full reversal also exchanged the two elements; rotating by 32 puts them back, so
            // bytes 01234567 become 76543210, then 32107654.
            v = (v << 32) | (v >> 32);
            std::memcpy(buffer + i, &v, 8);
        }
    }
    // Takes what the blocks left, such as the fifth of five 2-byte elements, and every element of
    // other sizes.
    for (; i < bytes; i += static_cast<std::size_t>(size))
        std::reverse(buffer + i, buffer + i + size);
}

void trimBlanks(char *text) {
    const std::size_t length = std::strlen(text);
    std::size_t end = length;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t start = 0;
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    // The ranges may overlap, hence memmove; the terminator is written separately, and all-blank
    // text ends up empty.
    if (start > 0) std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

}  // extern "C"
