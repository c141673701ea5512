#include "event_taps.h"

#include <algorithm>
#include <optional>

namespace sim::detail {

namespace ev = platform::events;

// One callback the tap's own thread runs: as on a Mac, callbacks run on the thread that
// runs the tap's loop, and the event waits for its answer.
struct TapJob {
    std::uint32_t type = 0;
    std::optional<ev::Event> event;
    bool done = false;
    std::optional<ev::Event> answer;
};

class SimTap final : public ev::EventTap {
  public:
    SimTap(SimEventTaps& owner, std::uint64_t mask, ev::TapCallback callback)
        : owner_(owner), mask_(mask), callback_(std::move(callback)) {}
    ~SimTap() override { owner_.remove(this); }

    void enable(bool on) override {
        std::lock_guard lock(owner_.mutex_);
        enabled_ = on;
    }

    void run() override {
        std::unique_lock lock(owner_.mutex_);
        // A stop that came before the loop ends it at once.
        running_ = true;
        owner_.changed_.notify_all();
        for (;;) {
            owner_.changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            TapJob* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            job->answer = callback_(job->type, job->event);
            lock.lock();
            job->done = true;
            owner_.changed_.notify_all();
        }
        running_ = false;
        // Events still waiting pass unseen, as they would once the tap is gone.
        for (TapJob* job : jobs_) {
            job->answer = job->event;
            job->done = true;
        }
        jobs_.clear();
        owner_.changed_.notify_all();
    }

    void stop() override {
        std::lock_guard lock(owner_.mutex_);
        stopping_ = true;
        owner_.changed_.notify_all();
    }

    // Locked by the caller.
    bool wants(std::uint32_t type) const {
        if (!running_) return false;
        if (type >= ev::tap_disabled_by_timeout) return true;
        return enabled_ && (mask_ & (std::uint64_t{1} << type)) != 0;
    }

    SimEventTaps& owner_;
    std::uint64_t mask_;
    ev::TapCallback callback_;
    bool enabled_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::deque<TapJob*> jobs_;
};

std::unique_ptr<ev::EventTap> SimEventTaps::create_tap(std::uint64_t mask,
                                                       ev::TapCallback callback) {
    {
        std::lock_guard lock(world_->mutex);
        if (!world_->permissions.listen_event && !world_->permissions.accessibility) return {};
    }
    auto tap = std::make_unique<SimTap>(*this, mask, std::move(callback));
    std::lock_guard lock(mutex_);
    taps_.push_back(tap.get());
    return tap;
}

void SimEventTaps::remove(SimTap* tap) {
    std::lock_guard lock(mutex_);
    std::erase(taps_, tap);
}

namespace {

// Hands the job to the tap's thread and waits for its answer. Locked by the caller.
void ask(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, SimTap* tap,
         TapJob& job) {
    tap->jobs_.push_back(&job);
    changed.notify_all();
    changed.wait(lock, [&] { return job.done; });
}

} // namespace

bool SimEventTaps::user_event(const ev::Event& event) {
    auto type = static_cast<std::uint32_t>(event.type());
    std::unique_lock lock(mutex_);
    std::optional<ev::Event> current = event;
    // The most recently placed tap sits at the head of the stream and sees the event first.
    auto taps = taps_;
    for (auto it = taps.rbegin(); it != taps.rend() && current; ++it) {
        if (std::find(taps_.begin(), taps_.end(), *it) == taps_.end() || !(*it)->wants(type))
            continue;
        TapJob job{type, current, false, std::nullopt};
        ask(lock, changed_, *it, job);
        current = job.answer;
    }
    lock.unlock();
    if (current) {
        LoggedEvent logged;
        logged.origin = LoggedEvent::Origin::user;
        logged.event = *current;
        std::lock_guard world_lock(world_->mutex);
        // Past the taps the key reaches the app in front.
        world_->deliver(std::move(logged));
    }
    return current.has_value();
}

void SimEventTaps::disable_all(std::uint32_t reason) {
    std::unique_lock lock(mutex_);
    auto taps = taps_;
    for (SimTap* tap : taps) {
        if (std::find(taps_.begin(), taps_.end(), tap) == taps_.end() || !tap->wants(reason))
            continue;
        tap->enabled_ = false;
        TapJob job{reason, std::nullopt, false, std::nullopt};
        ask(lock, changed_, tap, job);
    }
}

bool SimEventTaps::wait_running(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        int n = 0;
        for (SimTap* tap : taps_)
            n += tap->running_ ? 1 : 0;
        return n >= count;
    });
}

} // namespace sim::detail
