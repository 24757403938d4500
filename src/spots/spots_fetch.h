#pragma once
// "Who hears me?" from start to finish on a thread of its own: the query for one callsign, the
// answer fetched and checked, and its summary. The window's dialog and varnel-cli's spots only
// present it: they ask for a snapshot when they redraw, or wait for the end, and pass on the
// user's wish to stop. One query per fetch: the public database asks for no more than that.
//
// Threads: the constructor, start, wait and the destructor belong to the owner; snapshot and
// requestStop are safe from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devicelink/ui_text.h"
#include "devicelink/wspr_settings.h"
#include "spots/spots_client.h"
#include "spots/spots_summary.h"

// Receivers upload their decodes after each two-minute WSPR cycle: asking again sooner finds
// nothing new, and the public database asks for no more than that.
inline constexpr int kSpotsRefreshSeconds = 120;

class SpotsFetch {
public:
    struct Request {
        std::string server = kDefaultSpotsServer;
        std::string callsign;  // as typed; checked by the constructor
        int hours = kSpotsDefaultHours;
        // The connected device's settings, to set what receivers decode against.
        std::optional<BeaconSetting> setting;
        SpotsClientOptions client;

        // The spots of the device with these settings: its callsign, what receivers decode set
        // against its locator and reported power.
        static Request forDevice(const WsprSettings& settings);
    };

    enum class State { Waiting, Fetching, Answered, Failed, Stopped };

    struct Snapshot {
        State state = State::Waiting;
        std::string callsign;  // as queried
        int hours = 0;
        // Once answered:
        SpotsSummary summary;
        std::optional<UserText> decodedNote;  // decodedAgainstSetting, with a setting given
        int64_t answeredAt = 0;               // seconds since 1970-01-01 UTC
        // Once failed: the reason, the server's own text in it when it gave one.
        UserText error;
    };

    // UserError, before anything is sent, for a callsign the rules refuse, hours out of range or
    // a server address that is not http(s).
    explicit SpotsFetch(Request request);
    // Stops a fetch under way and waits for its thread.
    ~SpotsFetch();
    SpotsFetch(const SpotsFetch&) = delete;
    SpotsFetch& operator=(const SpotsFetch&) = delete;

    // Sends the query on the fetch's thread. Only once per object: a refresh is a new fetch.
    void start();
    void requestStop();
    Snapshot snapshot() const;
    // Blocks until the fetch has ended (answered, failed or stopped); start first.
    Snapshot wait();

private:
    void run();

    const Request request_;
    const std::string callsign_;
    const std::string query_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::condition_variable ended_;
    Snapshot state_;
    std::thread thread_;
};

// The line that says how a fetch stands: asking, the answer's counts and time, stopped, or the
// failure's reason.
UserText spotsStateText(const SpotsFetch::Snapshot& snapshot);
