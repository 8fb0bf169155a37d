// The progress line: its text, its terminal control, and a whole run with standard error on a
// pseudo-terminal (the line counts every march up to the run's total and is cleared at the end).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "driver/progress.hpp"
#include "support/run_program.hpp"
#include "support/test_support.hpp"

namespace pemarch {
namespace {

namespace fs = std::filesystem;

TEST(ProgressText, NamesTheStageTheMarchesAndTheTime)
{
    EXPECT_EQ(progress_text("adjoint check", 64, 170, 3.04),
              "pemarch: adjoint check, march 64 of 170, 3.0 s");
    EXPECT_EQ(progress_text("forward run", 0, 65, 0.0), "pemarch: forward run, march 0 of 65, 0.0 s");
}

// Everything a TerminalProgress wrote to a file, its times replaced by "T".
std::string written_by(void (*use)(TerminalProgress&))
{
    std::FILE* f = std::tmpfile();
    {
        TerminalProgress p(f);
        use(p);
    }
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9] s"), "T");
}

TEST(TerminalProgress, RewritesOneLineAndClearsIt)
{
    const std::string text = written_by([](TerminalProgress& p) {
        p.begin_run(2);
        p.begin_stage("forward run");
        p.march_done();
        p.begin_stage("a check");
        p.march_done();
        p.end_run();
        p.march_done();  // after the end: nothing
    });
    EXPECT_EQ(text,
              "\rpemarch: forward run, march 0 of 2, T\033[K"
              "\rpemarch: forward run, march 1 of 2, T\033[K"
              "\rpemarch: a check, march 1 of 2, T\033[K"
              "\rpemarch: a check, march 2 of 2, T\033[K"
              "\r\033[K");
}

TEST(TerminalProgress, NothingShownNothingCleared)
{
    EXPECT_EQ(written_by([](TerminalProgress& p) { p.begin_run(5); }), "");
}

TEST(ProgressRun, OnATerminalCountsEveryMarchAndSaysWhatWasWritten)
{
    const fs::path dir = test::make_temp_dir("progress");
    fs::copy_file(PEMARCH_TEST_DATA "/summer_thermocline/input.inp", dir / "input.inp");
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The terminal as the program sees it: line ends as written, so the text reads back as is.
    termios tio{};
    ::tcgetattr(slave, &tio);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &tio);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);

    // The pseudo-terminal holds a few KB: it is read while the program runs.
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                shown.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO once every slave descriptor is closed
            }
        }
    });
    test::RunOptions options;
    options.stderr_path = name;
    const test::ProgramRun run = test::run_program(dir, options);
    ::close(slave);
    reader.join();
    ::close(master);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.out == test::read_file(PEMARCH_TEST_DATA "/summer_thermocline/stdout.txt"));
    EXPECT_TRUE(test::read_file(dir / "tangent.dat") ==
                test::read_file(PEMARCH_TEST_DATA "/summer_thermocline/tangent.dat"));

    // "\r" + text + "\033[K" per update, the stages in order, the count rising to the total.
    const std::regex update("\rpemarch: ([a-z -]+), march ([0-9]+) of ([0-9]+), [0-9]+\\.[0-9] s\033\\[K");
    std::vector<std::string> stages;
    int last = -1;
    int total = -1;
    std::size_t end = 0;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), update); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        EXPECT_EQ(static_cast<std::size_t>(m.position(0)), end) << "text between the updates";
        end = static_cast<std::size_t>(m.position(0) + m.length(0));
        if (stages.empty() || stages.back() != m[1].str()) stages.push_back(m[1].str());
        const int done = std::stoi(m[2].str());
        if (total < 0) total = std::stoi(m[3].str());
        EXPECT_EQ(std::stoi(m[3].str()), total);
        // Marches end on several threads: the count shown never falls, and may skip one that
        // ended while the line was drawn for another.
        EXPECT_GE(done, last);
        EXPECT_LE(done, total);
        last = done;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"forward run", "marches of the checks", "tangent-linear check",
                                                "adjoint check", "gradient check"}));
    EXPECT_GT(total, 0);
    EXPECT_EQ(last, total);
    EXPECT_EQ(shown.substr(end),
              "\r\033[Kpemarch: wrote loss.out, tangent.dat, adjoint.dat and gradient.dat in " +
                  fs::canonical(dir).string() + "\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pemarch
