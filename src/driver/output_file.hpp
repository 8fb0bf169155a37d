// One output file of an OutputSet, written under a temporary name. Every failure, on creation,
// write or completion, removes the temporary and ends the run with a message naming the file.
#pragma once

#include <cstdio>
#include <string>

namespace pemarch {

class OutputSet;

class OutputFile {
public:
    // A file on its own, outside any set: written under a temporary name and renamed over `name`
    // when complete, without a directory lock or the removal of other files.
    explicit OutputFile(std::string name);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file not completed by close() is removed with its temporary.
    ~OutputFile();

    // Writes one record and the line terminator. "NAME: cannot write: REASON" on failure.
    void record(const std::string& text);
    // Writes `size` bytes as they are (a binary file). "NAME: cannot write: REASON" on failure.
    void bytes(const void* data, std::size_t size);
    // Flushes, syncs and closes the temporary and renames it over the file's name.
    void close();

    const std::string& name() const { return name_; }

private:
    friend class OutputSet;
    OutputFile(OutputSet& set, std::string name);
    OutputFile(OutputSet* set, std::string name);
    [[noreturn]] void fail(const char* what, int err);
    void abandon() noexcept;

    OutputSet* set_ = nullptr;  // null for a file on its own
    std::string name_;
    std::string temp_;
    int slot_ = -1;         // the signal clean-up slot of the temporary, or -1
    bool pending_ = false;  // the temporary exists and is not yet renamed
    std::FILE* file_ = nullptr;
};

}  // namespace pemarch
