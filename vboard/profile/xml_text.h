#pragma once

#include <string>
#include <string_view>

namespace vboard {

// Text as it stands inside an XML (SVG) element or attribute: &, <, > and " escaped.
inline std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace vboard
