#include "api/coefficient_errors.hpp"

#include "api/format_value.hpp"
#include "forward/coefficient_check.hpp"

namespace pemarch::api_detail {

namespace {

// The environment's values by the names of its constructor's messages.
std::string environment_name(unsigned input, const api::Environment& e)
{
    switch (input) {
        case FROM_FREQ:
            return "source frequency " + shortest(e.frequency());
        case FROM_ZS:
            return "source depth " + shortest(e.source_depth());
        case FROM_C0:
            return "reference sound speed " + shortest(e.c0());
        case FROM_RHOW:
            return "water density " + shortest(e.water_density());
        case FROM_ATTW:
            return "water attenuation " + shortest(e.water_attenuation());
        case FROM_CB:
            return "bottom sound speed " + shortest(e.bottom_speed());
        case FROM_RHOB:
            return "bottom density " + shortest(e.bottom_density());
        case FROM_ATTB:
            return "bottom attenuation " + shortest(e.bottom_attenuation());
        default:
            return "";
    }
}

}  // namespace

void check_environment_coefficients(double frequency, double c0, double k0,
                                    const std::vector<double>& profile_speeds, double water_attenuation,
                                    double bottom_speed, double bottom_attenuation)
{
    for (std::size_t k = 0; k < profile_speeds.size(); ++k)
        if (const auto f = water_fault(c0, profile_speeds[k], water_attenuation, k0)) {
            // K0 is named by the two values it is formed of.
            const std::string problem = coefficient_problem(*f, [&](unsigned input) -> std::string {
                switch (input) {
                    case FROM_PROFILE:
                        return "sound speed " + shortest(profile_speeds[k]);
                    case FROM_FREQ:
                        return "source frequency " + shortest(frequency);
                    case FROM_C0:
                        return "reference sound speed " + shortest(c0);
                    case FROM_ATTW:
                        return "water attenuation " + shortest(water_attenuation);
                    default:
                        return "";
                }
            });
            throw api::InputError("profile point " + std::to_string(k + 1) + ": " + problem);
        }
    if (const auto f = bottom_fault(c0, bottom_speed, bottom_attenuation))
        throw api::InputError(coefficient_problem(*f, [&](unsigned input) -> std::string {
            switch (input) {
                case FROM_C0:
                    return "reference sound speed " + shortest(c0);
                case FROM_CB:
                    return "bottom sound speed " + shortest(bottom_speed);
                case FROM_ATTB:
                    return "bottom attenuation " + shortest(bottom_attenuation);
                default:
                    return "";
            }
        }));
}

void check_model_coefficients(const api::Environment& e, const std::string& grid_name, Gridmod& state,
                              const Profile& CWATER)
{
    const auto f = coefficient_fault(state, CWATER);
    if (!f) return;
    const std::string problem = coefficient_problem(*f, [&](unsigned input) -> std::string {
        switch (input) {
            case FROM_PROFILE:
                return "the profile's sound speed " + shortest(f->sound_speed) + " m/s at depth point " +
                       std::to_string(f->depth_point) + " of the grid";
            case FROM_DZ:
                return "depth_step " + shortest(state.DZ) + " m";
            case FROM_DR:
                return "range_step " + shortest(state.DR) + " m";
            case FROM_NR:
                return "range_steps " + std::to_string(state.NR);
            default:
                return environment_name(input, e);
        }
    });
    throw api::ArgumentError("grid " + grid_name + ": " + problem);
}

void check_profile_coefficients(const api::Environment& e, std::span<const double> c, int nz, int columns,
                                const std::string& name)
{
    const std::size_t rows = static_cast<std::size_t>(nz);
    for (std::size_t k = 0; k < c.size(); ++k) {
        const auto f = water_fault(e.c0(), c[k], e.water_attenuation(), e.wavenumber());
        if (!f) continue;
        const std::string problem = coefficient_problem(*f, [&](unsigned input) -> std::string {
            if (input == FROM_PROFILE) return "sound speed " + shortest(c[k]);
            if (input == FROM_ATTW) return "water attenuation " + shortest(e.water_attenuation());
            if (input == FROM_FREQ) return "source frequency " + shortest(e.frequency());
            return input == FROM_C0 ? "reference sound speed " + shortest(e.c0()) : "";
        });
        throw api::ArgumentError(
            name + " value " + std::to_string(k) + " (depth point " + std::to_string(k % rows + 1) +
            (columns > 0 ? ", range " + std::to_string(k / rows + 1) : std::string()) + ") is " +
            shortest(c[k]) + ": " + problem + "; give values of ordinary size");
    }
}

}  // namespace pemarch::api_detail
