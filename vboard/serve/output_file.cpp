#include "serve/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

namespace {

// mkstemp's six characters, a dot before them and one before the name.
constexpr std::size_t kTemporaryExtra = 8;

// What the temporary file's mode is: that of the file it is to replace, else what a file the
// program created itself would get.
mode_t mode_for(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string what, std::string target)
    : what_(std::move(what)), target_(std::move(target)) {
    const std::filesystem::path t(target_);
    const std::filesystem::path folder = t.has_parent_path() ? t.parent_path() : ".";
    // A name as long as the folder allows is cut, so that the temporary's fits too.
    const std::string name = t.filename().string().substr(0, NAME_MAX - kTemporaryExtra);
    std::string temporary = (folder / fmt::format(".{}.XXXXXX", name)).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error(
            fmt::format("cannot write {} {}: {}", what_, target_, std::strerror(errno)));
    }
    ::fchmod(fd, mode_for(target_));
    ::close(fd);
    temporary_ = std::move(temporary);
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

}  // namespace vboard
