// The cost of the boundary kernel of n sub-steps (sampled symbol, n x n square roots, transforms)
// against the wide-angle kernel of one step (two binomial series and their product, 2 NR + 1
// terms), both for NR = 4000 range steps, alternating in one run (run it under taskset -c N).
#include <benchmark/benchmark.h>

#include "environment/pade_kernel.hpp"
#include "forward/pestep.hpp"

namespace pemarch::bench {
namespace {

constexpr int RANGE_STEPS = 4000;

// beta_j of the (n, n) rational step factor for K0 DR = 5 pi/3 (n = 1, 2, 4) and a spread of
// conjugate-pair-like values for n = 8; alpha_j = conj(beta_j).
const cplx BETA1[] = {{0.25, -1.3089969389957472}};
const cplx BETA2[] = {{-0.19127622635356645, -0.6722880506008382}, {0.715934651453667, -0.6367088883949079}};
const cplx BETA4[] = {{-0.18926819787756463, -0.26870233735582844},
                      {0.08331363363400218, -0.45621544473866693},
                      {0.47553261132195435, -0.4126791307598761},
                      {0.8392921170131833, -0.17140002614137992}};
const cplx BETA8[] = {
    {-0.1134847292418405, -0.1006541874193075}, {-0.05275102072034052, -0.19638595385134733},
    {0.06236981459607763, -0.2567718048876474}, {0.21936134781432767, -0.2686986796139417},
    {0.40801766047756, -0.22964236669609367},   {0.6146603726463267, -0.15643232247338007},
    {0.8088707975635882, -0.07895118921161678}, {0.9488340502694228, -0.021460434075486076}};

void BM_SubStepKernel(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const cplx* b = n == 1 ? BETA1 : n == 2 ? BETA2 : n == 4 ? BETA4 : BETA8;
    Array1<cplx> alpha("ALPHA", 1, n), beta("BETA", 1, n);
    for (int j = 1; j <= n; ++j) {
        beta(j) = b[j - 1];
        alpha(j) = conj(b[j - 1]);
    }
    Array1<cplx> kernel("KERNEL", 0, n * n * (RANGE_STEPS + 1) - 1);
    for (auto _ : state) {
        pade_kernel(n, alpha, beta, {-0.11, 0.004}, 0.7, RANGE_STEPS, kernel);
        benchmark::DoNotOptimize(kernel.data());
    }
}
BENCHMARK(BM_SubStepKernel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_WideAngleKernel(benchmark::State& state)
{
    GridmodPtr g = make_gridmod(Grid{240, 0.5, RANGE_STEPS, 5.0});
    g->FREQ = 250.0;
    g->C0 = 1500.0;
    g->K0 = 6.283185307179586 * g->FREQ / g->C0;
    g->RHOW = 1.0;
    g->CB = 1590.0;
    g->RHOB = 1.2;
    g->ATTB = 0.5;
    g->scheme = make_scheme(1, g->K0, g->DZ, g->DR);
    for (auto _ : state) {
        boundary_coefficients(*g);
        kernel_terms(*g, 0, 2 * g->NR);
        benchmark::DoNotOptimize(g->G0.data());
    }
}
BENCHMARK(BM_WideAngleKernel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pemarch::bench
