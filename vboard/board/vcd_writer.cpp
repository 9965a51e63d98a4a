#include "board/vcd_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

namespace {

// Identifier codes: printable ASCII from '!' to '~', more characters as needed.
std::string code_of(std::size_t index) {
    constexpr std::size_t kFirst = '!', kCount = '~' - '!' + 1;
    std::string code;
    do {
        code.push_back(static_cast<char>(kFirst + index % kCount));
        index /= kCount;
    } while (index != 0);
    return code;
}

// A reference name without white space or characters the readers might choke on.
std::string reference_of(const std::string& name) {
    std::string out = name.empty() ? "signal" : name;
    for (char& c : out) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain)
            c = '_';
    }
    return out;
}

std::uint64_t nanos_of(Picos at) {
    return (at + 500) / 1000;
}

}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::span<Signal* const> signals)
    : path_(path), out_(path, std::ios::out | std::ios::trunc) {
    if (!out_) {
        throw std::runtime_error(
            fmt::format("cannot write VCD file {}: {}", path, std::strerror(errno)));
    }
    out_ << "$version vboard $end\n$timescale 1ns $end\n$scope module board $end\n";
    for (Signal* signal : signals) {
        codes_.push_back(code_of(signals_.size()));
        signals_.push_back(signal);
        out_ << "$var wire 1 " << codes_.back() << ' ' << reference_of(signal->name()) << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        out_ << (signals_[i]->level() ? '1' : '0') << codes_[i] << '\n';
    }
    out_ << "$end\n";
    for (Signal* signal : signals)
        signal->watch(*this);
}

void VcdWriter::stamp(Picos at) {
    const std::uint64_t ns = nanos_of(at);
    if (ns > last_ns_) {
        out_ << '#' << ns << '\n';
        last_ns_ = ns;
    }
}

void VcdWriter::on_signal(const Signal& signal, bool level, Picos at) {
    // A board taken back in time (the debugger's history) changes its lines again as it runs
    // where it ran before: those changes are in the file already.
    if (at < latest_)
        return;
    latest_ = at;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i] != &signal)
            continue;
        stamp(at);
        out_ << (level ? '1' : '0') << codes_[i] << '\n';
        return;
    }
}

void VcdWriter::finish(Picos end) {
    stamp(end);
    out_.flush();
    if (!out_)
        throw std::runtime_error(fmt::format("writing VCD file {} failed", path_));
}

}  // namespace vboard
