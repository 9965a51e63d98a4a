#include "cli/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One file by its device and inode when both exist (a hard link, another path), else by
// the path made absolute with its links resolved as far as it exists.
bool same_file(const std::string& a, const std::string& b) {
    const auto sa = status_of(a);
    const auto sb = status_of(b);
    if (sa && sb)
        return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string what, std::string target)
    : what_(std::move(what)), target_(std::move(target)) {
    const std::filesystem::path t(target_);
    const std::filesystem::path folder = t.has_parent_path() ? t.parent_path() : ".";
    std::string name = (folder / fmt::format(".{}.XXXXXX", t.filename().string())).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error(
            fmt::format("cannot write {} {}: {}", what_, target_, std::strerror(errno)));
    }
    ::fchmod(fd, creation_mode());
    ::close(fd);
    temporary_ = std::move(name);
}

OutputFile::~OutputFile() {
    if (!committed_)
        ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw std::runtime_error(
            fmt::format("cannot write {} {}: {}", what_, target_, std::strerror(errno)));
    }
    committed_ = true;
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
