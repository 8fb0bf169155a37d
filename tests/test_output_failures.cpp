// Whole runs of the program with an output it cannot write or an input it cannot use.
//
// Each case runs the program as a process in a fresh directory holding the example input and
// checks the message on standard error, the exit status, and that every output completed before
// the failure is exactly the reference output while no later output file is created. The files
// fail in the order the program writes them: "loss.out" after the forward run, "tangent.dat",
// "adjoint.dat" and "gradient.dat" each opened after its check's heading and closed after its
// 21st record. Cases that fail late cost most of a whole run (about 2/3 of it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/test_support.hpp"

namespace pemarch {
namespace {

namespace fs = std::filesystem;

const fs::path reference_dir = PEMARCH_TEST_DATA "/summer_thermocline";
const std::vector<std::string> output_files = {"loss.out", "tangent.dat", "adjoint.dat", "gradient.dat"};

// The reference outputs of the example input, by file name, and its standard output.
const std::map<std::string, std::string>& reference()
{
    static const std::map<std::string, std::string> files = {
        {"loss.out", test::read_gzip_file(reference_dir / "loss.out.gz")},
        {"tangent.dat", test::read_file(reference_dir / "tangent.dat")},
        {"adjoint.dat", test::read_file(reference_dir / "adjoint.dat")},
        {"gradient.dat", test::read_file(reference_dir / "gradient.dat")},
        {"stdout", test::read_file(reference_dir / "stdout.txt")},
    };
    return files;
}

// The first `records` lines of the reference standard output.
std::string reference_stdout_head(int records)
{
    const std::string& all = reference().at("stdout");
    std::size_t end = 0;
    for (int r = 0; r < records; ++r) end = all.find('\n', end) + 1;
    return all.substr(0, end);
}

// A run directory holding the example input, removed with the object.
struct RunDir {
    fs::path path = test::make_temp_dir("run");
    RunDir() { fs::copy_file(reference_dir / "input.inp", path / "input.inp"); }
    ~RunDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;
};

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// An output file that cannot be created or written.

enum class Sabotage {
    directory,    // a directory of the file's name: the file cannot be created
    full_device,  // a symbolic link to /dev/full: every write fails, also for root
    size_limit,   // the process file-size limit: a write part way through the file fails
};

constexpr long long size_limit = 1000000;  // bytes, well inside the 3.2 MB of "loss.out"

struct OutputFailureCase {
    std::string name;
    std::string file;
    Sabotage how;
    std::string problem;                // the message after "pemarch: FILE: "
    std::vector<std::string> complete;  // outputs written in full before the failure
    int stdout_records;                 // standard output records written before the failure
};

void PrintTo(const OutputFailureCase& c, std::ostream* os) { *os << c.name; }

class OutputFailure : public ::testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailure, NamesTheFileAndKeepsTheCompletedOutputs)
{
    const OutputFailureCase& c = GetParam();
    const RunDir dir;
    const fs::path target = dir.path / c.file;
    test::RunOptions options;
    switch (c.how) {
        case Sabotage::directory:
            fs::create_directory(target);
            break;
        case Sabotage::full_device:
            fs::create_symlink("/dev/full", target);
            break;
        case Sabotage::size_limit:
            options.file_size_limit = size_limit;
            break;
    }

    const test::ProgramRun run = test::run_program(dir.path, options);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "pemarch: " + c.file + ": " + c.problem + "\n");
    // The heading of a check comes before its file is opened; a record is written out before
    // the next one is computed.
    EXPECT_EQ(run.out, reference_stdout_head(c.stdout_records));

    for (const std::string& f : output_files) {
        if (f == c.file) continue;
        const fs::path p = dir.path / f;
        if (std::find(c.complete.begin(), c.complete.end(), f) != c.complete.end()) {
            ASSERT_TRUE(fs::is_regular_file(p)) << f;
            EXPECT_TRUE(test::read_file(p) == reference().at(f)) << f << " differs";
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << f << " created after the failure";
        }
    }
    switch (c.how) {
        case Sabotage::directory:
            EXPECT_TRUE(fs::is_directory(target));
            EXPECT_TRUE(fs::is_empty(target));
            break;
        case Sabotage::full_device:
            EXPECT_EQ(fs::read_symlink(target), "/dev/full");
            break;
        case Sabotage::size_limit: {
            // Whatever reached the file is the start of the reference, up to the limit.
            const std::string text = test::read_file(target);
            EXPECT_EQ(text.size(), static_cast<std::size_t>(size_limit));
            EXPECT_TRUE(reference().at(c.file).compare(0, text.size(), text) == 0)
                << c.file << " is not a prefix of the reference";
            break;
        }
    }
}

const std::string no_space = "cannot write: No space left on device";
const std::string is_directory = "cannot create: Is a directory";

INSTANTIATE_TEST_SUITE_P(
    Runs, OutputFailure,
    ::testing::Values(
        // Fails within the first block of 241 records (the stream buffer's first flush).
        OutputFailureCase{"LossOutOnAFullDevice", "loss.out", Sabotage::full_device, no_space, {}, 0},
        OutputFailureCase{"LossOutIsADirectory", "loss.out", Sabotage::directory, is_directory, {}, 0},
        OutputFailureCase{"LossOutPastTheFileSizeLimit",
                          "loss.out",
                          Sabotage::size_limit,
                          "cannot write: File too large",
                          {},
                          0},
        // Fails on open, right after the forward run and the first heading.
        OutputFailureCase{
            "TangentDatIsADirectory", "tangent.dat", Sabotage::directory, is_directory, {"loss.out"}, 1},
        // The 21 records fit the stream buffer: the failure shows when the file is closed,
        // after the adjoint check's last record.
        OutputFailureCase{"AdjointDatOnAFullDevice",
                          "adjoint.dat",
                          Sabotage::full_device,
                          no_space,
                          {"loss.out", "tangent.dat"},
                          44},
        // Fails on open, after the adjoint check and the gradient heading.
        OutputFailureCase{"GradientDatIsADirectory",
                          "gradient.dat",
                          Sabotage::directory,
                          is_directory,
                          {"loss.out", "tangent.dat", "adjoint.dat"},
                          45}),
    case_name<OutputFailureCase>);

// ---------------------------------------------------------------------------------------------
// Standard output that cannot be written: the files are complete, the exit status says so.

TEST(StandardOutputFailure, OnAFullDeviceEndsNonZeroAfterTheFiles)
{
    const RunDir dir;
    test::RunOptions options;
    options.stdout_path = "/dev/full";
    const test::ProgramRun run = test::run_program(dir.path, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "pemarch: standard output: write failed\n");
    for (const std::string& f : output_files)
        EXPECT_TRUE(test::read_file(dir.path / f) == reference().at(f)) << f << " differs";
}

// ---------------------------------------------------------------------------------------------
// An input the program cannot use: a message, status 1, and no output file touched.

struct InputFailureCase {
    std::string name;
    std::function<void(const fs::path&)> prepare;  // changes the input in the run directory
    std::string message;                           // standard error
};

void PrintTo(const InputFailureCase& c, std::ostream* os) { *os << c.name; }

class InputFailure : public ::testing::TestWithParam<InputFailureCase> {};

TEST_P(InputFailure, WritesNoOutput)
{
    const InputFailureCase& c = GetParam();
    const RunDir dir;
    c.prepare(dir.path / "input.inp");
    // An output file of an earlier run stays as it was.
    const std::string stale = "from an earlier run\n";
    test::write_file(dir.path / "loss.out", stale);
    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(dir.path)) before.push_back(e.path());
    std::sort(before.begin(), before.end());

    const test::ProgramRun run = test::run_program(dir.path);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(dir.path)) after.push_back(e.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(test::read_file(dir.path / "loss.out"), stale);
}

// The example input with its line `n` (1-based) replaced.
std::function<void(const fs::path&)> with_line(int n, std::string text)
{
    return [n, text](const fs::path& input) {
        std::string all = test::read_file(input);
        std::size_t begin = 0;
        for (int l = 1; l < n; ++l) begin = all.find('\n', begin) + 1;
        all.replace(begin, all.find('\n', begin) - begin, text);
        test::write_file(input, all);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Runs, InputFailure,
    ::testing::Values(
        InputFailureCase{"MissingInput", [](const fs::path& input) { fs::remove(input); },
                         "pemarch: input.inp: cannot open: No such file or directory\n"},
        InputFailureCase{"InputIsADirectory",
                         [](const fs::path& input) {
                             fs::remove(input);
                             fs::create_directory(input);
                         },
                         "pemarch: input.inp: cannot read: Is a directory\n"},
        InputFailureCase{"EmptyInput", [](const fs::path& input) { test::write_file(input, ""); },
                         "pemarch: input.inp: ends before group 1 (source frequency)\n"},
        InputFailureCase{"MalformedLastGroup", with_line(17, "0.8dB"),
                         "pemarch: input.inp: line 17, group 17 (bottom attenuation): \"0.8dB\" "
                         "is not a number\n"},
        // The profile is indexed above its first point: the subscript check stops the run.
        InputFailureCase{"ProfileOfOnePoint", with_line(5, "1"),
                         "pemarch: subscript 1 of array ZSVP is 0, below its lower bound 1\n"}),
    case_name<InputFailureCase>);

}  // namespace
}  // namespace pemarch
