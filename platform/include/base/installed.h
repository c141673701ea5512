// One process-wide object per interface (the clock, the backend, ...): its default until
// something else is installed, as tests do with fakes. The default comes from
// `Installed<T>::fallback`, which the interface's own source file defines; its header
// declares that specialisation next to the interface.
#pragma once

#include <atomic>

namespace base {

template <class T> class Installed {
  public:
    Installed() = delete;

    static T& get() {
        if (T* t = current.load(std::memory_order_acquire)) return *t;
        return fallback();
    }

    // Installs `t` for the whole process and gives what was installed before; nullptr goes
    // back to the default. The caller keeps `t` alive while it is installed.
    static T* install(T* t) { return current.exchange(t, std::memory_order_acq_rel); }

  private:
    static T& fallback();
    static inline constinit std::atomic<T*> current{nullptr};
};

// Installs an object for the lifetime of a scope, then puts back what was there before.
template <class T> class [[nodiscard]] Scoped {
  public:
    explicit Scoped(T& t) : previous_(Installed<T>::install(&t)) {}
    ~Scoped() { Installed<T>::install(previous_); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

  private:
    T* previous_;
};

} // namespace base
