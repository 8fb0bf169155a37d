// Whole runs of the program against a hostile or busy run directory: names of the outputs that
// are symbolic links or FIFOs, signals at several points of a run, a second run in the same
// directory, and the arguments. The outputs of a complete run are always the reference bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/run_program.hpp"
#include "support/test_support.hpp"

namespace pemarch {
namespace {

namespace fs = std::filesystem;

const fs::path reference_dir = PEMARCH_TEST_DATA "/summer_thermocline";
const std::vector<std::string> output_files = {"loss.out", "tangent.dat", "adjoint.dat", "gradient.dat"};
const std::string stale = "from an earlier run\n";

const std::map<std::string, std::string>& reference()
{
    return test::reference_outputs("summer_thermocline");
}

// A run directory holding the example input, and a directory beside it ("outside"), both
// removed with the object.
struct RunDir {
    fs::path base = test::make_temp_dir("integrity");
    fs::path path = base / "run";
    fs::path outside = base / "outside";
    RunDir()
    {
        fs::create_directory(path);
        fs::create_directory(outside);
        fs::copy_file(reference_dir / "input.inp", path / "input.inp");
    }
    ~RunDir()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

std::vector<std::string> complete_run_entries()
{
    std::vector<std::string> names = output_files;
    names.push_back("input.inp");
    std::sort(names.begin(), names.end());
    return names;
}

void expect_reference_outputs(const fs::path& dir)
{
    for (const std::string& f : output_files) {
        const fs::path p = dir / f;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << f << " is not a regular file";
        EXPECT_TRUE(test::read_file(p) == reference().at(f)) << f << " differs from the reference";
    }
}

// ---------------------------------------------------------------------------------------------
// Names of the outputs that are not regular files are replaced, never followed or opened.

TEST(HostileNames, AreReplacedAndWhatTheyPointAtIsUntouched)
{
    const RunDir dir;
    const fs::path precious = dir.outside / "precious.txt";
    const fs::path never = dir.outside / "never-created";
    test::write_file(precious, "the user's own file\n");
    fs::create_symlink(precious, dir.path / "loss.out");               // a link to a file outside
    fs::create_symlink(never, dir.path / "tangent.dat");               // a dangling link
    ASSERT_EQ(::mkfifo((dir.path / "adjoint.dat").c_str(), 0644), 0);  // a FIFO nobody reads
    fs::create_symlink("/dev/full", dir.path / "gradient.dat");        // a device

    test::StartedProgram started = test::start_program(dir.path);
    const test::ProgramRun run = test::wait_program(started, 120);  // opening the FIFO would block

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dir.path);
    EXPECT_EQ(test::read_file(precious), "the user's own file\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(never)));
    EXPECT_EQ(dir.entries(), complete_run_entries());
}

// ---------------------------------------------------------------------------------------------
// A run ended by a signal leaves the earlier run's set untouched or only complete files of its
// own, never a partial file or a temporary; its standard output holds every record written.

// The temporary of `name` exists in `dir`.
bool temporary_of(const fs::path& dir, const std::string& name)
{
    const std::string prefix = "." + name + ".";
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

struct SignalCase {
    std::string name;
    int signal;
    // True once the run has come to the point at which the signal is sent.
    std::function<bool(const fs::path&)> point;
    std::vector<std::string> complete;  // files of this run complete at that point
    int min_records;                    // standard output records written by then
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndedBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndedBySignal, LeavesNoMixAndNoPartialFile)
{
    const SignalCase& c = GetParam();
    const RunDir dir;
    for (const std::string& f : output_files) test::write_file(dir.path / f, stale);

    // On one processor the run lasts seconds: time enough to find it at each point.
    test::RunOptions options;
    options.one_processor = true;
    test::StartedProgram started = test::start_program(dir.path, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!c.point(dir.path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::kill(started.pid, c.signal);
    const test::ProgramRun run = test::wait_program(started, 120);

    ASSERT_EQ(run.signal, c.signal) << "exit status " << run.exit_status << ", " << run.err;
    std::vector<std::string> expect_entries = {"input.inp"};
    for (const std::string& f : output_files) {
        const fs::path p = dir.path / f;
        if (c.complete.empty()) {
            EXPECT_EQ(test::read_file(p), stale) << f << " of the earlier run was touched";
            expect_entries.push_back(f);
        } else if (std::find(c.complete.begin(), c.complete.end(), f) != c.complete.end()) {
            EXPECT_TRUE(test::read_file(p) == reference().at(f)) << f << " differs from the reference";
            expect_entries.push_back(f);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << f << " left beside this run's files";
        }
    }
    std::sort(expect_entries.begin(), expect_entries.end());
    EXPECT_EQ(dir.entries(), expect_entries) << "a temporary or a partial file is left";

    // Whole records, each as in the reference, none held back in a buffer.
    const std::string& all = reference().at("stdout");
    EXPECT_EQ(all.compare(0, run.out.size(), run.out), 0);
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), c.min_records);
}

// 50 ms after the start: the input read, the forward march under way (the first file follows it).
bool after_a_moment(const fs::path&)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndedBySignal,
    ::testing::Values(
        // Before the first file is started: the input read, the forward march under way.
        SignalCase{"TermDuringTheForwardRun", SIGTERM, after_a_moment, {}, 0},
        // While "loss.out" is written under its temporary name.
        SignalCase{"IntWhileLossOutIsWritten",
                   SIGINT,
                   [](const fs::path& d) { return temporary_of(d, "loss.out"); },
                   {},
                   0},
        // During the tangent-linear check: "loss.out" complete, the earlier set gone.
        SignalCase{"HupDuringTheTangentCheck",
                   SIGHUP,
                   [](const fs::path& d) { return temporary_of(d, "tangent.dat"); },
                   {"loss.out"},
                   1},
        // During the gradient check: three files complete, 45 records on standard output.
        SignalCase{"TermDuringTheGradientCheck",
                   SIGTERM,
                   [](const fs::path& d) { return temporary_of(d, "gradient.dat"); },
                   {"loss.out", "tangent.dat", "adjoint.dat"},
                   45}),
    case_name<SignalCase>);

// ---------------------------------------------------------------------------------------------
// Two runs in one directory: the second refuses, the first completes undisturbed.

TEST(ConcurrentRuns, TheSecondIsRefusedAndTouchesNothing)
{
    const RunDir dir;
    test::RunOptions options;
    options.one_processor = true;  // a run of seconds, still going when the second starts
    test::StartedProgram first = test::start_program(dir.path, options);
    // The first run holds the lock by the time its first file is started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!temporary_of(dir.path, "loss.out") && !fs::exists(dir.path / "loss.out") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    const std::vector<std::string> before = dir.entries();

    const test::ProgramRun second = test::run_program(dir.path);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.err, "pemarch: " + fs::canonical(dir.path).string() +
                              ": another run of pemarch is writing its outputs in this directory\n");
    EXPECT_EQ(second.out, "");
    const std::vector<std::string> during = dir.entries();
    EXPECT_TRUE(during == before || fs::exists(dir.path / "loss.out")) << "the second run created a file";

    const test::ProgramRun run = test::wait_program(first, 120);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dir.path);
    EXPECT_EQ(dir.entries(), complete_run_entries()) << "a lock file or temporary is left";

    // The lock goes with the process: a third run may go ahead (its input is spoilt to keep it
    // short, and it fails on that, not on the lock).
    test::write_file(dir.path / "input.inp", "x\n");
    const test::ProgramRun third = test::run_program(dir.path);
    EXPECT_EQ(third.err, "pemarch: input.inp: line 1, group 1 (source frequency): \"x\" is not a number\n");
}

// ---------------------------------------------------------------------------------------------
// The arguments: none runs the program; help and version are answered; anything else is refused.
// None of them reads the input or touches a file.

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    bool usage_on_stdout;  // else on standard error
    std::string first_line;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AnswerWithoutTouchingAFile)
{
    const ArgumentsCase& c = GetParam();
    const RunDir dir;
    for (const std::string& f : output_files) test::write_file(dir.path / f, stale);
    const std::vector<std::string> before = dir.entries();
    test::RunOptions options;
    options.args = c.args;
    const test::ProgramRun run = test::run_program(dir.path, options);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.status);
    const std::string& text = c.usage_on_stdout ? run.out : run.err;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    EXPECT_EQ(c.usage_on_stdout ? run.err : run.out, "");
    if (c.name != "Version") {
        // The usage says what is read and written, and where the documentation is.
        for (const char* word :
             {"usage: pemarch", "\"input.inp\"", "\"loss.out\"", "\"gradient.dat\"", "README.md"})
            EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(dir.entries(), before);
    for (const std::string& f : output_files) EXPECT_EQ(test::read_file(dir.path / f), stale) << f;
}

const std::string usage_line = "usage: pemarch [-h | --help | --version]";

INSTANTIATE_TEST_SUITE_P(
    Runs, Arguments,
    ::testing::Values(ArgumentsCase{"LongHelp", {"--help"}, 0, true, usage_line},
                      ArgumentsCase{"ShortHelp", {"-h"}, 0, true, usage_line},
                      ArgumentsCase{"Version", {"--version"}, 0, true, "pemarch 1.0.0"},
                      ArgumentsCase{"AnInputFileName",
                                    {"my.inp"},
                                    2,
                                    false,
                                    "pemarch: unexpected argument \"my.inp\": the program takes none"},
                      ArgumentsCase{"UnknownOption",
                                    {"--verbose"},
                                    2,
                                    false,
                                    "pemarch: unexpected argument \"--verbose\": the program takes none"},
                      ArgumentsCase{"HelpAndMore",
                                    {"--help", "now"},
                                    2,
                                    false,
                                    "pemarch: unexpected argument \"--help\": the program takes none"}),
    case_name<ArgumentsCase>);

}  // namespace
}  // namespace pemarch
