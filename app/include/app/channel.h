// Channels between threads: any number of senders, one receiver, bounded or not. A side
// that is dropped closes the channel for the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app::channel {

template <class T> struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::optional<std::size_t> bound;
    std::size_t senders = 0;
    bool receiver = true;
};

enum class SendError { full, closed };

template <class T> class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Never waits: a full channel or a dropped receiver refuses the item.
    std::optional<SendError> try_send(T item) const {
        if (!state_) return SendError::closed;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) return SendError::closed;
        if (state_->bound && state_->items.size() >= *state_->bound) return SendError::full;
        state_->items.push_back(std::move(item));
        state_->ready.notify_one();
        return std::nullopt;
    }

  private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->ready.notify_all();
        }
        // Unlocked first: this may be the last owner, and the reset frees the mutex.
        state_.reset();
    }
    std::shared_ptr<State<T>> state_;
};

template <class T> class Receiver {
  public:
    enum class Status { item, empty, closed };

    Receiver() = default;
    explicit Receiver(std::shared_ptr<State<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // Takes an item without waiting. `closed`: empty and every sender dropped.
    std::pair<Status, std::optional<T>> try_recv() {
        if (!state_) return {Status::closed, std::nullopt};
        std::lock_guard lock(state_->mutex);
        return take();
    }

    // Waits until an item comes, every sender is gone, or `deadline` passes (`empty`).
    template <class Clock, class Dur>
    std::pair<Status, std::optional<T>> recv_until(std::chrono::time_point<Clock, Dur> deadline) {
        if (!state_) return {Status::closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [this] { return !state_->items.empty() || state_->senders == 0; });
        return take();
    }

  private:
    std::pair<Status, std::optional<T>> take() {
        if (!state_->items.empty()) {
            std::optional<T> item(std::move(state_->items.front()));
            state_->items.pop_front();
            return {Status::item, std::move(item)};
        }
        return {state_->senders == 0 ? Status::closed : Status::empty, std::nullopt};
    }
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            state_->items.clear();
        }
        // Unlocked first: this may be the last owner, and the reset frees the mutex.
        state_.reset();
    }
    std::shared_ptr<State<T>> state_;
};

// `bound` none: unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::optional<std::size_t> bound = std::nullopt) {
    auto state = std::make_shared<State<T>>();
    state->bound = bound;
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace app::channel
