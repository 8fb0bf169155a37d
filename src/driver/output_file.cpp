#include "driver/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "environment/error.hpp"

namespace pemarch {

OutputFile::OutputFile(std::string name) : name_(std::move(name))
{
    file_ = std::fopen(name_.c_str(), "w");
    if (file_ == nullptr) fail("cannot create", errno);
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::record(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF)
        fail("cannot write", errno);
}

void OutputFile::close()
{
    const bool flushed = std::fflush(file_) == 0;
    const int err = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) fail("cannot write", flushed ? errno : err);
}

void OutputFile::fail(const char* what, int err)
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    file_error(name_, std::string(what) + ": " + std::strerror(err));
}

}  // namespace pemarch
