// libFuzzer target for INITIAL: arbitrary bytes as "input.inp".
//
// Every input must end in one of two ways: INITIAL returns a complete environment, or it throws
// pemarch::Error with a message that names the file (or, for a profile that does not reach
// above the first depth point, the subscript error of ZSVP). Anything else (a crash, a
// sanitizer report, another exception, a hang, a huge allocation) is a finding.
//
// The bytes go into an anonymous in-memory file that INITIAL opens by its /proc name, so the
// reader's whole path (fopen, getline, line ends, the end of the file) runs as in a real run
// without touching the disk. The model state (about 300 MB) is created once per process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "environment/error.hpp"
#include "environment/gridmod.hpp"
#include "environment/initial.hpp"

namespace {

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "fuzz_initial: %s\n", what);
    std::abort();
}

struct InputFile {
    int fd = -1;
    std::string name;

    InputFile()
    {
        fd = memfd_create("input.inp", 0);
        if (fd < 0) die("memfd_create failed");
        name = "/proc/self/fd/" + std::to_string(fd);
    }

    void set(const std::uint8_t* data, std::size_t size) const
    {
        if (ftruncate(fd, 0) != 0) die("ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) die("pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
};

// What INITIAL guarantees when it returns: the checked scalars are positive and K0 follows them.
void check_environment(const pemarch::Gridmod& g)
{
    if (!(g.FREQ > 0.0 && g.C0 > 0.0 && g.RHOW > 0.0 && g.CB > 0.0 && g.RHOB > 0.0))
        die("INITIAL returned a non-positive checked value");
    if (!(g.K0 == 6.283185307179586 * g.FREQ / g.C0)) die("K0 is not 2 pi FREQ / C0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const pemarch::GridmodPtr g = pemarch::make_gridmod();
    static const InputFile file;
    file.set(data, size);

    pemarch::Profile CWATER{"CWATER"};
    g->FREQ = g->C0 = g->RHOW = g->CB = g->RHOB = 0.0;
    try {
        pemarch::INITIAL(*g, file.name, CWATER);
    } catch (const pemarch::Error& e) {
        // Every input failure names the file, except the profile's subscript error.
        const std::string message = e.what();
        if (message.rfind(file.name + ": ", 0) != 0 && message.rfind("subscript 1 of array ZSVP is ", 0) != 0)
            die(("unexpected message: " + message).c_str());
        return 0;
    }
    check_environment(*g);
    return 0;
}
