// Spectra of rendered sound for the tests: a radix-2 FFT and a power
// spectrum under a window with low side lobes.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace fcreplay::kit {

// In-place discrete Fourier transform, X[k] = sum x[n] e^(-2 pi i k n / N);
// the size must be a power of two.
void fft(std::vector<std::complex<double>> &data);

// Power |X[k]|^2 for k = 0 .. N / 2 of the samples under the 4-term
// Blackman-Harris window (side lobes 92 dB down, main lobe 4 bins either
// side of a tone's bin). The size must be a power of two.
std::vector<double> powerSpectrum(const std::vector<double> &samples);

} // namespace fcreplay::kit
