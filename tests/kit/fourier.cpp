// Iterative radix-2 FFT (bit-reversed reordering, then butterflies).
#include "kit/fourier.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace fcreplay::kit {

// Throws for size 0 or any size that is not a power of two; the output replaces the input in
// place.
void fft(std::vector<std::complex<double>> &data) {
  const size_t n = data.size();
  if (n == 0 || (n & (n - 1)) != 0)
    throw std::invalid_argument("fft: size is not a power of two");
  // j follows the bit reverse of i: it clears j's set top bits, then sets the first clear one. For
  // n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping only when i < j moves each pair once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j |= bit;
    if (i < j)
      std::swap(data[i], data[j]);
  }
  const double pi = std::acos(-1.0);
  for (size_t length = 2; length <= n; length <<= 1) {
    // turn is the twiddle step e^(-2 pi i / length). For length 2 it is -1, so the first stage
    // only adds and subtracts neighbours.
    const std::complex<double> turn = std::polar(1.0, -2.0 * pi / double(length));
    for (size_t start = 0; start < n; start += length) {
      std::complex<double> w = 1.0;
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> a = data[start + k];
        const std::complex<double> b = data[start + k + length / 2] * w;
        data[start + k] = a + b;
        data[start + k + length / 2] = a - b;
        // Recomputed now and then, so rounding does not build up.
        w = (k + 1) % 64 == 0 ? std::polar(1.0, -2.0 * pi * double(k + 1) / double(length))
                              : w * turn;
      }
    }
  }
}

// The size check is left to fft.
std::vector<double> powerSpectrum(const std::vector<double> &samples) {
  const size_t n = samples.size();
  const double pi = std::acos(-1.0);
  std::vector<std::complex<double>> data(n);
  for (size_t i = 0; i < n; ++i) {
    // Dividing by n rather than n - 1 makes the window periodic over the block.
    const double x = 2.0 * pi * double(i) / double(n);
    const double window =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    data[i] = samples[i] * window;
  }
  fft(data);
  // A real input's spectrum mirrors itself, so only bins 0 to N/2 are kept: 513 bins for 1024
  // samples.
  std::vector<double> power(n / 2 + 1);
  for (size_t k = 0; k < power.size(); ++k)
    power[k] = std::norm(data[k]);
  return power;
}

} // namespace fcreplay::kit
