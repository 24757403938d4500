/*
 * Turns reports of a share done, each with its arrival time, into bytes, an average rate and the
 * time left, and lays these out as one line of terminal text. programmed() updates the meter's
 * state; the other methods work out their figures from it on each call, with secondsLeft() built
 * on bytesPerSecond() and both on bytesDone(). progressLine() joins the pieces and gives them up
 * step by step until the line fits.
 */
#include "firmware/transfer_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// 0 to 1; nothing that is not a number counts as done.
double unitShare(double fraction) {
    // std::clamp would hand a NaN back unchanged, and converting that to an integer later is
    // undefined.
    return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

}  // namespace

void TransferMeter::programmed(double done, Clock::time_point at) {
    if (!start_) start_ = at;
    done_ = std::max(done_, unitShare(done));
    // Moves on even when the share did not, so the average falls while programming stalls.
    last_ = std::max(last_, at);
}

uint64_t TransferMeter::bytesDone() const {
    return static_cast<uint64_t>(done_ * static_cast<double>(totalBytes_));
}

std::optional<double> TransferMeter::bytesPerSecond() const {
    if (!start_) return std::nullopt;
    const double seconds = std::chrono::duration<double>(last_ - *start_).count();
    const uint64_t bytes = bytesDone();
    // A single report spans no time. Zero bytes must give no rate either, because secondsLeft()
    // divides by it.
    if (seconds <= 0 || bytes == 0) return std::nullopt;
    return static_cast<double>(bytes) / seconds;
}

std::optional<double> TransferMeter::secondsLeft() const {
    const std::optional<double> rate = bytesPerSecond();
    if (!rate) return std::nullopt;
    // With 1000 bytes in all and a quarter done in 5 s, 750 bytes at 50 B/s leave 15 s.
    return static_cast<double>(totalBytes_ - bytesDone()) / *rate;
}

std::string progressBar(double fraction, int width) {
    // A negative width gives "[]"; passed on, it would become a huge string length.
    const int cells = std::max(width, 0);
    const double share = unitShare(fraction);
    const int filled = std::min(cells, static_cast<int>(share * cells));
    return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "]";
}

std::string rateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else if (bytesPerSecond < 1000000) {
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1000000);
    }
    return text;
}

std::string durationText(double seconds) {
    const long total = static_cast<long>(std::ceil(std::max(seconds, 0.0)));
    char text[32];
    if (total >= 3600) {
        // 3723 s gives 1 hour, 62 % 60 = 2 minutes and 3 seconds: "1:02:03".
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string progressLine(float fraction, const std::string& step, const TransferMeter& meter,
                         size_t columns) {
    constexpr int kBarWidth = 20;
    constexpr int kNarrowestBar = 5;
    const double share = unitShare(fraction);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
    std::string tail;
    if (const auto rate = meter.bytesPerSecond()) {
        // secondsLeft() is empty only when bytesPerSecond() is, so it can be dereferenced here.
        tail = "  " + rateText(*rate) + "  " + durationText(*meter.secondsLeft()) + " left";
    }
    const auto line = [&](int bar, const std::string& text, bool withTail) {
        return (bar > 0 ? progressBar(share, bar) + " " : std::string()) + text + " " + percent +
               (withTail ? tail : std::string());
    };
    if (columns == 0) return line(kBarWidth, step, true);
    // A line as wide as the terminal wraps on some terminals, and the carriage return that redraws
    // it then goes back to the start of the wrapped part only: one column is left free.
    const size_t room = columns - 1;
    std::string text = line(kBarWidth, step, true);
    if (text.size() <= room) return text;
    // "Programming" needs 19 characters besides the cells, so 30 columns (room 29) end the loop at
    // a bar of 10.
    for (int bar = kBarWidth; bar >= kNarrowestBar; --bar) {
        text = line(bar, step, false);
        if (text.size() <= room) return text;
    }
    text = line(0, step, false);
    if (text.size() <= room) return text;
    // The percentage stays whole; the step's name gives way.
    const std::string end = std::string(" ") + percent;
    if (room <= end.size()) return std::string(percent).substr(0, room);
    // With room 12 and " 42%", the name keeps 12 - 5 = 7 characters: "Program  42%".
    return step.substr(0, room - end.size()) + end;
}
