#include "driver/check_warnings.hpp"

#include <cmath>

#include "driver/formats.hpp"

namespace pemarch {

std::string step_list(const std::vector<int>& k)
{
    std::string s = "k = ";
    for (std::size_t i = 0; i < k.size();) {
        std::size_t j = i;
        while (j + 1 < k.size() && k[j + 1] == k[j] + 1) ++j;
        if (i > 0) s += ", ";
        s += std::to_string(k[i]);
        if (j > i + 1)
            s += " to " + std::to_string(k[j]);
        else if (j == i + 1)
            s += ", " + std::to_string(k[j]);
        i = j + 1;
    }
    return s;
}

namespace {

std::vector<int> not_finite(const CheckFigures& f)
{
    std::vector<int> k;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (!std::isfinite(f[i].ratio)) k.push_back(static_cast<int>(i));
    return k;
}

}  // namespace

std::vector<std::string> check_warnings(const CheckFigures& tangent, const CheckFigures& adjoint,
                                        const CheckFigures& gradient)
{
    std::vector<std::string> w;
    const struct {
        const char* name;
        const CheckFigures& figures;
    } checks[] = {{"tangent-linear", tangent}, {"adjoint", adjoint}, {"gradient", gradient}};
    for (const auto& c : checks) {
        const std::vector<int> k = not_finite(c.figures);
        if (!k.empty())
            w.push_back(std::string("the ") + c.name + " check's ratio is not finite at " + step_list(k) +
                        ": a figure is zero or not finite (no field at the observation points?), so "
                        "the check says nothing there");
    }
    const std::string one = scientific_field(1.0);
    std::vector<int> k;
    for (std::size_t i = 0; i < adjoint.size(); ++i)
        if (std::isfinite(adjoint[i].ratio) && scientific_field(adjoint[i].ratio) != one)
            k.push_back(static_cast<int>(i));
    if (!k.empty())
        w.push_back("the adjoint check's ratio is not " + one.substr(one.find_first_not_of(' ')) + " at " +
                    step_list(k) +
                    ": the dot-product identity fails to print precision (rounding in a badly conditioned "
                    "environment, or an adjoint march that is not the exact transpose of the tangent-linear "
                    "march)");
    return w;
}

}  // namespace pemarch
