// The set of output files of one run in the working directory.
//
// Each file is written under a temporary name in the working directory and renamed over its own
// name when complete, so a name is replaced (a symbolic link, a FIFO, any non-directory), never
// followed or opened, and never holds a partial file. Before the first file of the set takes its
// name, the files of an earlier run under the other names of the set are removed, the last name
// first: at every moment, a kill included, the names hold complete files of one run only, the
// first of the set in order (the earlier run's, fewer of them if the kill came between two
// removals, or this run's). Temporaries are removed on every failure, and on SIGTERM, SIGINT and SIGHUP
// (the signal then ends the process as it would have); a later run removes those left by a
// process killed outright. The working directory is locked for the life of the set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/directory_lock.hpp"
#include "driver/output_file.hpp"

namespace pemarch {

class OutputSet {
public:
    // Locks the working directory (see DirectoryLock), removes stale temporaries of `names` and
    // installs the signal clean-up. Touches no file of the set.
    explicit OutputSet(std::vector<std::string> names);
    // Removes the temporaries of files not completed and restores the signal dispositions.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Starts the file `name` (one of the set) under a temporary name. Throws pemarch::Error
    // "NAME: cannot create: REASON" when it cannot be created, "Is a directory" when a directory
    // holds the name.
    OutputFile open(const std::string& name);

    // The names completed so far, in order.
    const std::vector<std::string>& completed() const { return completed_; }

private:
    friend class OutputFile;
    // Renames the complete temporary over `name`, first removing the earlier run's set.
    void commit(const std::string& name, const std::string& temp, int slot);

    DirectoryLock lock_;
    std::vector<std::string> names_;
    std::vector<std::string> completed_;
};

// The start of the name of a temporary of `name`: ".NAME.pemarch-" (then "PID-N.tmp").
std::string temporary_prefix(const std::string& name);

// The steps of a file under a temporary name, for OutputSet and for a file on its own: create the
// temporary (its name registered for the signal clean-up in `slot`), rename it over `name`, or
// remove it. Failures throw pemarch::Error naming `name`.
int create_temporary_file(const std::string& name, std::string& temp, int& slot);
void rename_temporary(const std::string& temp, const std::string& name, int slot);
void discard_temporary(const std::string& temp, int slot);

}  // namespace pemarch
