#pragma once

#include <string>
#include <vector>

namespace vboard {

// A file a run writes (the waveform, the access trace). It is written under a temporary name
// beside the target and renamed over it by commit(), at the end of a run that went well: a
// run that fails leaves the file that was there before, or none. The temporary file is
// created at once, so a folder that cannot be written is found before the run.
class OutputFile {
  public:
    // Throws std::runtime_error: "cannot write access trace FILE: reason".
    OutputFile(std::string what, std::string target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file unless committed

    const std::string& path() const { return temporary_; }  // where to write
    void commit();  // throws std::runtime_error when the rename fails

  private:
    std::string what_;
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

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

}  // namespace vboard
