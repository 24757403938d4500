/*
 * Keeps the device link's diagnostic lines and a progress line redrawn in place from running into
 * each other on a terminal. Lines from the link arrive in diagnostic, which prints them at once or
 * holds them; finish prints the held ones once a command has failed. The progress text and its
 * width are remembered so that a diagnostic can wipe the line and put it back. One mutex covers
 * all of this state, and clearProgress relies on its caller holding it.
 */
#include "cli/console.h"

#include <iostream>

#include "devicelink/diagnostics.h"

namespace cli {

Console::Console(std::ostream& err) : err_(err) {
    DeviceComm::setDiagnosticSink([this](const std::string& line) { diagnostic(line); });
}

Console::~Console() { DeviceComm::setDiagnosticSink({}); }

void Console::setVerbose(bool verbose) {
    std::lock_guard<std::mutex> hold(mutex_);
    verbose_ = verbose;
}

void Console::diagnostic(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!verbose_) {
        held_.push_back(line);
        if (held_.size() > kHeldLines) {
            // The oldest line goes: after 203 lines, 200 are held and dropped_ is 3, the two
            // numbers finish puts in its heading.
            held_.pop_front();
            ++dropped_;
        }
        return;
    }
    clearProgress();
    err_ << (line + "\n") << std::flush;
    if (progressOut_ != nullptr) {
        *progressOut_ << progress_ << std::flush;
        progressWidth_ = progress_.size();
    }
}

void Console::clearProgress() {
    if (progressOut_ == nullptr) return;
    *progressOut_ << '\r' << std::string(progressWidth_, ' ') << '\r' << std::flush;
}

void Console::drawProgress(std::ostream& out, const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    progressOut_ = &out;
    out << '\r' << line;
    // A shorter line than the one before: blank out the rest of it.
    if (line.size() < progressWidth_) out << std::string(progressWidth_ - line.size(), ' ');
    out << std::flush;
    progress_ = line;
    // The padding is blank, so only the text's own length has to be wiped next time: a line of 40
    // after one of 50 writes 10 spaces and stores 40.
    progressWidth_ = line.size();
}

void Console::endProgress() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (progressOut_ == nullptr) return;
    *progressOut_ << '\n' << std::flush;
    progressOut_ = nullptr;
    progress_.clear();
    progressWidth_ = 0;
}

int Console::finish(int exitCode) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (exitCode == 0 || held_.empty()) return exitCode;
    std::string text = "Diagnostics of the serial link";
    if (dropped_ > 0) {
        text += " (the last " + std::to_string(held_.size()) + "; " + std::to_string(dropped_) +
                " earlier lines left out)";
    }
    text += ":\n";
    for (const std::string& line : held_) text += line + '\n';
    err_ << text << std::flush;
    held_.clear();
    dropped_ = 0;
    return exitCode;
}

Console& console() {
    // Never destroyed: a link thread that outlives main may still hand it a line.
    static Console* const instance = new Console(std::cerr);
    return *instance;
}

}  // namespace cli
