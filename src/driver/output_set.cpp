#include "driver/output_set.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "environment/error.hpp"

namespace pemarch {

namespace {

// Temporaries a signal handler must remove. A slot is 0 (free), 2 (being filled) or 1 (its name
// is complete). The name is set before the file is created and the slot freed after the file is
// renamed, so a signal at any point finds every temporary that exists (unlinking a name not yet
// created, or already renamed, fails harmlessly).
constexpr int slot_count = 16;
constexpr std::size_t slot_name_size = 256;
std::array<std::atomic<int>, slot_count> slot_state{};
char slot_name[slot_count][slot_name_size];

constexpr std::array<int, 3> cleanup_signals = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous_action[3];
bool installed[3] = {false, false, false};

extern "C" void remove_temporaries_and_die(int sig)
{
    const int saved = errno;
    for (int s = 0; s < slot_count; ++s)
        if (slot_state[s].load() == 1) ::unlink(slot_name[s]);
    errno = saved;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);  // delivered, with its default action, when the handler returns
}

void install_cleanup()
{
    for (std::size_t k = 0; k < cleanup_signals.size(); ++k) {
        struct sigaction old {};
        if (::sigaction(cleanup_signals[k], nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) continue;  // a signal ignored by the caller stays ignored
        struct sigaction act {};
        act.sa_handler = remove_temporaries_and_die;
        sigemptyset(&act.sa_mask);
        for (const int sig : cleanup_signals) sigaddset(&act.sa_mask, sig);
        if (::sigaction(cleanup_signals[k], &act, &previous_action[k]) == 0) installed[k] = true;
    }
}

void restore_signals()
{
    for (std::size_t k = 0; k < cleanup_signals.size(); ++k)
        if (installed[k]) {
            ::sigaction(cleanup_signals[k], &previous_action[k], nullptr);
            installed[k] = false;
        }
}

int reserve_slot(const std::string& temp)
{
    if (temp.size() >= slot_name_size) return -1;
    for (int s = 0; s < slot_count; ++s) {
        int expected = 0;
        if (slot_state[s].compare_exchange_strong(expected, 2)) {
            std::memcpy(slot_name[s], temp.c_str(), temp.size() + 1);
            slot_state[s].store(1);
            return s;
        }
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot >= 0) slot_state[slot].store(0);
}

bool is_directory(const std::string& name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes temporaries of the set left by a process killed without its clean-up. Only called
// with the directory locked, so none belongs to a running process.
void remove_stale_temporaries(const std::vector<std::string>& names)
{
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        for (const std::string& name : names) {
            const std::string prefix = "." + name + ".pemarch-";
            if (entry.size() > prefix.size() + 4 && entry.compare(0, prefix.size(), prefix) == 0 &&
                entry.compare(entry.size() - 4, 4, ".tmp") == 0)
                stale.push_back(entry);
        }
    }
    ::closedir(dir);
    for (const std::string& s : stale) ::unlink(s.c_str());
}

}  // namespace

std::string temporary_prefix(const std::string& name) { return "." + name + ".pemarch-"; }

OutputSet::OutputSet(std::vector<std::string> names) : names_(std::move(names))
{
    remove_stale_temporaries(names_);
    install_cleanup();
}

OutputSet::~OutputSet() { restore_signals(); }

OutputFile OutputSet::open(const std::string& name) { return OutputFile(*this, name); }

int create_temporary_file(const std::string& name, std::string& temp, int& slot)
{
    static std::atomic<unsigned long> counter{0};
    if (is_directory(name)) file_error(name, std::string("cannot create: ") + std::strerror(EISDIR));
    for (;;) {
        temp = temporary_prefix(name) + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
        slot = reserve_slot(temp);
        // The mode 0666 less the umask, as a plain creation of the file would give it.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int err = errno;
        if (fd >= 0) return fd;
        release_slot(slot);
        slot = -1;
        if (err != EEXIST) file_error(name, std::string("cannot create: ") + std::strerror(err));
    }
}

void rename_temporary(const std::string& temp, const std::string& name, int slot)
{
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        const int err = errno;
        file_error(name,
                   std::string(err == EISDIR ? "cannot create: " : "cannot rename: ") + std::strerror(err));
    }
    release_slot(slot);
}

void OutputSet::commit(const std::string& name, const std::string& temp, int slot)
{
    if (completed_.empty()) {
        // The earlier run's files leave before the first file of this run takes its name, the
        // last written first: whatever moment ends the run (a SIGKILL between two removals), the
        // names hold the first files of one run in the order written, as a run that failed at
        // a later file leaves them.
        for (auto other = names_.rbegin(); other != names_.rend(); ++other) {
            if (*other == name || is_directory(*other)) continue;
            if (::unlink(other->c_str()) != 0 && errno != ENOENT)
                file_error(*other, std::string("cannot remove: ") + std::strerror(errno));
        }
    }
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        const int err = errno;
        file_error(name,
                   std::string(err == EISDIR ? "cannot create: " : "cannot rename: ") + std::strerror(err));
    }
    release_slot(slot);
    completed_.push_back(name);
}

void discard_temporary(const std::string& temp, int slot)
{
    ::unlink(temp.c_str());
    release_slot(slot);
}

}  // namespace pemarch
