#pragma once
// How a power level in dBm reads in the power selectors: rounded to one significant digit, in
// milliwatts below 30 dBm and in watts from 30 dBm (7 dBm reads "5 mW", 30 dBm "1 W").

#include <string>

// Throws std::invalid_argument when dBm is not a finite number, and std::out_of_range when the
// power is too large or too small for a double in those units (beyond about +3000 dBm or
// -3000 dBm). Below 0 dBm the label keeps one significant digit ("0.5 mW" for -3 dBm).
std::string powerLabel(double dBm);
