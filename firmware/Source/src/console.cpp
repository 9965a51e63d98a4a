#include "console.h"

namespace {

// Constant, so that it lives in flash and adds nothing to RAM.
constexpr FILE console_stream{};

}  // namespace

extern "C" {

// fputc never writes through its stream, so the constant stream may stand behind stdout.
FILE* const stdout = const_cast<FILE*>(&console_stream);

int printf(const char* text, ...) {
    int count = 0;
    for (const char* byte = text; *byte != '\0'; ++byte) {
        fputc(static_cast<unsigned char>(*byte), stdout);
        ++count;
    }
    return count;
}
}
