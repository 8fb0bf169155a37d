// Uses only the installed headers: the loss at one receiver, and an input-file error.
#include <pemarch/pemarch.hpp>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const pemarch::Environment environment = pemarch::read_input(argv[1]);
    pemarch::Model model(environment);  // the default grid
    const pemarch::Loss loss = model.loss();
    std::printf("%.15f\n", loss.at(120, 4000));  // 120 m deep, 20 km out
    try {
        pemarch::Model bad(environment, pemarch::Grid{2, 1.0, 4000, 5.0});
    } catch (const pemarch::ArgumentError& e) {
        std::printf("%s\n", e.what());
    }
    return 0;
}
