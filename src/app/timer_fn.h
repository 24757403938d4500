#pragma once
// A repeating toolkit timer that calls a stored function on every tick, so that a window can
// give each of its timers its own job without an event table entry per timer.

#include <wx/timer.h>

#include <functional>

class TimerFn : public wxTimer {
public:
    TimerFn() = default;

    // Set after construction; an empty function makes the ticks do nothing.
    std::function<void()> fn;

    void Notify() override {
        if (fn) fn();
    }
};
