// The check after an update's reconnect: the device must run the version the file carries.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "firmware/firmware_update_job.h"

namespace {

TEST(UpdatedFirmwareMismatch, NothingWhenTheDeviceRunsTheFilesVersion) {
    EXPECT_FALSE(updatedFirmwareMismatch(FirmwareVersion{1, 2, 0, 20190315},
                                         FirmwareVersion{1, 2, 0, 20190315})
                     .has_value());
}

TEST(UpdatedFirmwareMismatch, AnyOtherVersionIsReportedWithBoth) {
    const FirmwareVersion file{1, 2, 0, 20190315};
    const struct {
        const char* what;
        FirmwareVersion running;
        std::string text;
    } cases[] = {
        {"the old firmware still", FirmwareVersion::V115,
         "The firmware update did not take effect: the Varnel runs v1.1.5-20180702 instead of "
         "v1.2.0-20190315."},
        // The build date counts: the same numbers built another day are other firmware.
        {"another build of the same version",
         {1, 2, 0, 20190316},
         "The firmware update did not take effect: the Varnel runs v1.2.0-20190316 instead of "
         "v1.2.0-20190315."},
        {"newer than the file",
         {1, 3, 0, 20200101},
         "The firmware update did not take effect: the Varnel runs v1.3.0-20200101 instead of "
         "v1.2.0-20190315."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mismatch = updatedFirmwareMismatch(c.running, file);
        ASSERT_TRUE(mismatch.has_value());
        EXPECT_EQ(english(*mismatch), c.text);
    }
}

}  // namespace
