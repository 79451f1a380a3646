#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace corlune::geodesy {

/// Cubic pieces of K smooth functions of one variable over [first, first + cells * width), each
/// piece Hermite's from the functions' values and derivatives at its cell's two ends. For the
/// inverses' starting points: a piece of width h is within h^4 / 384 times the fourth derivative.
/// Built once; const use from any thread.
template <std::size_t K> class CubicTable {
public:
    using Values = std::array<double, K>;
    struct Node {
        Values value;
        Values slope; // per unit of the variable
    };

    /// nodeAt(v) gives the functions' Node at v, for v = first + i * width, i = 0 .. cells.
    template <typename NodeAt>
    CubicTable(double first, double width, int cells, NodeAt nodeAt)
        : first_(first)
        , perUnit_(1.0 / width)
        , cells_(cells)
        , coefficients_(static_cast<std::size_t>(cells) * K * 4) {
        Node left = nodeAt(first);
        for (int i = 0; i < cells; ++i) {
            const Node right = nodeAt(first + (i + 1) * width);
            for (std::size_t k = 0; k < K; ++k) {
                const double f0 = left.value[k], f1 = right.value[k];
                const double d0 = left.slope[k] * width, d1 = right.slope[k] * width;
                double* c = &coefficients_[(static_cast<std::size_t>(i) * K + k) * 4];
                c[0] = f0;
                c[1] = d0;
                c[2] = 3.0 * (f1 - f0) - 2.0 * d0 - d1;
                c[3] = 2.0 * (f0 - f1) + d0 + d1;
            }
            left = right;
        }
    }

    /// The functions at v; false (values untouched) outside the table and for NaN.
    [[gnu::always_inline]] bool at(double v, Values& values) const {
        const double u = (v - first_) * perUnit_;
        if (!(u >= 0.0 && u < cells_))
            return false;
        const auto i = static_cast<std::size_t>(u);
        const double t = u - static_cast<double>(i);
        const double* c = &coefficients_[i * K * 4];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k, c += 4)
            values[k] = c[0] + t * (c[1] + t * (c[2] + t * c[3]));
        return true;
    }

private:
    double first_;
    double perUnit_;
    double cells_;
    std::vector<double> coefficients_; // cell by cell, function by function: c0 + c1 t + ...
};

} // namespace corlune::geodesy
