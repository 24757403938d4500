// Main of the device tests: they need the private mount namespace of the virtual serial port,
// which must be entered before any thread starts, so before GoogleTest does anything.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/vserial.h"

namespace {

class VirtualPortEnvironment : public testing::Environment {
public:
    explicit VirtualPortEnvironment(std::string problem) : problem_(std::move(problem)) {}

    void SetUp() override {
        if (!problem_.empty()) GTEST_SKIP() << "Device tests skipped: " << problem_;
        // Without it no port opens, and every test would fail for the same hidden reason.
        ASSERT_TRUE(vsim::modemLineShimActive())
            << "The modem-line shim does not answer for ptys in this executable";
    }

private:
    std::string problem_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string problem;
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const vsim::HarnessError& error) {
        problem = error.what();
        std::fprintf(stderr, "Device tests will be skipped: %s\n", problem.c_str());
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new VirtualPortEnvironment(problem));
    return RUN_ALL_TESTS();
}
