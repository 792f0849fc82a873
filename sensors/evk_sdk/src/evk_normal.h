// Standard normal draws by the ziggurat method (128 layers), fed by a
// splitmix64 stream. About 99 % of draws cost one 64-bit step, a multiply
// and a compare; the rest take the wedge or tail test with exp / log. The
// layer comes from the low 7 bits of the draw and the uniform from the top
// 53, so they never share bits. Same seed, same numbers.
#ifndef VELTOR_EVK_NORMAL_H
#define VELTOR_EVK_NORMAL_H

#include <array>
#include <cmath>
#include <cstdint>

namespace veltor_evk {

class FastNormal {
  public:
    explicit FastNormal(uint64_t seed) : state_(seed) {}

    uint64_t nextBits() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // (0, 1]: never 0, so its logarithm is finite.
    double uniformOpen() { return (static_cast<double>(nextBits() >> 11) + 1.0) * (1.0 / 9007199254740992.0); }

    double operator()() {
        const Tables& t = tables();
        for (;;) {
            const uint64_t bits = nextBits();
            const unsigned layer = static_cast<unsigned>(bits & 0x7F);
            // Uniform in (-1, 1) from the top 53 bits.
            const double u = static_cast<double>(bits >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            if (std::fabs(u) < t.ratio[layer]) return u * t.x[layer];
            if (layer == 0) return tail(u < 0.0);
            const double x = u * t.x[layer];
            const double f0 = std::exp(-0.5 * (t.x[layer] * t.x[layer] - x * x));
            const double f1 = std::exp(-0.5 * (t.x[layer + 1] * t.x[layer + 1] - x * x));
            if (f1 + uniformOpen() * (f0 - f1) < 1.0) return x;
        }
    }

    static constexpr int kLayers = 128;
    static constexpr double kR = 3.442619855899;       // start of the tail
    static constexpr double kV = 9.91256303526217e-3;  // area of each layer

  private:
    struct Tables {
        std::array<double, kLayers + 1> x{};
        std::array<double, kLayers> ratio{};
        Tables() {
            double f = std::exp(-0.5 * kR * kR);
            x[0] = kV / f;  // base layer: rectangle plus tail, as wide as its area needs
            x[1] = kR;
            x[kLayers] = 0.0;
            for (int i = 2; i < kLayers; ++i) {
                x[static_cast<size_t>(i)] = std::sqrt(-2.0 * std::log(kV / x[static_cast<size_t>(i) - 1] + f));
                f = std::exp(-0.5 * x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)]);
            }
            for (int i = 0; i < kLayers; ++i)
                ratio[static_cast<size_t>(i)] = x[static_cast<size_t>(i) + 1] / x[static_cast<size_t>(i)];
        }
    };
    static const Tables& tables() {
        static const Tables t;
        return t;
    }

    // Beyond kR (Marsaglia's tail method).
    double tail(bool negative) {
        double x, y;
        do {
            x = std::log(uniformOpen()) / kR;
            y = std::log(uniformOpen());
        } while (-2.0 * y < x * x);
        return negative ? x - kR : kR - x;
    }

    uint64_t state_;
};

}  // namespace veltor_evk

#endif
