/*
 * Collects characters in one static buffer and sends them with a single semihosting call when a
 * newline arrives or the buffer fills. Text without a newline stays unsent until then.
 */
#include "print.h"

#include "semihosting.h"

namespace {

char line[256];
unsigned length = 0;

void flush() {
    line[length] = '\0';
    semihosting_write0(line);
    length = 0;
}

}  // namespace

void put_char(char c) {
    line[length++] = c;
    // Flushing at 255 characters leaves the last byte for flush's terminator.
    if (c == '\n' || length == sizeof line - 1) {
        flush();
    }
}

void put(const char* text) {
    while (*text != '\0') {
        put_char(*text++);
    }
}

void put_hex(uint32_t value, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) {
        put_char("0123456789abcdef"[(value >> (4 * i)) & 0xF]);
    }
}

void put_line(const char* label, uint32_t value) {
    put(label);
    put_char(' ');
    put_hex(value);
    put_char('\n');
}

void put_words(const char* label, const uint32_t* words, unsigned n) {
    put(label);
    for (unsigned i = 0; i < n; ++i) {
        put_char(' ');
        put_hex(words[i]);
    }
    put_char('\n');
}
