#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vboard {

// One of the page's files, built into the program (embed_files.cmake).
struct PageFile {
    std::string_view path;  // as served, under the page's root: "index.html", "xterm.js"
    std::string_view bytes;
};

// Every file of the page.
std::span<const PageFile> page_files();

inline constexpr std::string_view kTokenMark = "%TOKEN%";

struct PageAsset {
    std::string_view bytes;
    std::string_view content_type;
};

// The file served at `path` (without the leading '/'; "" is the page itself) with its content
// type; std::nullopt for any other path. The page (index.html) names its other files with
// kTokenMark where their requests carry the token.
std::optional<PageAsset> find_page_asset(std::string_view path);

}  // namespace vboard
