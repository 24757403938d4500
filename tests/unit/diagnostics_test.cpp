// The device link's diagnostic seam: standard error by default, or the program's own sink, which
// is never run on two threads at once and never again once replaced.

#include "devicelink/diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Standard error into a string while it lives.
class CapturedStderr {
public:
    CapturedStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

TEST(Diagnostics, DefaultIsStandardErrorAndAnEmptySinkRestoresIt) {
    CapturedStderr err;
    DeviceComm::diagnosticLine("/dev/ttyX Communication failed: rx");

    int calls = 0;
    DeviceComm::setDiagnosticSink([&](const std::string&) { ++calls; });
    DeviceComm::diagnosticLine("held");
    DeviceComm::setDiagnosticSink({});
    DeviceComm::diagnosticLine("Incorrect serial message checksum");

    EXPECT_EQ(calls, 1) << "the replaced sink is not run again";
    EXPECT_EQ(err.text(),
              "/dev/ttyX Communication failed: rx\nIncorrect serial message checksum\n");
}

TEST(Diagnostics, LinesOfManyThreadsReachTheSinkWholeAndOneAtATime) {
    constexpr int kThreads = 4, kLines = 500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::string> received;  // written by the sink alone, one call at a time
    DeviceComm::setDiagnosticSink([&](const std::string& line) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        received.push_back(line);
        std::this_thread::yield();  // widens the window a second caller would need
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                DeviceComm::diagnosticLine(std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    DeviceComm::setDiagnosticSink({});

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(received.size(), size_t{kThreads * kLines});
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), received.size());
}

}  // namespace
