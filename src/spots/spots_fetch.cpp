/*
 * Carries one database query from checked request to published result. Construction validates
 * everything, start launches run on a worker thread, and run fetches, parses and summarises into a
 * local Snapshot. That result replaces state_ under lock_ in one step, so snapshot and wait copy
 * out either the old state or the complete new one. The atomic stop_ is the only signal going the
 * other way.
 */
#include "spots/spots_fetch.h"

#include <chrono>

#include "spots/spots_table.h"

SpotsFetch::Request SpotsFetch::Request::forDevice(const WsprSettings& settings) {
    Request request;
    request.callsign = settings.callsign;
    request.setting = BeaconSetting{settings.locator, settings.reportedPower};
    return request;
}

// Members initialise in declaration order, each from the one before: request_, callsign_, query_.
// A refusal throws here, before a thread exists.
SpotsFetch::SpotsFetch(Request request)
    : request_(std::move(request)),
      callsign_(spotsCallsign(request_.callsign)),
      query_(spotsQuery(callsign_, request_.hours)) {
    checkSpotsServer(request_.server);
    state_.callsign = callsign_;
    state_.hours = request_.hours;
}

SpotsFetch::~SpotsFetch() {
    // The flag goes first so that join need not sit out the whole transfer; destroying a
    // std::thread still joinable would terminate the program.
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void SpotsFetch::start() {
    std::lock_guard<std::mutex> guard(lock_);
    // thread_ stays joinable after run has returned, so a second call does nothing even once the
    // fetch has ended.
    if (thread_.joinable() || state_.state != State::Waiting) return;
    state_.state = State::Fetching;
    thread_ = std::thread([this] { run(); });
}

void SpotsFetch::requestStop() { stop_ = true; }

SpotsFetch::Snapshot SpotsFetch::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

SpotsFetch::Snapshot SpotsFetch::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // Waiting counts as not ended, so without a start this blocks.
    ended_.wait(guard, [this] {
        return state_.state != State::Fetching && state_.state != State::Waiting;
    });
    return state_;
}

void SpotsFetch::run() {
    Snapshot result;
    try {
        const std::string body = fetchQueryAnswer(request_.server, query_, request_.client, &stop_);
        result.summary = summariseSpots(parseSpotsAnswer(body));
        if (request_.setting)
            result.decodedNote = decodedAgainstSetting(result.summary, *request_.setting);
        result.answeredAt = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        result.state = State::Answered;
    } catch (const SpotsStopped&) {
        // Handled apart from other exceptions, so the user's own stop is not shown as a failure.
        result.state = State::Stopped;
    } catch (const std::exception& error) {
        result.state = State::Failed;
        result.error = userTextOf(error);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // result began blank and replaces the whole state, so the queried callsign and hours must
        // be carried over.
        result.callsign = state_.callsign;
        result.hours = state_.hours;
        state_ = std::move(result);
    }
    ended_.notify_all();
}

UserText spotsStateText(const SpotsFetch::Snapshot& snapshot) {
    switch (snapshot.state) {
        case SpotsFetch::State::Waiting:
        case SpotsFetch::State::Fetching:
            return UserText(UI_TEXT("Asking the WSPR database for the spots of {1}..."),
                            {snapshot.callsign});
        case SpotsFetch::State::Answered:
            return UserText(
                UI_TEXT("Spots of {1} since {2} UTC: {3}. Receivers: {4}. Answered at {5} UTC."),
                {snapshot.callsign,
                 utcMinuteText(snapshot.answeredAt - int64_t{snapshot.hours} * 3600),
                 std::to_string(snapshot.summary.spots),
                 std::to_string(snapshot.summary.receivers.size()),
                 utcMinuteText(snapshot.answeredAt)});
        case SpotsFetch::State::Stopped:
            return UserText(UI_TEXT("Stopped: the WSPR database was not asked to the end."));
        case SpotsFetch::State::Failed:
            return snapshot.error;
    }
    // Reached only by a value outside the enum.
    return {};
}
