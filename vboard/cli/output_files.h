#pragma once

#include <string>
#include <vector>

namespace vboard {

// Refuses, before anything is written, outputs that would overwrite what the run reads or
// each other: an output that names an input (the image, a file the host sends) or another
// output, also through another path or a link, and an output that exists but is not a
// regular file (a FIFO, a device, a folder). Empty paths are options not given; "-" is
// standard input. Throws std::runtime_error with one line: "--vcd names the image fw.elf".
struct NamedPath {
    std::string role;  // "--vcd", "the image"
    std::string path;
};
void check_outputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Whether two paths lead to one file: by its device and inode when both exist (a hard link,
// another path), else by the folder's device and inode and the name in it ("n" and "./n" for a
// file still to be made), else by the paths made absolute with their links resolved.
bool same_file(const std::string& a, const std::string& b);

}  // namespace vboard
