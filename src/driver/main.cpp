// pemarch: parabolic-equation range march with tangent-linear and adjoint derivative checks.
// Reads "input.inp" from the working directory; takes no arguments.
#include <cstdio>
#include <exception>
#include <iostream>

#include "driver/run.hpp"
#include "environment/error.hpp"

int main()
{
    try {
        pemarch::MAIN(std::cout);
        std::cout.flush();
        if (!std::cout) {
            std::fprintf(stderr, "pemarch: standard output: write failed\n");
            return 1;
        }
    } catch (const pemarch::Error& e) {
        std::cout.flush();
        std::fprintf(stderr, "pemarch: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fprintf(stderr, "pemarch: internal error: %s\n", e.what());
        return 3;
    }
    return 0;
}
