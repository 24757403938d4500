// The PA bias measurements built into the program: for each board and output path, the
// drive-strength code 3 series, which is the only one a lookup selects.
//
// The Birch boards were also measured at drive-strength code 0 (285 points direct, 209 behind the
// filter kit). Those numbers are not on hand, so they are left out rather than made up; the
// drive-strength level keys points by their code and would hold them beside code 3 unchanged.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "pabias/pa_bias.h"

namespace PaBias {

namespace {

constexpr uint8_t kDriveStrength = 3;

// The Alder board: for each frequency, the bias that gives each of the output power levels.
constexpr double kAlderPowersDbm[] = {23, 20, 17, 13, 10, 7};

struct AlderRow {
    uint64_t frequencyHz;
    uint16_t bias[std::size(kAlderPowersDbm)];
};

constexpr AlderRow kAlder[] = {
    {475700, {900, 284, 206, 136, 96, 63}},  {1000000, {259, 164, 118, 71, 41, 15}},
    {1838100, {210, 137, 95, 51, 23, 0}},    {3594100, {242, 168, 115, 65, 35, 10}},
    {5288700, {274, 192, 135, 79, 47, 20}},  {7040100, {287, 198, 138, 82, 49, 22}},
    {10140200, {294, 192, 127, 71, 39, 12}}, {14000800, {414, 242, 153, 84, 48, 19}},
    {14097100, {420, 242, 153, 84, 48, 19}},
};

// The Birch board: the bias settings it was measured at. Each frequency's series stops at the
// highest setting measured there.
constexpr uint16_t kBirchBiases[] = {0,   10,  20,  30,  40,  50,  60,  70,  80,  90,
                                     100, 150, 200, 250, 300, 350, 400, 450, 500, 550,
                                     600, 650, 700, 750, 800, 850, 900, 950};

// The Birch series are laid out one line per group of settings: 0 to 100, 150 to 500, 550 up.
// They live in the constructors, not at file scope: the program's Data is built during static
// initialisation, possibly before this file's own dynamic initialisers have run, and a series
// (a std::vector) is not ready before then.
struct BirchSeries {
    uint64_t frequencyHz;
    std::vector<double> powersDbm;  // at kBirchBiases[0], kBirchBiases[1], ...
};

template <typename Index>
void addBirchSeries(Index& index, const BirchSeries* begin, const BirchSeries* end) {
    for (const BirchSeries* series = begin; series != end; ++series) {
        for (size_t i = 0; i < series->powersDbm.size() && i < std::size(kBirchBiases); ++i) {
            index.add(DataPoint(series->frequencyHz, series->powersDbm[i], kBirchBiases[i],
                                kDriveStrength));
        }
    }
}

}  // namespace

Data_Alder::Data_Alder() {
    for (const AlderRow& row : kAlder) {
        for (size_t i = 0; i < std::size(kAlderPowersDbm); ++i) {
            add(DataPoint(row.frequencyHz, kAlderPowersDbm[i], row.bias[i], kDriveStrength));
        }
    }
}

Data_Birch_Direct::Data_Birch_Direct() {
    // Output without the filter kit.
    // clang-format off
    const BirchSeries series[] = {
        {475700,
         {  1.36,   2.62,   3.89,   5.10,   6.24,   7.32,   8.35,   9.32,  10.24,  11.13,  11.96,
           15.57,  18.39,  20.52,  22.08,  23.09,  23.61,  23.80,  23.92,
           24.00,  24.06,  24.11,  24.15,  24.20,  24.23,  24.26,  24.28}},
        {1838100,
         {  6.42,   7.75,   9.01,  10.20,  11.32,  12.38,  13.38,  14.33,  15.22,  16.07,  16.88,
           20.41,  23.11,  24.47,  24.94,  25.18,  25.34,  25.46,  25.56,
           25.64,  25.72,  25.79,  25.86,  25.92,  25.98,  26.04,  26.09,  26.12}},
        {3594100,
         {  6.68,   7.97,   9.22,  10.39,  11.50,  12.54,  13.52,  14.45,  15.32,  16.15,  16.94,
           20.27,  22.69,  24.23,  24.83,  25.15,  25.38,  25.56,  25.70,
           25.83,  25.95,  26.05,  26.15,  26.25,  26.35,  26.44,  26.53,  26.58}},
        {5288700,
         {  6.62,   7.89,   9.11,  10.26,  11.35,  12.37,  13.33,  14.24,  15.10,  15.91,  16.68,
           19.80,  22.02,  23.72,  24.57,  25.03,  25.33,  25.57,  25.77,
           25.94,  26.09,  26.23,  26.36,  26.48,  26.60,  26.73,  26.83,  26.89}},
        {7040100,
         {  6.53,   7.76,   8.95,  10.08,  11.15,  12.14,  13.08,  13.97,  14.81,  15.59,  16.34,
           19.30,  21.41,  23.11,  24.22,  24.85,  25.25,  25.56,  25.81,
           26.02,  26.21,  26.38,  26.54,  26.68,  26.83,  26.96,  27.07,  27.12}},
        {10140200,
         {  6.08,   7.23,   8.38,   9.46,  10.47,  11.43,  12.34,  13.18,  13.98,  14.74,  15.44,
           18.27,  20.29,  21.94,  23.28,  24.21,  24.83,  25.28,  25.63,
           25.92,  26.17,  26.39,  26.58,  26.75,  26.91,  27.04,  27.13}},
        {14097100,
         {  5.31,   6.38,   7.46,   8.49,   9.47,  10.39,  11.26,  12.08,  12.85,  13.57,  14.26,
           17.06,  19.08,  20.74,  22.15,  23.30,  24.17,  24.82,  25.32,
           25.72,  26.05,  26.31,  26.54,  26.72,  26.85,  26.92}},
        {18106100,
         {  4.53,   5.52,   6.53,   7.51,   8.44,   9.33,  10.17,  10.96,  11.71,  12.43,  13.09,
           15.91,  18.00,  19.69,  21.13,  22.37,  23.39,  24.20,  24.84,
           25.34,  25.74,  26.05,  26.29,  26.44,  26.51}},
        {21096100,
         {  3.60,   4.53,   5.51,   6.47,   7.39,   8.27,   9.10,   9.90,  10.65,  11.36,  12.04,
           14.93,  17.13,  18.87,  20.35,  21.64,  22.75,  23.66,  24.37,
           24.95,  25.39,  25.73,  25.96,  26.07}},
        {24926100,
         {  2.46,   3.34,   4.29,   5.21,   6.11,   6.99,   7.81,   8.60,   9.36,  10.08,  10.76,
           13.72,  16.02,  17.84,  19.37,  20.69,  21.86,  22.85,  23.67,
           24.31,  24.81,  25.17,  25.37,  25.40}},
        {28126100,
         {  1.62,   2.45,   3.35,   4.26,   5.13,   5.98,   6.81,   7.60,   8.36,   9.08,   9.77,
           12.80,  15.20,  17.10,  18.68,  20.05,  21.24,  22.28,  23.15,
           23.86,  24.39,  24.76,  24.92}},
        {50294500,
         { -2.69,  -2.46,  -2.18,  -1.84,  -1.44,  -1.00,  -0.50,   0.04,   0.62,   1.24,   1.88,
            5.21,   8.35,  11.09,  13.44,  15.44,  17.12,  18.54,  19.74,
           20.69,  21.34,  21.62}},
    };
    // clang-format on
    addBirchSeries(*this, std::begin(series), std::end(series));
}

Data_Birch_LpfKit::Data_Birch_LpfKit() {
    // Output behind the low-pass filter kit, one frequency per band; 630 m, 60 m and 6 m were not
    // measured.
    // clang-format off
    const BirchSeries series[] = {
        {1838100,
         {  6.08,   7.38,   8.63,   9.82,  10.93,  11.99,  12.99,  13.94,  14.82,  15.67,  16.48,
           19.98,  22.81,  24.57,  25.75,  26.25,  26.50,  26.66,  26.78,
           26.87,  26.94,  27.01,  27.06,  27.11,  27.16,  27.20,  27.23}},
        {3594100,
         {  6.79,   7.99,   9.18,  10.32,  11.40,  12.43,  13.40,  14.32,  15.19,  16.02,  16.81,
           20.22,  22.83,  24.40,  25.18,  25.59,  25.85,  26.05,  26.19,
           26.31,  26.41,  26.50,  26.57,  26.63,  26.69,  26.74,  26.78}},
        {7040100,
         {  6.12,   7.32,   8.53,   9.69,  10.77,  11.81,  12.77,  13.69,  14.54,  15.36,  16.13,
           19.31,  21.51,  23.24,  24.33,  24.91,  25.31,  25.63,  25.86,
           26.03,  26.16,  26.27,  26.36,  26.43,  26.49,  26.52,  26.54}},
        {10140200,
         {  5.92,   7.15,   8.35,   9.49,  10.57,  11.57,  12.52,  13.41,  14.25,  15.04,  15.79,
           18.94,  21.15,  22.83,  24.01,  24.69,  25.16,  25.53,  25.81,
           26.02,  26.17,  26.27,  26.36,  26.41,  26.44}},
        {14097100,
         {  4.97,   6.10,   7.27,   8.39,   9.44,  10.43,  11.37,  12.25,  13.08,  13.87,  14.61,
           17.61,  19.64,  21.28,  22.66,  23.73,  24.45,  24.96,  25.38,
           25.72,  25.99,  26.19,  26.32,  26.38}},
        {18106100,
         {  4.80,   5.79,   6.84,   7.86,   8.83,   9.75,  10.61,  11.42,  12.20,  12.92,  13.61,
           16.49,  18.59,  20.12,  21.29,  22.21,  22.88,  23.38,  23.79,
           24.14,  24.43,  24.68,  24.90,  25.09,  25.19}},
        {21096100,
         {  4.40,   5.32,   6.31,   7.31,   8.27,   9.19,  10.07,  10.91,  11.70,  12.45,  13.16,
           16.08,  18.00,  19.36,  20.57,  21.70,  22.63,  23.29,  23.76,
           24.12,  24.45,  24.75,  24.99,  25.13,  25.15}},
        {24926100,
         {  2.64,   3.58,   4.60,   5.61,   6.58,   7.51,   8.39,   9.23,  10.03,  10.78,  11.49,
           14.49,  16.68,  18.24,  19.54,  20.68,  21.62,  22.33,  22.84,
           23.22,  23.54,  23.78,  23.97,  24.04}},
        {28126100,
         {  2.26,   3.18,   4.16,   5.14,   6.08,   7.00,   7.88,   8.72,   9.51,  10.27,  11.00,
           14.11,  16.50,  18.25,  19.53,  20.51,  21.28,  21.90,  22.38,
           22.73,  22.99,  23.16,  23.25}},
    };
    // clang-format on
    addBirchSeries(*this, std::begin(series), std::end(series));
}

}  // namespace PaBias
