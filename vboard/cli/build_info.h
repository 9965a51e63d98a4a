#pragma once

namespace vboard {

// The program's version and the commit it was built from (git describe: a commit, "-dirty"
// when the tree had changes; "unknown" outside a git checkout), written at build time.
extern const char* const kVersion;
extern const char* const kBuildCommit;

}  // namespace vboard
