#include "settings/power_label.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

std::string powerLabel(double dBm) {
    if (!std::isfinite(dBm)) {
        throw std::invalid_argument("Power level is not a number of dBm");
    }
    const double milliwatts = std::pow(10.0, dBm / 10.0);
    const bool inWatts = dBm >= 30.0;
    const double amount = inWatts ? milliwatts / 1000.0 : milliwatts;
    // The power of ten of the leading digit in the label's unit. Below 0 dBm it is a fraction, so
    // sub-milliwatt levels keep their one significant digit instead of dividing by zero.
    const double unit = std::pow(10.0, std::floor(dBm / 10.0) - (inWatts ? 3.0 : 0.0));
    const double rounded = std::round(amount / unit) * unit;
    if (!std::isfinite(rounded) || rounded <= 0.0) {
        throw std::out_of_range("Power level out of range: " + std::to_string(dBm) + " dBm");
    }
    // A default stream: up to six significant digits, no trailing zeros, no point for whole
    // numbers, and the C locale's decimal point whatever the user's locale says.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << rounded << (inWatts ? " W" : " mW");
    return out.str();
}
