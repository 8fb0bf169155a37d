// An advisory lock on the working directory itself, so that two runs in one directory do not
// interleave their outputs. The lock is an flock(2) on a descriptor of the directory: no lock
// file is created, and the lock goes with the process, however it ends.
#pragma once

#include <string>

namespace pemarch {

class DirectoryLock {
public:
    // Locks the working directory. Throws pemarch::Error "DIR: another run of pemarch is writing
    // its outputs in this directory" (DIR the absolute path) when another process holds the lock,
    // "DIR: cannot lock: REASON" when the directory cannot be opened or locked.
    DirectoryLock();
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

// Makes `dir` the working directory, where the run's outputs, their temporaries and the lock then
// are: every guarantee of the outputs in the working directory holds in `dir`. Called after the
// input files are read (their names are relative to the directory the program started in) and
// before any thread starts. "DIR: cannot write the outputs there: REASON" if it cannot be entered.
void enter_output_directory(const std::string& dir);

// The absolute path of the working directory, or "." when it cannot be had.
std::string working_directory_name();

}  // namespace pemarch
