#include "cli/quoted.h"

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr std::size_t kShownChars = 40;

// The length of the UTF-8 sequence `text` starts with, 0 when it does not start with a
// whole, shortest-form one (a stray continuation byte, a cut or overlong sequence, a
// surrogate, beyond U+10FFFF).
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead > 0xF4 || length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    const unsigned second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// `text` with control characters (C0, DEL, C1), bytes that are not UTF-8 escaped; with `quote`, a
// quote and a backslash too.
std::string escaped(std::string_view text, bool quote) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = utf8_length(text.substr(i));
            // C1 controls (U+0080 to U+009F) are controls to a terminal too.
            const bool control =
                length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length == 0 || control) {
                out += fmt::format("\\x{:02x}", byte);
                ++i;
            } else {
                out += text.substr(i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\\':
                out += quote ? "\\\\" : "\\";
                continue;
            case '\'':
                out += quote ? "\\'" : "'";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string quote_value(std::string_view value) {
    std::string out = "'" + escaped(value.substr(0, kShownChars), true) + "'";
    if (value.size() > kShownChars)
        out += fmt::format("... ({} bytes)", value.size());
    return out;
}

std::string one_line(std::string_view text, std::size_t max_chars) {
    std::string out = escaped(text.substr(0, max_chars), false);
    if (text.size() > max_chars)
        out += fmt::format("... ({} bytes)", text.size());
    return out;
}

}  // namespace vboard
