// The loss at points between the grid's: bilinear interpolation of the field envelope.
#include "environment/cplx.hpp"
#include "forward/loss_terms.hpp"
// The public header after the internal ones: its using-directive must not meet their names.
#include "api/format_value.hpp"
#include "pemarch/loss_at.hpp"

#include <cmath>
#include <string>

namespace pemarch::api {

namespace {

using api_detail::shortest;

// Where x (m) lies among the points k*step, k = 1..count: the bracket k*step <= x < (k+1)*step
// (k = count at the last point) and the weight w = (x - k*step)/step of point k + 1, exactly 0 at a
// point. The products k*step are those of Model::depths and Model::ranges. ArgumentError naming
// `what` outside step..count*step.
struct Bracket {
    int k;
    double w;
};

Bracket bracket(double x, double step, int count, const char* what, const char* points,
                const char* unit_first, const char* unit_last)
{
    if (!(x >= 1 * step && x <= count * step))
        throw ArgumentError(std::string(what) + ": " + shortest(x) + " m is outside the grid's " + points +
                            ", " + shortest(1 * step) + " m (" + unit_first + ") to " +
                            shortest(count * step) + " m (" + unit_last + ")");
    int k = static_cast<int>(std::floor(x / step));
    if (k < 1) k = 1;
    if (k > count) k = count;
    // The quotient may round across a point: step k to the bracket of the products themselves.
    while (k > 1 && k * step > x) --k;
    while (k < count && (k + 1) * step <= x) ++k;
    return {k, x == k * step ? 0.0 : (x - k * step) / step};
}

// (1 - w) a + w b, and a itself at w = 0 (so that a grid value is taken bit for bit, and a
// neighbour beyond the last point is never read).
cplx between(const cplx& a, const cplx& b, double w)
{
    if (w == 0.0) return a;
    return {(1.0 - w) * a.re + w * b.re, (1.0 - w) * a.im + w * b.im};
}

}  // namespace

std::vector<double> loss_at(const Field& field, const Grid& grid, std::span<const double> depths,
                            std::span<const double> ranges)
{
    check_grid(grid);
    if (field.depth_points != grid.depth_points || field.range_steps != grid.range_steps ||
        field.values.size() !=
            static_cast<std::size_t>(field.depth_points) * (static_cast<std::size_t>(field.range_steps) + 1))
        throw ArgumentError("loss_at: the field is of " + std::to_string(field.depth_points) + " x " +
                            std::to_string(field.range_steps) + " points, the grid of " +
                            std::to_string(grid.depth_points) + " x " + std::to_string(grid.range_steps));
    if (depths.size() != ranges.size())
        throw ArgumentError("loss_at: " + std::to_string(depths.size()) + " depths and " +
                            std::to_string(ranges.size()) + " ranges; one range per depth is needed");
    const int nz = grid.depth_points, nr = grid.range_steps;
    // u(i, n), depth point i = 1..NZ, range step n = 0..NR.
    auto u = [&](int i, int n) {
        const std::complex<double>& v =
            field.values[static_cast<std::size_t>(i - 1) +
                         static_cast<std::size_t>(n) * static_cast<std::size_t>(nz)];
        return cplx{v.real(), v.imag()};
    };
    std::vector<double> loss(depths.size());
    for (std::size_t k = 0; k < depths.size(); ++k) {
        const Bracket z = bracket(depths[k], grid.depth_step, nz, "depths", "depth points", "DZ", "NZ DZ");
        const Bracket r = bracket(ranges[k], grid.range_step, nr, "ranges", "range steps", "DR", "NR DR");
        // i DZ <= depth < (i+1) DZ and n DR <= range < (n+1) DR; a weight 0 reads no neighbour.
        const cplx upper = between(u(z.k, r.k), r.w == 0.0 ? cplx{} : u(z.k, r.k + 1), r.w);
        const cplx lower =
            z.w == 0.0 ? cplx{} : between(u(z.k + 1, r.k), r.w == 0.0 ? cplx{} : u(z.k + 1, r.k + 1), r.w);
        // The march's loss of u at range r: spreading_loss(DR, n) = 10 log10(DR n) at a grid range.
        loss[k] = transmission_loss(between(upper, lower, z.w), 10.0 * std::log10(ranges[k]));
    }
    return loss;
}

}  // namespace pemarch::api
