/*
 * Checks the meter that turns progress reports into a transfer rate and a time left, and the
 * functions that draw them as one line in a terminal. Reports carry their own time, so the tests
 * choose the moments themselves and never wait. The meter keeps the furthest progress and the
 * latest time it was given, and the line takes its rate and time left from it, while the bar and
 * percentage come from a fraction passed separately.
 */
#include "firmware/transfer_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = TransferMeter::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000s;

}  // namespace

TEST(TransferMeter, KnowsNothingBeforeTimeHasPassedWithBytesWritten) {
    TransferMeter meter(10000);
    EXPECT_EQ(meter.bytesDone(), 0u);
    EXPECT_FALSE(meter.bytesPerSecond());
    EXPECT_FALSE(meter.secondsLeft());

    meter.programmed(0.0, t0);
    EXPECT_FALSE(meter.bytesPerSecond()) << "no time has passed";
    // Two seconds have passed now, but a rate of zero would give no usable time left, so both stay
    // unknown.
    meter.programmed(0.0, t0 + 2s);
    EXPECT_FALSE(meter.bytesPerSecond()) << "no bytes written";
    EXPECT_FALSE(meter.secondsLeft());
}

TEST(TransferMeter, AveragesFromTheFirstReport) {
    TransferMeter meter(10000);
    meter.programmed(0.0, t0);
    meter.programmed(0.25, t0 + 1s);
    meter.programmed(0.5, t0 + 2s);
    // Half of 10000 bytes in 2 s is 2500 B/s, and the other 5000 bytes need 2 s more.
    EXPECT_EQ(meter.bytesDone(), 5000u);
    ASSERT_TRUE(meter.bytesPerSecond());
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 2500.0);
    EXPECT_DOUBLE_EQ(*meter.secondsLeft(), 2.0);

    // Slower now: the average follows.
    meter.programmed(0.6, t0 + 6s);
    // 6000 bytes over the whole 6 s, not the 1000 bytes of the last 4 s, which would give 250 B/s.
    // The remaining 4000 bytes then take 4 s.
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 1000.0);
    EXPECT_DOUBLE_EQ(*meter.secondsLeft(), 4.0);
}

TEST(TransferMeter, AFirstReportPartWayStartsTheClockThere) {
    TransferMeter meter(1000);
    meter.programmed(0.5, t0);
    meter.programmed(0.75, t0 + 1s);
    // Everything done counts, over the time since the first report.
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 750.0);
}

TEST(TransferMeter, NeverGoesBackNorPastTheEnd) {
    TransferMeter meter(1000);
    meter.programmed(0.0, t0);
    meter.programmed(0.5, t0 + 1s);
    // The smaller fraction is ignored but its time is not: 500 bytes over 2 s make 250 B/s.
    meter.programmed(0.2, t0 + 2s);
    EXPECT_EQ(meter.bytesDone(), 500u);
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 250.0) << "the later time still counts";
    meter.programmed(1.5, t0 + 4s);
    EXPECT_EQ(meter.bytesDone(), 1000u);
    EXPECT_DOUBLE_EQ(*meter.secondsLeft(), 0.0);
    // NaN leaves the byte count alone, yet its time is taken: the run now lasts 5 s, hence the
    // 1000 / 5 = 200 B/s at the end.
    meter.programmed(std::numeric_limits<double>::quiet_NaN(), t0 + 5s);
    EXPECT_EQ(meter.bytesDone(), 1000u);
    // A time before the latest does not shorten the run.
    meter.programmed(1.0, t0 + 1s);
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 200.0);
}

TEST(TransferMeter, DrawsTheBarFilledOnlyForWorkDone) {
    // Cells are rounded down, so 0.99 of ten cells fills nine and the last one waits for 1.0.
    // Fractions outside 0 to 1 are clamped, and NaN draws an empty bar.
    const struct {
        double fraction;
        int width;
        const char* bar;
    } cases[] = {
        {0.0, 10, "[          ]"},   {0.5, 10, "[#####     ]"},
        {0.99, 10, "[######### ]"},  {1.0, 10, "[##########]"},
        {2.0, 4, "[####]"},          {-1.0, 4, "[    ]"},
        {std::nan(""), 4, "[    ]"}, {0.5, 0, "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressBar(c.fraction, c.width), c.bar) << c.fraction << " in " << c.width;
    }
}

TEST(TransferMeter, WritesRatesAndDurations) {
    const struct {
        double rate;
        const char* text;
    } rates[] = {{0, "0 B/s"},         {850, "850 B/s"},       {1000, "1.0 kB/s"},
                 {12345, "12.3 kB/s"}, {999949, "999.9 kB/s"}, {1500000, "1.5 MB/s"}};
    for (const auto& c : rates) EXPECT_EQ(rateText(c.rate), c.text) << c.rate;

    // Seconds are rounded up before they are split, so 59.5 becomes 60 and carries into the minute
    // as "1:00". Hours appear only when needed: 3723 s is 1:02:03.
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "0:00"},     {6.2, "0:07"},     {59.5, "1:00"}, {65, "1:05"},
                     {3599, "59:59"}, {3723, "1:02:03"}, {-3, "0:00"}};
    for (const auto& c : durations) EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

TEST(TransferMeter, TheLineShowsRateAndTimeLeftOnceKnown) {
    TransferMeter meter(10000);
    EXPECT_EQ(progressLine(0.0f, "Entering bootloader mode", meter),
              "[                    ] Entering bootloader mode   0%");
    meter.programmed(0.0, t0);
    meter.programmed(0.5, t0 + 2s);
    // 0.495 of 20 cells is 9.9, drawn as 9, and 49.5 % is likewise cut to 49. The rate and the 2 s
    // left come from the meter, which stands at 0.5.
    EXPECT_EQ(progressLine(0.495f, "Programming", meter),
              "[#########           ] Programming  49%  2.5 kB/s  0:02 left");
    meter.programmed(1.0, t0 + 4s);
    EXPECT_EQ(progressLine(1.0f, "Done", meter),
              "[####################] Done 100%  2.5 kB/s  0:00 left");
}

// A terminal narrower than the whole line: the line never reaches the last column, and what
// matters most (the percentage) stays.
TEST(TransferMeter, TheLineFitsTheTerminalsWidth) {
    TransferMeter meter(10000);
    meter.programmed(0.0, t0);
    meter.programmed(0.5, t0 + 2s);
    // The whole line has 60 characters, so at 60 columns the rate and time left go together. The
    // remaining 39 fit 40 columns exactly; below that the bar shrinks, to five cells at 25
    // columns, and at 24 it vanishes. Then the label is cut, and last the percentage itself. Zero
    // columns means no limit.
    const struct {
        size_t columns;
        const char* line;
    } cases[] = {
        {0, "[#########           ] Programming  49%  2.5 kB/s  0:02 left"},
        {80, "[#########           ] Programming  49%  2.5 kB/s  0:02 left"},
        {60, "[#########           ] Programming  49%"},
        {40, "[#########           ] Programming  49%"},
        {39, "[#########          ] Programming  49%"},
        {25, "[##   ] Programming  49%"},
        {24, "Programming  49%"},
        {12, "Progra  49%"},
        {4, " 49"},
        {1, ""},
    };
    for (const auto& c : cases) {
        const std::string line = progressLine(0.495f, "Programming", meter, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        if (c.columns > 0) {
            EXPECT_LT(line.size(), c.columns) << line;
        }
    }
}
