#pragma once

#include <string>

namespace vboard {

// A file a run writes (the waveform, the access trace, the record). It is written under a
// temporary name beside the target and renamed over it by commit(), at the end of a run that
// went well: a run that fails leaves the file that was there before, or none. The temporary
// file is created at once, so a folder that cannot be written is found before the run; it has
// the mode of the file it replaces (a new one's as the umask makes it), and a name no longer
// than the target's longest allowed one.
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

}  // namespace vboard
