// The program's options, through whole runs in temporary directories: the input named, the output
// directory (its integrity and its lock), another grid and a section against the public
// interface's model, the loss alone, the NetCDF file read back, and the wrong command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/checks.hpp"
#include "driver/formats.hpp"
#include "support/run_program.hpp"
#include "support/test_support.hpp"
// The public header after the internal ones: its using-directive must not meet their names.
#include "pemarch/pemarch.hpp"

namespace pemarch {
namespace {

using test::case_name;
namespace fs = std::filesystem;

const fs::path reference_dir = test::reference_case_dir();
const fs::path section_file = PEMARCH_EXAMPLES "/eddy_section.txt";
const std::vector<std::string> check_files = {"tangent.dat", "adjoint.dat", "gradient.dat"};

const std::map<std::string, std::string>& reference()
{
    return test::reference_outputs("summer_thermocline");
}

// A directory for a run ("run", holding the reference input) and one beside it ("out"), removed
// with the object.
struct Dirs : test::ReferenceRunDirs {
    const fs::path& out = beside;
    Dirs() : ReferenceRunDirs("command-line", "out") {}
};

using test::entries;

test::ProgramRun run_with(const fs::path& dir, std::vector<std::string> args)
{
    test::RunOptions options;
    options.args = std::move(args);
    return test::run_program(dir, options);
}

// The reference input with its lines replaced: line number (from 1) -> text.
std::string input_with(const std::map<int, std::string>& lines)
{
    std::istringstream in(test::read_file(reference_dir / "input.inp"));
    std::string text;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        const auto r = lines.find(++n);
        text += (r != lines.end() ? r->second : line) + "\n";
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// A wrong command line: exit status 2, the message then the usage on standard error, and nothing
// read or touched.

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string message;  // the first line, after "pemarch: "
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, ExitsTwoAndTouchesNothing)
{
    const UsageCase& c = GetParam();
    const Dirs dirs;
    test::write_file(dirs.run / "loss.out", test::stale_output);
    const std::vector<std::string> before = entries(dirs.run);
    const test::ProgramRun run = run_with(dirs.run, c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "pemarch: " + c.message);
    EXPECT_NE(run.err.find("\n\nusage: pemarch [OPTIONS] [INPUT]\n"), std::string::npos);
    EXPECT_EQ(entries(dirs.run), before);
    EXPECT_TRUE(entries(dirs.out).empty());
    EXPECT_EQ(test::read_file(dirs.run / "loss.out"), test::stale_output);
}

std::vector<UsageCase> usage_cases()
{
    const std::string grid = "--grid \"";
    std::vector<UsageCase> cases = {
        {"OutputDirWithoutValue", {"-o"}, "option \"-o\" needs a directory"},
        {"LongOutputDirWithoutValue", {"--output-dir"}, "option \"--output-dir\" needs a directory"},
        {"EmptyOutputDir", {"--output-dir="}, "option \"--output-dir\": the directory name is empty"},
        {"OutputDirTwice", {"-o", "../out", "-o", "../out"}, "option \"-o\" is given twice"},
        {"GridWithoutValue", {"--grid"}, "option \"--grid\" needs a grid NZ,DZ,NR,DR"},
        {"SectionWithoutValue", {"--loss-only", "--section"}, "option \"--section\" needs a section file"},
        {"EmptySection", {"--section", ""}, "option \"--section\": the file name is empty"},
        {"LossOnlyWithValue", {"--loss-only=yes"}, "option \"--loss-only\" takes no value"},
        {"LossOnlyTwice", {"--loss-only", "--loss-only"}, "option \"--loss-only\" is given twice"},
        {"ShortOptionGlued", {"-o../out"}, "unknown option \"-o../out\""},
        {"VersionAndMore",
         {"--version", "input.inp"},
         "option \"--version\" stands alone: it takes no other arguments"},
        {"TwoInputs", {"a.inp", "--", "-b.inp"}, "unexpected argument \"-b.inp\": one input file is read"},
        // The grid's four values, each checked.
        {"GridOfThree",
         {"--grid", "240,1,4000"},
         grid + "240,1,4000\": four values NZ,DZ,NR,DR are needed, separated by commas"},
        {"GridOfFive",
         {"--grid=240,1,4000,5,5"},
         grid + "240,1,4000,5,5\": four values NZ,DZ,NR,DR are needed, separated by commas"},
        {"GridNzNotAnInteger",
         {"--grid", "240.0,1,4000,5"},
         grid + "240.0,1,4000,5\": NZ \"240.0\" is not an integer"},
        {"GridNzTooLarge",
         {"--grid", "3000000000,1,4000,5"},
         grid + "3000000000,1,4000,5\": NZ \"3000000000\" is out of range for a 32-bit integer"},
        {"GridNzTooSmall",
         {"--grid", "2,1,4000,5"},
         grid + "2,1,4000,5\": NZ 2 is less than 3 (at least 3 depth points are needed)"},
        {"GridDzEmpty", {"--grid", "240,,4000,5"}, grid + "240,,4000,5\": DZ \"\" is not a number"},
        {"GridDzZero", {"--grid", "240,0,4000,5"}, grid + "240,0,4000,5\": DZ 0 m is not positive"},
        {"GridDzOverflows",
         {"--grid", "240,1e999,4000,5"},
         grid + "240,1e999,4000,5\": DZ \"1e999\" is out of range for a double"},
        {"GridNrZero",
         {"--grid", "240,1,0,5"},
         grid + "240,1,0,5\": NR 0 is less than 1 (at least 1 range step is needed)"},
        {"GridDrNegative", {"--grid", "240,1,4000,-5"}, grid + "240,1,4000,-5\": DR -5 m is not positive"},
        {"GridDrNotANumber",
         {"--grid", "240,1,4000,nan"},
         grid + "240,1,4000,nan\": DR \"nan\" is not a number"},
        {"GridTwice", {"--grid", "240,1,4000,5", "--grid=240,1,4000,5"}, "option \"--grid\" is given twice"},
        {"WideAngleTerms",
         {"--wide-angle=9"},
         "option \"--wide-angle\": \"9\" is not a number of terms 1..8"},
        {"WideAngleNoTerms",
         {"--wide-angle="},
         "option \"--wide-angle\": \"\" is not a number of terms 1..8"},
        {"WideAngleTermsTwice", {"--wide-angle=2", "--wide-angle"}, "option \"--wide-angle\" is given twice"},
        {"WideAngleTwice", {"--wide-angle", "--wide-angle"}, "option \"--wide-angle\" is given twice"},
    };
#ifndef PEMARCH_TEST_HAVE_NETCDF
    cases.push_back({"NetcdfWithoutTheLibrary",
                     {"--netcdf"},
                     "--netcdf: this pemarch was built without the NetCDF library (libnetcdf; on Debian the "
                     "package libnetcdf-dev), so it cannot write \"loss.nc\"; build it where the library is "
                     "installed"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageError, ::testing::ValuesIn(usage_cases()), case_name<UsageCase>);

// ---------------------------------------------------------------------------------------------
// The input named, the output directory, and the loss alone: the reference bytes where they go.

void expect_reference_outputs(const fs::path& dir, const std::vector<std::string>& files)
{
    for (const std::string& f : files) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / f))) << f << " is not a regular file";
        EXPECT_TRUE(test::read_file(dir / f) == reference().at(f)) << f << " differs from the reference";
    }
}

TEST(CommandLineRuns, AnInputNamedAndAnOutputDirectory)
{
    const Dirs dirs;
    fs::rename(dirs.run / "input.inp", dirs.run / "summer.inp");
    const test::ProgramRun run = run_with(dirs.run, {"-o", "../out", "summer.inp"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dirs.out, test::output_files);
    EXPECT_EQ(entries(dirs.run), std::vector<std::string>{"summer.inp"})
        << "an output in the working directory";

    // The messages name the input as given.
    test::write_file(dirs.run / "bad.inp", "x\n");
    const test::ProgramRun bad = run_with(dirs.run, {"--output-dir=../out", "bad.inp"});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.err, "pemarch: bad.inp: line 1, group 1 (source frequency): \"x\" is not a number\n");
    const test::ProgramRun missing = run_with(dirs.run, {"--", "-missing.inp"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "pemarch: -missing.inp: cannot open: No such file or directory\n");
    expect_reference_outputs(dirs.out, test::output_files);
}

TEST(CommandLineRuns, AnOutputDirectoryThatCannotBeEntered)
{
    const Dirs dirs;
    test::write_file(dirs.run / "plain", "a file\n");
    for (const auto& [dir, reason] : std::vector<std::pair<std::string, std::string>>{
             {"../none", "No such file or directory"}, {"plain", "Not a directory"}}) {
        const test::ProgramRun run = run_with(dirs.run, {"-o", dir});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "pemarch: " + dir + ": cannot write the outputs there: " + reason + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(entries(dirs.run), (std::vector<std::string>{"input.inp", "plain"}));
}

TEST(CommandLineRuns, TheLossAloneIsTheFullRunsLossFile)
{
    // On the program's grid the loss of the public interface's model is the full run's bit for
    // bit; the earlier run's check files leave with it, so that the directory holds one run's files.
    const Dirs dirs;
    for (const std::string& f : check_files) test::write_file(dirs.run / f, test::stale_output);
    const test::ProgramRun run = run_with(dirs.run, {"--loss-only"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    expect_reference_outputs(dirs.run, {"loss.out"});
    EXPECT_EQ(entries(dirs.run), (std::vector<std::string>{"input.inp", "loss.out"}));

    // The program's grid given is the program's run, with its checks.
    const test::ProgramRun full = run_with(dirs.run, {"--grid", "240,1.0,4000,5e0"});
    EXPECT_EQ(full.exit_status, 0) << full.err;
    EXPECT_TRUE(full.out == reference().at("stdout"));
    expect_reference_outputs(dirs.run, test::output_files);
}

// ---------------------------------------------------------------------------------------------
// Another grid and a section: the loss file of Model::loss on that grid, in the loss file's records.

// The loss file's text of `loss` on `grid`: for every tenth step, " Range = " and the range, then
// per depth point its depth (width 10, 1 decimal), two blanks and the loss (width 20, 15 decimals).
std::string loss_file_text(const api::Grid& grid, const api::Loss& loss)
{
    std::string text;
    for (int n = 10; n <= grid.range_steps; n += 10) {
        text += " Range = " + freeform_double_field(n * grid.range_step) + "\n";
        for (int i = 1; i <= grid.depth_points; ++i)
            text +=
                fixed_field(i * grid.depth_step, 10, 1) + "  " + fixed_field(loss.at(i, n), 20, 15) + "\n";
    }
    return text;
}

struct GridCase {
    std::string name;
    std::string grid;  // the --grid value; empty: none
    api::Grid model_grid;
    bool section;
    int wide_angle = 0;  // --wide-angle (1) or --wide-angle=N
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class OtherGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(OtherGrid, WritesTheModelsLossAndNoCheck)
{
    const GridCase& c = GetParam();
    const Dirs dirs;
    for (const std::string& f : check_files) test::write_file(dirs.out / f, test::stale_output);
    std::vector<std::string> args = {"-o", "../out"};
    if (!c.grid.empty()) args.insert(args.end(), {"--grid", c.grid});
    if (c.section) args.insert(args.end(), {"--section", section_file.string()});
    if (c.wide_angle == 1) args.push_back("--wide-angle");
    if (c.wide_angle > 1) args.push_back("--wide-angle=" + std::to_string(c.wide_angle));
    const test::ProgramRun run = run_with(dirs.run, args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "a check ran";
    EXPECT_EQ(entries(dirs.out), std::vector<std::string>{"loss.out"});

    const api::Environment environment = api::read_input((reference_dir / "input.inp").string());
    api::Loss loss;
    api::ModelOptions options;
    options.wide_angle = c.wide_angle;
    if (c.section) {
        const api::Section s = api::read_section(section_file.string(), c.model_grid);
        options.profile_ranges = s.ranges;
        api::Model model(environment, c.model_grid, options);
        loss = model.loss(s.speeds);
    } else {
        api::Model model(environment, c.model_grid, options);
        loss = model.loss();
    }
    const std::string want = loss_file_text(c.model_grid, loss);
    EXPECT_TRUE(test::same_text(test::read_file(dirs.out / "loss.out"), want));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OtherGrid,
    ::testing::Values(
        // Half the depth step and twice the range step: depths 0.5, 1.0, ..., ranges 100 m apart.
        GridCase{"FinerInDepth", "480,0.5,1000,10", {480, 0.5, 1000, 10.0}, false},
        // A shallower grid (the profile squeezed to 120 m), fewer steps than a block's multiple.
        GridCase{"ShallowAndShort", "120,1,995,20", {120, 1.0, 995, 20.0}, false},
        // Fewer than ten steps: no block at all.
        GridCase{"NoBlock", "240,1,9,5", {240, 1.0, 9, 5.0}, false},
        GridCase{"SectionOnTheProgramsGrid", "", {}, true},
        GridCase{"SectionOnAnotherGrid", "120,2,800,25", {120, 2.0, 800, 25.0}, true},
        // The wide-angle march: the model's loss on the program's grid and on a section.
        GridCase{"WideAngleOnTheProgramsGrid", "", {}, false, 1},
        GridCase{"WideAngleSection", "120,2,800,25", {120, 2.0, 800, 25.0}, true, 1},
        // The split-step form of three terms, on a section.
        GridCase{"SplitStepSection", "120,2,800,25", {120, 2.0, 800, 25.0}, true, 3}),
    case_name<GridCase>);

TEST(CommandLineRuns, FaultsOfTheGridAndTheSectionAreRunErrors)
{
    const Dirs dirs;
    test::write_file(dirs.run / "bad_section.txt", "1\n0 2\n0 1500\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--section", "none.txt"}, "pemarch: none.txt: cannot open: No such file or directory\n"},
        {{"--section", "bad_section.txt"},
         "pemarch: bad_section.txt: ends before group 4 (range 1, profile point 2)\n"},
        // A grid whose coefficients are not finite, named by the model.
        {{"--grid", "240,1e-300,4000,5"},
         "pemarch: grid 240 x 1e-300 m, 4000 x 5 m: source frequency 150, reference sound speed 1500, "
         "depth_step 1e-300 m and range_step 5 m make the off-diagonal OFFR = i DR/(4 "
         "K0 DZ^2) not finite (inf)\n"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun run = run_with(dirs.run, c.args);
        EXPECT_EQ(run.exit_status, 1) << c.args.back();
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(entries(dirs.run), (std::vector<std::string>{"bad_section.txt", "input.inp"}));
}

// ---------------------------------------------------------------------------------------------
// The input's reader: a byte-order mark accepted, the stretch of the profile warned about. The
// outputs keep their bytes.

TEST(CommandLineRuns, AByteOrderMarkChangesNothing)
{
    const Dirs dirs;
    test::write_file(dirs.run / "input.inp", "\xef\xbb\xbf" + test::read_file(reference_dir / "input.inp"));
    const test::ProgramRun run = run_with(dirs.run, {});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dirs.run, test::output_files);
}

TEST(CommandLineRuns, AByteOrderMarkBeforeASectionChangesNothing)
{
    // The section file is read as the input is: the mark skipped, the loss that of the file without it.
    const Dirs dirs;
    test::write_file(dirs.run / "marked.txt", "\xef\xbb\xbf" + test::read_file(section_file));
    const test::ProgramRun plain =
        run_with(dirs.run, {"--grid", "120,2,200,50", "--section", section_file.string()});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::string want = test::read_file(dirs.run / "loss.out");
    const test::ProgramRun marked = run_with(dirs.run, {"--grid", "120,2,200,50", "--section", "marked.txt"});
    EXPECT_EQ(marked.exit_status, 0) << marked.err;
    EXPECT_EQ(marked.err, "");
    EXPECT_TRUE(test::read_file(dirs.run / "loss.out") == want);
    EXPECT_EQ(want.size(), 20u * (34u + 120u * 33u));  // 20 blocks: a range record, 120 depth records
}

TEST(CommandLineRuns, AProfileStretchedToTheFloorIsWarnedAbout)
{
    // Line 12 is the last profile point, "240.0  1489.0": the interpolation takes it to lie at the
    // floor whatever its depth, so 200 m gives the reference's profile and outputs.
    const Dirs dirs;
    test::write_file(dirs.run / "input.inp", input_with({{12, "200.0  1489.0"}}));
    const std::string stretched =
        "pemarch: warning: input.inp: group 12 (profile point 7): the last depth, 200 m, "
        "is taken to be the grid's sea floor at 240 m: the last segment of the profile "
        "is stretched to it\n";
    const test::ProgramRun run = run_with(dirs.run, {});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, stretched);
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dirs.run, test::output_files);

    // On a grid 120 m deep the reference's own profile is squeezed; a section replaces the
    // profile, and its own stretch is its file's rule, not warned about.
    test::write_file(dirs.run / "input.inp", test::read_file(reference_dir / "input.inp"));
    const test::ProgramRun shallow = run_with(dirs.run, {"--grid", "120,1,100,5"});
    EXPECT_EQ(shallow.err,
              "pemarch: warning: input.inp: group 12 (profile point 7): the last depth, 240 m, is "
              "taken to be the grid's sea floor at 120 m: the last segment of the profile is "
              "squeezed to it\n");
    const test::ProgramRun section =
        run_with(dirs.run, {"--grid", "120,1,100,5", "--section", section_file.string()});
    EXPECT_EQ(section.exit_status, 0);
    EXPECT_EQ(section.err, "");

    // A model gives the same warning, naming its grid instead of the file's group.
    const api::Environment e = api::read_input((reference_dir / "input.inp").string());
    EXPECT_EQ(api::Model(e, api::Grid{240, 1.0, 10, 5.0}).warnings(), std::vector<std::string>{});
    EXPECT_EQ(api::Model(e, api::Grid{480, 0.5, 10, 5.0}).warnings(), std::vector<std::string>{});
    EXPECT_EQ(api::Model(e, api::Grid{250, 1.0, 10, 5.0}).warnings(),
              std::vector<std::string>{
                  "grid 250 x 1 m, 10 x 5 m: group 12 (profile point 7): the last depth, 240 m, is "
                  "taken to be the grid's sea floor at 250 m: the last segment of the "
                  "profile is stretched to it"});
}

// ---------------------------------------------------------------------------------------------
// NetCDF: the file read back with ncdump equals the text files' values.

#ifdef PEMARCH_TEST_HAVE_NETCDF

// The values of `variable` in `file`, as ncdump prints them with 17 significant digits.
std::vector<double> ncdump_values(const fs::path& file, const std::string& variable)
{
    const std::string command = "ncdump -p 9,17 -v " + variable + " '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    const std::string data = text.substr(text.find("\ndata:"));
    std::string::size_type p = data.find("\n " + variable + " =");
    EXPECT_NE(p, std::string::npos) << variable;
    p += variable.size() + 4;
    std::vector<double> values;
    for (;;) {
        while (p < data.size() && (data[p] == ' ' || data[p] == ',' || data[p] == '\n')) ++p;
        if (p >= data.size() || data[p] == ';') break;
        std::size_t used = 0;
        values.push_back(std::stod(data.substr(p, 40), &used));
        p += used;
    }
    return values;
}

bool have_ncdump() { return std::system("command -v ncdump >/dev/null 2>&1") == 0; }

// The header of `file` as ncdump prints it.
std::string ncdump_header(const fs::path& file)
{
    const std::string command = "ncdump -h '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    return text;
}

TEST(Netcdf, ReadBackEqualsTheTextFiles)
{
    if (!have_ncdump()) GTEST_SKIP() << "ncdump (Debian's netcdf-bin) is not installed";
    const Dirs dirs;
    const test::ProgramRun run = run_with(dirs.run, {"--netcdf", "-o", "../out"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(run.out == reference().at("stdout"));
    expect_reference_outputs(dirs.out, test::output_files);
    const fs::path nc = dirs.out / "loss.nc";
    const std::string first_bytes = test::read_file(nc);

    // The loss file again from the NetCDF file's coordinates and values, in its renderings.
    const std::vector<double> depth = ncdump_values(nc, "depth");
    const std::vector<double> range = ncdump_values(nc, "range");
    const std::vector<double> loss = ncdump_values(nc, "loss");
    ASSERT_EQ(depth.size(), 240u);
    ASSERT_EQ(range.size(), 400u);
    ASSERT_EQ(loss.size(), 240u * 400u);
    std::string text;
    for (std::size_t n = 0; n < range.size(); ++n) {
        text += " Range = " + freeform_double_field(range[n]) + "\n";
        for (std::size_t i = 0; i < depth.size(); ++i)
            text +=
                fixed_field(depth[i], 10, 1) + "  " + fixed_field(loss[n * depth.size() + i], 20, 15) + "\n";
    }
    EXPECT_TRUE(test::same_text(text, reference().at("loss.out")));
    EXPECT_EQ(depth.front(), 1.0);
    EXPECT_EQ(range.back(), 20000.0);
    const std::string header = ncdump_header(nc);
    for (const char* line :
         {"\tdouble loss(range, depth) ;", "\t\tloss:units = \"dB\" ;", "\t\tdepth:units = \"m\" ;",
          "\t\tdepth:positive = \"down\" ;", "\t\trange:units = \"m\" ;", "\t\t:Conventions = \"CF-1.8\" ;",
          "\t\t:input_file = \"input.inp\" ;", "\t\t:source_frequency_Hz = 150. ;",
          "\t\t:profile_depths_m = 0., 20., 40., 60., 100., 150., 240. ;"})
        EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line;

    // The checks' figures, in the records of their files.
    const std::vector<double> eps = ncdump_values(nc, "check_eps");
    const std::vector<std::pair<std::string, std::vector<std::string>>> checks = {
        {"tangent.dat", {"tangent_finite_difference", "tangent_linear", "tangent_ratio"}},
        {"adjoint.dat", {"adjoint_tangent_square", "adjoint_gradient_product", "adjoint_ratio"}},
        {"gradient.dat", {"gradient_finite_difference", "gradient_adjoint", "gradient_ratio"}}};
    for (const auto& [file, names] : checks) {
        const std::vector<double> a = ncdump_values(nc, names[0]);
        const std::vector<double> b = ncdump_values(nc, names[1]);
        const std::vector<double> ratio = ncdump_values(nc, names[2]);
        ASSERT_EQ(eps.size(), 21u);
        ASSERT_EQ(a.size(), 21u);
        std::string records;
        for (std::size_t k = 0; k < eps.size(); ++k)
            records +=
                (file == "tangent.dat" ? "  " : "") + check_file_record(eps[k], a[k], b[k], ratio[k]) + "\n";
        EXPECT_TRUE(test::same_text(records, reference().at(file))) << file;
    }

    // The loss alone on another grid: its coordinates and the attributes of the run.
    const test::ProgramRun small = run_with(dirs.run, {"--netcdf", "--grid", "60,2,400,10", "-o", "../out"});
    EXPECT_EQ(small.exit_status, 0) << small.err;
    EXPECT_EQ(entries(dirs.out), (std::vector<std::string>{"loss.nc", "loss.out"}));
    const std::vector<double> small_depth = ncdump_values(nc, "depth");
    const std::vector<double> small_range = ncdump_values(nc, "range");
    ASSERT_EQ(small_depth.size(), 60u);
    ASSERT_EQ(small_range.size(), 40u);
    EXPECT_EQ(small_depth.back(), 120.0);
    EXPECT_EQ(small_range.front(), 100.0);
    EXPECT_EQ(ncdump_values(nc, "loss").size(), 60u * 40u);

    // The file's bytes depend on the input and the options alone (no time stamp).
    const test::ProgramRun again = run_with(dirs.run, {"--netcdf", "-o", "../out"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_TRUE(test::read_file(nc) == first_bytes);
}

#endif

}  // namespace
}  // namespace pemarch
