#pragma once
// Asking a ClickHouse server over HTTP(S), as the public WSPR database answers: one GET with the
// SQL in the address. libcurl with the system's CA certificates; the program names itself and
// its version in the User-Agent.
//
// Threads: fetchQueryAnswer blocks its caller; any other thread may stop it through `stop`.

#include <atomic>
#include <chrono>
#include <string>

#include "devicelink/ui_text.h"

inline constexpr char kDefaultSpotsServer[] = "https://db1.wspr.live/";

struct SpotsClientOptions {
    std::chrono::milliseconds connectTimeout{10000};
    // The whole exchange, the answer's transfer included.
    std::chrono::milliseconds totalTimeout{60000};
};

// A request ended by its stop flag.
class SpotsStopped : public UserError {
public:
    SpotsStopped();
};

// The body of the server's answer to `sql` at `server` (an http:// or https:// base address, to
// which "?query=" and the URL-encoded SQL are added). UserError, naming the server, when the
// address is not http(s), the server cannot be reached, does not answer in time or not in
// HTTP, or answers with a status other than 200 (its error text then shown, trimmed and made
// printable) or with more than a sane amount; SpotsStopped once `stop` is set (it is looked at
// about once a second and on every piece of data).
std::string fetchQueryAnswer(const std::string& server, const std::string& sql,
                             const SpotsClientOptions& options = {},
                             const std::atomic<bool>* stop = nullptr);

// UserError, naming the address, unless `server` is an http:// or https:// address without
// blanks or control characters.
void checkSpotsServer(const std::string& server);

// The User-Agent the requests carry: "varnel-config/VERSION".
std::string spotsUserAgent();
