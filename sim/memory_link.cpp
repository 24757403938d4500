/*
 * Carries bytes between a simulated device and the program through two in-process queues. The
 * device's end creates the shared state and each program end it opens holds another reference, so
 * the state outlives whichever side goes first. A write appends under the lock and then wakes the
 * waiters; the other side drains its queue when it reads. Closing affects one program end, while
 * hanging up is permanent and seen by all of them.
 */
#include "sim/memory_link.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vsim {

namespace {

// The state both ends share. One lock and one condition for both ways: a wait looks at its own
// direction's queue and flags, so a wake-up meant for the other end only costs a look.
struct Pipes {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t> toDevice;
    std::deque<uint8_t> toProgram;
    bool hungUp = false;
    // Stays set until the device's next waitAndRead returns, so a wake that comes before the wait
    // is not lost.
    bool wakeDevice = false;
};

// The caller holds the lock. Does not wait: an empty queue gives 0, and bytes beyond size stay
// queued for the next read.
size_t take(std::deque<uint8_t>& queue, uint8_t* buffer, size_t size) {
    const size_t n = std::min(size, queue.size());
    std::copy_n(queue.begin(), n, buffer);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

class ProgramEnd : public DeviceComm::Transport {
public:
    explicit ProgramEnd(std::shared_ptr<Pipes> pipes) : pipes_(std::move(pipes)) {}
    ~ProgramEnd() override { close(); }

    std::string name() const override { return kMemoryLinkName; }

    bool write(const uint8_t* data, size_t length, uint32_t) override {
        {
            std::lock_guard<std::mutex> lock(pipes_->mutex);
            if (closed_ || pipes_->hungUp) return false;
            pipes_->toDevice.insert(pipes_->toDevice.end(), data, data + length);
        }
        pipes_->changed.notify_all();
        return true;
    }

    int read(uint8_t* buffer, size_t size) override {
        std::lock_guard<std::mutex> lock(pipes_->mutex);
        if (closed_) return -1;
        // What the device sent before it went is still read, as from a port's buffer.
        const size_t n = take(pipes_->toProgram, buffer, size);
        // Zero means nothing has arrived yet. After a hang-up with 5 bytes left and a buffer of 4,
        // reads give 4, then 1, then -1.
        if (n == 0 && pipes_->hungUp) return -1;
        return static_cast<int>(n);
    }

    bool waitForInput(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(pipes_->mutex);
        // A timeout of 0 still waits up to 1 ms. The result is true even when the time runs out,
        // so the caller learns from read() whether there is data or the link is gone.
        pipes_->changed.wait_for(
            lock, std::chrono::milliseconds(std::max<uint32_t>(timeoutMs, 1)),
            [this] { return closed_ || pipes_->hungUp || !pipes_->toProgram.empty(); });
        return true;
    }

    void close() override {
        {
            std::lock_guard<std::mutex> lock(pipes_->mutex);
            closed_ = true;
        }
        pipes_->changed.notify_all();
    }

private:
    const std::shared_ptr<Pipes> pipes_;
    bool closed_ = false;  // guarded by the pipes' lock
};

class DeviceEnd : public DeviceLink {
public:
    DeviceEnd() : pipes_(std::make_shared<Pipes>()) {}
    ~DeviceEnd() override { hangUp(); }

    size_t waitAndRead(uint8_t* buffer, size_t size) override {
        std::unique_lock<std::mutex> lock(pipes_->mutex);
        pipes_->changed.wait(lock, [this] {
            return pipes_->wakeDevice || pipes_->hungUp || !pipes_->toDevice.empty();
        });
        // Cleared whatever ended the wait, so a wake that coincides with data costs one return,
        // not two. A result of 0 can mean a wake without data as well as a hang-up.
        pipes_->wakeDevice = false;
        if (pipes_->hungUp) return 0;
        return take(pipes_->toDevice, buffer, size);
    }

    bool inputWaiting() override {
        std::lock_guard<std::mutex> lock(pipes_->mutex);
        return !pipes_->toDevice.empty();
    }

    // The queue has room for anything: a write never waits.
    bool writeAll(const uint8_t* data, size_t length, const std::function<bool()>&) override {
        {
            std::lock_guard<std::mutex> lock(pipes_->mutex);
            if (pipes_->hungUp) return false;
            pipes_->toProgram.insert(pipes_->toProgram.end(), data, data + length);
        }
        pipes_->changed.notify_all();
        return true;
    }

    void wake() override {
        {
            std::lock_guard<std::mutex> lock(pipes_->mutex);
            pipes_->wakeDevice = true;
        }
        pipes_->changed.notify_all();
    }

    void hangUp() override {
        {
            std::lock_guard<std::mutex> lock(pipes_->mutex);
            pipes_->hungUp = true;
            // Only the device's unread input is dropped; toProgram stays for the reads that drain
            // it.
            pipes_->toDevice.clear();
        }
        pipes_->changed.notify_all();
    }

    std::string programPath() const override { return {}; }

    std::unique_ptr<DeviceComm::Transport> openProgramEnd() override {
        return std::make_unique<ProgramEnd>(pipes_);
    }

private:
    const std::shared_ptr<Pipes> pipes_;
};

}  // namespace

std::unique_ptr<DeviceLink> openMemoryLink() { return std::make_unique<DeviceEnd>(); }

}  // namespace vsim
