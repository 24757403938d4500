// What the program costs as a desktop application, measured on the real varnel-config binary
// under an X display (scripts/bench runs this under Xvfb). Every goal is the median of several
// rounds; beside each ratio the two figures of the round it came from are printed.
//   startup_vs_same_widgets     time from starting varnel-config to its main window being mapped,
//                               divided by the same for a program that builds the controls the
//                               window shows at start and nothing else (same_widgets_frame): what
//                               the program's own code adds to the toolkit's cost for the window
//                               the user sees; per round the median of several starts of each,
//                               taking turns, same display
//   startup_vs_minimal_wx       the same against a minimal wxWidgets frame with no controls, and
//   same_widgets_vs_minimal_wx  the floor's own ratio to it: what the window's controls cost the
//                               toolkit. Figures, not goals: the controls alone take more than
//                               1.3 times the empty frame, and the window must show them.
//   connected_idle_cpu_percent  CPU used by varnel-config, connected to the simulated device and
//                               otherwise idle (its once-a-second status poll running), over 10 s,
//                               in percent of one core
// The program is connected by synthetic input (xdotool), as a person would: the port list has the
// focus at start and has picked the "Varnel" port, so Tab and space press Connect.
// Exits 1 when a goal is missed. Needs root (the virtual port lives in a private mount namespace)
// and xdotool.
//
// Usage: gui_bench VARNEL_CONFIG MINIMAL_WX_FRAME SAME_WIDGETS_FRAME PRELOAD_LIBRARY

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_output.h"
#include "devicelink/message_types.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

// Last: Xlib defines macros (Success, Status, ...) that clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartupRounds = 5;
constexpr int kStartupRunsPerRound = 7;  // of each program
constexpr int kIdleRounds = 3;
constexpr double kStartupLimit = 1.3;
constexpr double kConnectedIdleCpuLimit = 1.0;  // percent, the limit itself not allowed
constexpr auto kMapDeadline = std::chrono::seconds(30);
constexpr auto kIdleMeasure = std::chrono::seconds(10);

// A started program, killed and reaped when the object goes.
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> envStrings(extraEnv);
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        std::vector<char*> env;
        for (auto& s : envStrings) env.push_back(s.data());
        env.push_back(nullptr);
        std::string arg0 = path;
        char* argv[] = {arg0.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, env.data()) != 0)
            throw std::runtime_error("cannot start " + path);
    }
    ~Child() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

    // User plus system CPU time so far, in seconds, from /proc (all of the program's threads).
    double cpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(in, line);
        // The command name may hold spaces: fields are counted after its closing parenthesis.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) {
                stime = std::stoull(field);
                break;
            }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = 0;
};

// Watches the display for top-level windows being mapped.
class MapWatcher {
public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display (run under xvfb-run -a)");
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatcher() { XCloseDisplay(display_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    void drain() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // Waits for a top-level window (not a menu or tooltip) to be mapped; returns it, or 0 when
    // the deadline passes.
    Window waitForMap(Clock::time_point deadline) {
        const int fd = ConnectionNumber(display_);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect)
                    return event.xmap.window;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return 0;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

private:
    Display* display_;
};

// Seconds from start to the first top-level window mapped.
double startupSeconds(MapWatcher& watcher, const std::string& program) {
    watcher.drain();
    const auto start = Clock::now();
    Child child(program, {});
    if (watcher.waitForMap(start + kMapDeadline) == 0)
        throw std::runtime_error(program + " showed no window within 30 s");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds;
}

bool run(const std::vector<std::string>& command) {
    std::string line;
    for (const auto& part : command) line += part + " ";
    return std::system(line.c_str()) == 0;
}

size_t statusPolls(const std::vector<vsim::Request>& requests) {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.type == static_cast<uint32_t>(MsgType::GetStatus);
    }));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: gui_bench VARNEL_CONFIG MINIMAL_WX_FRAME SAME_WIDGETS_FRAME "
                     "PRELOAD_LIBRARY\n");
        return 2;
    }
    const std::string program = argv[1], minimal = argv[2], sameWidgets = argv[3],
                      preload = argv[4];
    try {
        // Before any thread: the simulated device's port must be visible to the program.
        vsim::enterPrivateMountNamespace();
        MapWatcher watcher;

        // Startup: the three programs take turns, in an order that changes from start to start,
        // so that a busy spell on the machine hits them all alike.
        std::vector<Round> againstMinimal, againstWidgets, widgetsAgainstMinimal;
        for (int round = 0; round < kStartupRounds; ++round) {
            std::vector<double> ours, minimalStarts, widgets;
            for (int i = 0; i < kStartupRunsPerRound; ++i) {
                const auto ourStart = [&] { ours.push_back(startupSeconds(watcher, program)); };
                const auto minimalStart = [&] {
                    minimalStarts.push_back(startupSeconds(watcher, minimal));
                };
                const auto widgetsStart = [&] {
                    widgets.push_back(startupSeconds(watcher, sameWidgets));
                };
                switch (i % 3) {
                    case 0:
                        ourStart();
                        minimalStart();
                        widgetsStart();
                        break;
                    case 1:
                        minimalStart();
                        widgetsStart();
                        ourStart();
                        break;
                    default:
                        widgetsStart();
                        ourStart();
                        minimalStart();
                        break;
                }
            }
            const double oursMs = median(ours) * 1000.0, minimalMs = median(minimalStarts) * 1000.0,
                         widgetsMs = median(widgets) * 1000.0;
            againstWidgets.push_back(Round{oursMs, widgetsMs});
            againstMinimal.push_back(Round{oursMs, minimalMs});
            widgetsAgainstMinimal.push_back(Round{widgetsMs, minimalMs});
        }
        const Round startup = medianRound(againstWidgets);
        report("startup_ms", startup.measured, "ms");
        report("same_widgets_startup_ms", startup.against, "ms");
        report("startup_vs_same_widgets", startup.ratio(), "x");
        const Round overMinimal = medianRound(againstMinimal);
        report("startup_ms_beside_minimal_wx", overMinimal.measured, "ms");
        report("minimal_wx_startup_ms", overMinimal.against, "ms");
        report("startup_vs_minimal_wx", overMinimal.ratio(), "x");
        const Round widgetsOverMinimal = medianRound(widgetsAgainstMinimal);
        report("same_widgets_startup_ms_beside_minimal_wx", widgetsOverMinimal.measured, "ms");
        report("minimal_wx_startup_ms_beside_same_widgets", widgetsOverMinimal.against, "ms");
        report("same_widgets_vs_minimal_wx", widgetsOverMinimal.ratio(), "x");
        bool met = checkGoal("startup_vs_same_widgets", startup.ratio(), kStartupLimit);

        // Idle while connected.
        vsim::SimDevice sim;
        vsim::VirtualPort port(sim.slavePath());
        watcher.drain();
        Child child(program, {"LD_PRELOAD=" + preload});
        const Window window = watcher.waitForMap(Clock::now() + kMapDeadline);
        if (window == 0) throw std::runtime_error("varnel-config showed no window");
        // Without a window manager the keyboard focus follows the pointer.
        const std::string id = std::to_string(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!run({"xdotool", "mousemove", "--window", id, "20", "20"}) ||
            !run({"xdotool", "key", "Tab"}) || !run({"xdotool", "key", "space"}))
            throw std::runtime_error("xdotool failed (is it installed?)");
        // Connected: the load has run and status polls come in.
        const auto connectDeadline = Clock::now() + std::chrono::seconds(20);
        while (statusPolls(sim.requests()) < 2) {
            if (Clock::now() > connectDeadline)
                throw std::runtime_error("varnel-config did not connect to the simulated device");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Rounds one after the other on the same connection, each with its own count of polls.
        std::vector<Round> idle;
        std::vector<size_t> polls;
        for (int round = 0; round < kIdleRounds; ++round) {
            sim.clearRequests();
            const double cpuBefore = child.cpuSeconds();
            const auto start = Clock::now();
            std::this_thread::sleep_for(kIdleMeasure);
            const double cpu = child.cpuSeconds() - cpuBefore;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            idle.push_back(Round{cpu, wall});
            polls.push_back(statusPolls(sim.requests()));
        }
        const size_t mid = medianRoundIndex(idle);
        report("connected_idle_cpu_ms", idle[mid].measured * 1000.0, "ms");
        report("connected_idle_wall_ms", idle[mid].against * 1000.0, "ms");
        report("connected_idle_cpu_percent", idle[mid].ratio() * 100.0, "%");
        report("connected_idle_status_polls", static_cast<double>(polls[mid]), "polls");
        // A program that lost its connection would idle cheaply and mean nothing.
        const size_t fewest = *std::min_element(polls.begin(), polls.end());
        if (fewest < 8) {
            std::fprintf(stderr,
                         "gui_bench: only %zu status polls in a round of %.0f s: not connected?\n",
                         fewest, std::chrono::duration<double>(kIdleMeasure).count());
            return 1;
        }
        met &= checkGoal("connected_idle_cpu_percent", idle[mid].ratio() * 100.0,
                         kConnectedIdleCpuLimit, true);
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gui_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
