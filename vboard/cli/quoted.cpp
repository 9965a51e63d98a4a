/*
 * Turns arbitrary bytes into text that stays on one line of a message. Both public functions cut
 * the input first and then pass each byte through append_escaped(), whose flag says whether the
 * result stands in quotes.
 */
#include "cli/quoted.h"

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr std::size_t kShownChars = 40;

void append_escaped(std::string& out, char c, bool quote) {
    // With a signed char, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\\':
            out += quote ? "\\\\" : "\\";
            return;
        case '\'':
            out += quote ? "\\'" : "'";
            return;
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7F)
        out += fmt::format("\\x{:02x}", byte);
    else
        out += c;
}

}  // namespace

std::string quote_value(std::string_view value) {
    std::string out = "'";
    // The limit counts bytes before escaping, so 40 newlines become 80 characters.
    for (char c : value.substr(0, kShownChars))
        append_escaped(out, c, true);
    out += '\'';
    if (value.size() > kShownChars)
        out += fmt::format("... ({} bytes)", value.size());
    return out;
}

std::string one_line(std::string_view text, std::size_t max_chars) {
    std::string out;
    for (char c : text.substr(0, max_chars))
        append_escaped(out, c, false);
    if (text.size() > max_chars)
        out += fmt::format("... ({} bytes)", text.size());
    return out;
}

}  // namespace vboard
