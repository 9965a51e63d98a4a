#include "cli/output_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

namespace {

std::optional<struct stat> status_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Where a path leads: the file when it exists, else the name in its folder (an empty name).
struct Place {
    dev_t device;
    ino_t inode;
    std::string name;
    bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(const std::string& path) {
    if (const auto st = status_of(path))
        return Place{st->st_dev, st->st_ino, {}};
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return std::nullopt;
    const auto folder =
        status_of(resolved.has_parent_path() ? resolved.parent_path().string() : ".");
    if (!folder)
        return std::nullopt;
    return Place{folder->st_dev, folder->st_ino, resolved.filename().string()};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    const auto pa = place_of(a);
    const auto pb = place_of(b);
    if (pa && pb)
        return *pa == *pb;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

void check_outputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const NamedPath& out = outputs[k];
        if (out.path.empty())
            continue;
        const auto st = status_of(out.path);
        if (st && !S_ISREG(st->st_mode)) {
            throw std::runtime_error(
                fmt::format("{} {} exists and is not a regular file", out.role, out.path));
        }
        for (const NamedPath& in : inputs) {
            if (!in.path.empty() && in.path != "-" && same_file(out.path, in.path))
                throw std::runtime_error(fmt::format("{} {} is {}", out.role, out.path, in.role));
        }
        for (std::size_t j = 0; j < k; ++j) {
            if (!outputs[j].path.empty() && same_file(out.path, outputs[j].path)) {
                throw std::runtime_error(fmt::format("{} and {} name one file, {}", outputs[j].role,
                                                     out.role, out.path));
            }
        }
    }
}

}  // namespace vboard
