// Uses only the installed headers: the loss at one receiver, a grid error, and a band of two
// frequencies (its threads).
#include <pemarch/band.hpp>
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
    pemarch::Band band(environment, {50.0, environment.frequency()}, pemarch::Grid{}, 2);
    std::printf("band of %zu: %.15f\n", band.size(), band.loss()[1].at(120, 4000));
    return 0;
}
