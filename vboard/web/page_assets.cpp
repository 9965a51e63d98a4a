#include "web/page_assets.h"

namespace vboard {

namespace {

std::string_view content_type(std::string_view path) {
    const auto ends = [&](std::string_view tail) { return path.ends_with(tail); };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".json"))
        return "application/json";
    if (ends(".csv"))
        return "text/csv; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

std::optional<PageAsset> find_page_asset(std::string_view path) {
    if (path.empty())
        path = "index.html";
    for (const PageFile& file : page_files()) {
        if (file.path == path)
            return PageAsset{file.bytes, content_type(file.path)};
    }
    return std::nullopt;
}

}  // namespace vboard
