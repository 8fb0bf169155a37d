#include "driver/netcdf_output.hpp"

#include "driver/output_set.hpp"
#include "driver/run.hpp"
#include "driver/usage.hpp"
#include "environment/error.hpp"

#ifdef PEMARCH_HAVE_NETCDF
#include <cstdlib>

#include <netcdf.h>
#include <netcdf_mem.h>
#endif

namespace pemarch {

#ifndef PEMARCH_HAVE_NETCDF

bool netcdf_available() { return false; }

void write_netcdf(OutputSet&, const std::string& name, const NetcdfContent&)
{
    file_error(name, "this pemarch was built without the NetCDF library");
}

#else

bool netcdf_available() { return true; }

namespace {

// One NetCDF dataset in memory; its calls fail as "NAME: cannot write: REASON".
class Dataset {
public:
    explicit Dataset(std::string name) : name_(std::move(name))
    {
        check(nc_create_mem(name_.c_str(), NC_64BIT_OFFSET, 1 << 16, &id_));
        open_ = true;
    }
    ~Dataset()
    {
        if (open_) {
            NC_memio memory{};
            nc_close_memio(id_, &memory);
            std::free(memory.memory);
        }
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    int dimension(const char* name, std::size_t length)
    {
        int d = 0;
        check(nc_def_dim(id_, name, length, &d));
        return d;
    }
    int variable(const char* name, std::initializer_list<int> dims, const char* long_name, const char* units)
    {
        const std::vector<int> d(dims);
        int v = 0;
        check(nc_def_var(id_, name, NC_DOUBLE, static_cast<int>(d.size()), d.data(), &v));
        text(v, "long_name", long_name);
        text(v, "units", units);
        return v;
    }
    void text(int var, const char* name, const std::string& value)
    {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()));
    }
    void number(const char* name, double value) { numbers(name, {value}); }
    void numbers(const char* name, const std::vector<double>& values)
    {
        check(nc_put_att_double(id_, NC_GLOBAL, name, NC_DOUBLE, values.size(), values.data()));
    }
    void integer(const char* name, int value)
    {
        check(nc_put_att_int(id_, NC_GLOBAL, name, NC_INT, 1, &value));
    }
    void end_definitions() { check(nc_enddef(id_)); }
    void put(int var, const std::vector<double>& values)
    {
        check(nc_put_var_double(id_, var, values.data()));
    }

    // Closes the dataset and writes its bytes to the file.
    void write_to(OutputFile& file)
    {
        NC_memio memory{};
        open_ = false;
        check(nc_close_memio(id_, &memory));
        struct Freed {
            void* p;
            ~Freed() { std::free(p); }
        } freed{memory.memory};
        file.bytes(memory.memory, memory.size);
        file.close();
    }

private:
    void check(int status) const
    {
        if (status != NC_NOERR) file_error(name_, std::string("cannot write: ") + nc_strerror(status));
    }

    std::string name_;
    int id_ = -1;
    bool open_ = false;
};

struct CheckVariables {
    const char* name;
    const CheckFigures* figures;
    const char *a, *a_long, *a_units, *b, *b_long, *b_units, *ratio, *ratio_long;
};

}  // namespace

void write_netcdf(OutputSet& outputs, const std::string& name, const NetcdfContent& c)
{
    const Environment& e = *c.environment;
    Dataset nc(name);
    std::vector<int> steps;
    for (int n = LOSS_FILE_STRIDE; n <= c.nr; n += LOSS_FILE_STRIDE) steps.push_back(n);

    const int depth_dim = nc.dimension("depth", static_cast<std::size_t>(c.nz));
    const int range_dim = nc.dimension("range", steps.size());
    const int depth = nc.variable("depth", {depth_dim}, "depth below the sea surface", "m");
    nc.text(depth, "standard_name", "depth");
    nc.text(depth, "positive", "down");
    nc.text(depth, "axis", "Z");
    const int range = nc.variable("range", {range_dim}, "range from the source", "m");
    nc.text(range, "axis", "X");
    const int loss = nc.variable("loss", {range_dim, depth_dim}, "transmission loss", "dB");
    nc.text(loss, "comment",
            "10 log10(r) - 10 log10 |u|^2 of the field envelope u at range r (m); 0 where the field is "
            "exactly zero");

    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "title", "transmission loss of a parabolic-equation range march");
    nc.text(NC_GLOBAL, "source", std::string("pemarch ") + version());
    nc.text(NC_GLOBAL, "input_file", c.input);
    nc.number("source_frequency_Hz", e.FREQ);
    nc.number("source_depth_m", e.ZS);
    nc.number("reference_sound_speed_m_per_s", e.C0);
    nc.numbers("profile_depths_m", e.ZSVP);
    nc.numbers("profile_sound_speeds_m_per_s", e.CSVP);
    nc.number("water_density", e.RHOW);
    nc.number("water_attenuation_dB_per_wavelength", e.ATTW);
    nc.number("bottom_sound_speed_m_per_s", e.CB);
    nc.number("bottom_density", e.RHOB);
    nc.number("bottom_attenuation_dB_per_wavelength", e.ATTB);
    nc.integer("depth_points", c.nz);
    nc.number("depth_step_m", c.dz);
    nc.integer("range_steps", c.nr);
    nc.number("range_step_m", c.dr);
    // The narrow-angle march, the program's, is the file's without saying; the wide-angle one says it.
    if (c.wide_angle == 1)
        nc.text(NC_GLOBAL, "parabolic_equation", "wide-angle (1,1): (1 + X/4) u_r = i (K0/2) X u");
    if (c.wide_angle > 1)
        nc.text(NC_GLOBAL, "parabolic_equation",
                "split-step Pade, " + std::to_string(c.wide_angle) +
                    " terms: u^N = prod_j (1 + alpha_j X)/(1 + beta_j X) u^(N-1)");
    if (!c.section.empty()) {
        nc.text(NC_GLOBAL, "section_file", c.section);
        nc.numbers("section_ranges_m", c.section_ranges);
    }

    const CheckVariables checks[3] = {
        {"tangent", c.tangent, "tangent_finite_difference",
         "sum over the observation points of |loss(c + EPS d) - loss(c)|", "dB", "tangent_linear",
         "sum over the observation points of |tangent-linear loss along EPS d|", "dB", "tangent_ratio",
         "tangent_finite_difference / tangent_linear"},
        {"adjoint", c.adjoint, "adjoint_tangent_square",
         "sum over the observation points of the squared tangent-linear loss along EPS d", "dB2",
         "adjoint_gradient_product", "EPS d . the adjoint gradient of that sum", "dB2", "adjoint_ratio",
         "adjoint_tangent_square / adjoint_gradient_product"},
        {"gradient", c.gradient, "gradient_finite_difference",
         "J(c + EPS d) - J(c), J = 1/2 sum of the squared loss", "dB2", "gradient_adjoint",
         "EPS d . dJ/dc of the adjoint march", "dB2", "gradient_ratio",
         "gradient_finite_difference / gradient_adjoint"},
    };
    const bool with_checks = c.tangent != nullptr;
    int eps = -1;
    int figure[3][3] = {};
    if (with_checks) {
        const int step_dim = nc.dimension("check_step", c.tangent->size());
        eps = nc.variable("check_eps", {step_dim}, "step size EPS of the profile direction d", "1");
        nc.text(eps, "comment", "d(i) = 20 sin(2 pi i / 240) m/s; EPS = 0.3^k, k = 0..20");
        for (int k = 0; k < 3; ++k) {
            const CheckVariables& v = checks[k];
            figure[k][0] = nc.variable(v.a, {step_dim}, v.a_long, v.a_units);
            figure[k][1] = nc.variable(v.b, {step_dim}, v.b_long, v.b_units);
            figure[k][2] = nc.variable(v.ratio, {step_dim}, v.ratio_long, "1");
        }
    }
    nc.end_definitions();

    std::vector<double> values(static_cast<std::size_t>(c.nz));
    for (int i = 1; i <= c.nz; ++i) values[static_cast<std::size_t>(i - 1)] = i * c.dz;
    nc.put(depth, values);
    values.clear();
    for (const int n : steps) values.push_back(n * c.dr);
    nc.put(range, values);
    values.clear();
    values.reserve(steps.size() * static_cast<std::size_t>(c.nz));
    for (const int n : steps)
        for (int i = 1; i <= c.nz; ++i) values.push_back(c.loss(i, n));
    nc.put(loss, values);
    if (with_checks) {
        values.clear();
        for (const CheckRecord& r : *c.tangent) values.push_back(r.eps);
        nc.put(eps, values);
        for (int k = 0; k < 3; ++k) {
            std::vector<double> a, b, ratio;
            for (const CheckRecord& r : *checks[k].figures) {
                a.push_back(r.a);
                b.push_back(r.b);
                ratio.push_back(r.ratio);
            }
            nc.put(figure[k][0], a);
            nc.put(figure[k][1], b);
            nc.put(figure[k][2], ratio);
        }
    }
    OutputFile file = outputs.open(name);
    nc.write_to(file);
}

#endif

}  // namespace pemarch
