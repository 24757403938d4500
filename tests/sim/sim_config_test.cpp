// The simulated device's configuration and its command-line version form. Needs no device.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "sim/sim_device.h"

namespace {

using DeviceComm::Bytes;
using vsim::SimConfig;
using vsim::SimDevice;
using vsim::Version;

const Version kV106{1, 0, 6, 20170130};
const Version kV115{1, 1, 5, 20180702};

TEST(SimDeviceConfig, BadConfigurationIsRefused) {
    // Each map holds a single entry, so a refusal can only be down to that entry.
    const std::map<uint16_t, Bytes> bad[] = {{{2, {0}}}, {{9, {1}}}, {{8, Bytes(40, 'A')}}};
    const SimConfig good;
    for (const auto& variables : bad) {
        // A fresh copy of the accepted configuration each time keeps one bad map from carrying
        // over into the next case.
        SimConfig config = good;
        config.variables = variables;
        EXPECT_THROW(SimDevice device(config), std::invalid_argument);
    }
    // The variables are the default ones again, which leaves the start mode as the only reason to
    // throw.
    SimConfig config = good;
    config.startMode = 3;
    EXPECT_THROW(SimDevice device(config), std::invalid_argument);
}

TEST(SimDeviceVersion, ParsesTheCommandLineForm) {
    const struct {
        const char* text;
        bool ok;
        Version version;
    } cases[] = {
        {"1.1.5-20180702", true, kV115},
        {"v1.0.6-20170130", true, kV106},
        {"1.1.5", false, {}},
        {"1.1.5-", false, {}},
        {"x1.1.5-20180702", false, {}},
        {"1.1.5-20180702 ", false, {}},
        {"1.-1.5-20180702", false, {}},
        {"4294967296.0.0-1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // No row expects 9.9.9-9, so a failed parse that stored anything shows: "1.1.5-" must not
        // leave 1, 1, 5, 9 behind.
        Version parsed{9, 9, 9, 9};
        EXPECT_EQ(Version::parse(c.text, parsed), c.ok) << c.text;
        const Version expected = c.ok ? c.version : Version{9, 9, 9, 9};
        EXPECT_EQ(parsed, expected) << c.text;
    }
    EXPECT_EQ(kV115.text(), "v1.1.5-20180702");
    // The first three numbers are equal, so the date decides: 20170129 sorts before 20170130.
    EXPECT_LT((Version{1, 0, 6, 20170129}), kV106);
}

}  // namespace
