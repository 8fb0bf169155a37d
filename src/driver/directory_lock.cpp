/*
 * Enters the output directory and holds an exclusive flock on the current directory from
 * constructor to destructor. The lock opens ".", so enter_output_directory must run first.
 */
#include "driver/directory_lock.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "environment/error.hpp"

namespace pemarch {

std::string working_directory_name()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

void enter_output_directory(const std::string& dir)
{
    if (::chdir(dir.c_str()) != 0)
        file_error(dir, std::string("cannot write the outputs there: ") + std::strerror(errno));
}

DirectoryLock::DirectoryLock()
{
    // With O_CLOEXEC a program started by exec does not inherit the descriptor and keep the lock
    // held.
    fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) file_error(working_directory_name(), std::string("cannot lock: ") + std::strerror(errno));
    int r = 0;
    // LOCK_NB fails at once when the lock is held elsewhere; only EINTR is retried.
    while ((r = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // Saved before close can change errno; a throwing constructor skips the destructor, so the
        // descriptor is closed here.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            file_error(working_directory_name(),
                       "another run of pemarch is writing its outputs in this directory");
        file_error(working_directory_name(), std::string("cannot lock: ") + std::strerror(err));
    }
}

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace pemarch
