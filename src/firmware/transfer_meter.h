#pragma once
// How fast a firmware update programs the device and how long it still needs, worked out from
// the job's programming reports and the times they arrived, plus the one-line picture of it that
// a terminal shows. The caller supplies every time, so nothing here reads a clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;

    // `totalBytes`: what the whole programming writes (the image's byte count).
    explicit TransferMeter(uint64_t totalBytes) : totalBytes_(totalBytes) {}

    // A programming report at `at`: `done` is the share of the programming finished, 0 to 1
    // (clamped; a share below an earlier one is ignored). The first report starts the clock.
    void programmed(double done, Clock::time_point at);

    uint64_t totalBytes() const { return totalBytes_; }
    uint64_t bytesDone() const;
    // The average since the first report; none until time has passed and bytes were written.
    std::optional<double> bytesPerSecond() const;
    // What is left at that rate; none without a rate.
    std::optional<double> secondsLeft() const;

private:
    uint64_t totalBytes_;
    double done_ = 0;
    std::optional<Clock::time_point> start_;
    Clock::time_point last_{};
};

// "[######              ]": `width` cells between the brackets, filled for `fraction` (0 to 1,
// clamped), rounded down so that a bar is full only when the work is.
std::string progressBar(double fraction, int width);
// "850 B/s", "12.3 kB/s", "1.2 MB/s" (decimal units).
std::string rateText(double bytesPerSecond);
// "0:07", "1:05", "1:02:03"; rounded up to whole seconds.
std::string durationText(double seconds);
// The whole line: bar, step text, percent (rounded down), and the rate and time left once the
// meter knows them: "[########            ] Programming  42%  12.3 kB/s  0:07 left". With
// `columns` (a terminal's width; 0: no limit) the line stays narrower than that: the rate and
// time left go first, then the bar narrows to 5 cells and goes, then the step's name is cut.
std::string progressLine(float fraction, const std::string& step, const TransferMeter& meter,
                         size_t columns = 0);
