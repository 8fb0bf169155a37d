#include "driver/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "driver/output_set.hpp"
#include "environment/error.hpp"

namespace pemarch {

OutputFile::OutputFile(std::string name) : OutputFile(nullptr, std::move(name)) {}

OutputFile::OutputFile(OutputSet& set, std::string name) : OutputFile(&set, std::move(name)) {}

OutputFile::OutputFile(OutputSet* set, std::string name) : set_(set), name_(std::move(name))
{
    const int fd = create_temporary_file(name_, temp_, slot_);
    pending_ = true;
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        fail("cannot create", err);
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : set_(other.set_),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      slot_(other.slot_),
      pending_(other.pending_),
      file_(other.file_)
{
    other.pending_ = false;
    other.set_ = nullptr;
    other.slot_ = -1;
    other.file_ = nullptr;
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() noexcept
{
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (pending_) discard_temporary(temp_, slot_);
    pending_ = false;
    slot_ = -1;
}

void OutputFile::record(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF)
        fail("cannot write", errno);
}

void OutputFile::bytes(const void* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write", errno);
}

void OutputFile::close()
{
    if (std::fflush(file_) != 0) fail("cannot write", errno);
    if (::fsync(::fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) fail("cannot write", errno);
    const int closed = std::fclose(file_);
    const int err = errno;
    file_ = nullptr;
    if (closed != 0) fail("cannot write", err);
    if (set_ != nullptr)
        set_->commit(name_, temp_, slot_);
    else
        rename_temporary(temp_, name_, slot_);
    pending_ = false;
    slot_ = -1;
}

void OutputFile::fail(const char* what, int err)
{
    abandon();
    file_error(name_, std::string(what) + ": " + std::strerror(err));
}

}  // namespace pemarch
