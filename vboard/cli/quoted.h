#pragma once

#include <string>
#include <string_view>

namespace vboard {

// A value for a one-line message, in single quotes: control characters, DEL, bytes that are not
// part of a UTF-8 character and a quote become escapes (\n, \t, \r, \', \\, \xNN), and a value
// longer than 40 bytes is cut there and ends in "... (N bytes)". UTF-8 characters stay.
std::string quote_value(std::string_view value);

// A whole message as one line: control characters and bytes that are not UTF-8 escaped as
// quote_value() does; a message longer
// than `max_chars` is cut there and ends in "... (N bytes)".
std::string one_line(std::string_view text, std::size_t max_chars = std::string_view::npos);

// Enough of a command-line parser's message for the option and the start of what it did not
// take.
inline constexpr std::size_t kParserMessageChars = 200;

}  // namespace vboard
