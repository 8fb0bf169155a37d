// A text output file that is created (or replaced) on open and whose every failure, on open,
// write or close, ends the run with a message naming the file.
#pragma once

#include <cstdio>
#include <string>

namespace pemarch {

class OutputFile {
public:
    explicit OutputFile(std::string name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes one record and the line terminator.
    void record(const std::string& text);
    // Flushes and closes; reports a failure of the last buffered writes.
    void close();

private:
    [[noreturn]] void fail(const char* what, int err);

    std::string name_;
    std::FILE* file_ = nullptr;
};

}  // namespace pemarch
