#pragma once

#include <CLI/CLI.hpp>

namespace vboard {

// An option given any number of times, one value each time, every value kept in the order given.
// The value is taken as it stands: CLI11 would otherwise read "[a,b]" as a list of two values and
// "[]" as none, so that "--send '[]'" sent nothing and the values no longer matched the order the
// options were given in.
inline CLI::Option* repeated(CLI::Option* option) {
    return option->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

}  // namespace vboard
