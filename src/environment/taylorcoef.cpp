#include "environment/taylorcoef.hpp"

namespace pemarch {

void TAYLORCOEF(cplx X, double ALPHA, int N, SeriesC& G)
{
    for (int i = 0; i <= N; ++i) G(i) = cplx{};
    G(0) = {1.0, 0.0};
    for (int i = 1; i <= N; ++i) {
        const double f = (ALPHA - i) + 1.0;
        const cplx t = cscale(f, G(i - 1));
        const cplx p = cmul(X, t);
        const double di = i;
        G(i) = {p.re / di, p.im / di};
    }
}

}  // namespace pemarch
