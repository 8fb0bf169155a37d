// pemarch_literal: the program with its run in the literal order (support/literal_run.hpp), for
// the benchmarks that measure the program against it. Reads "input.inp" from the working
// directory and writes what the program writes.
#include <cstdio>
#include <exception>
#include <iostream>

#include "environment/error.hpp"
#include "support/literal_run.hpp"

int main()
{
    try {
        pemarch::literal::MAIN(std::cout);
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
