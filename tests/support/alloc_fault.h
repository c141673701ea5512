// Allocation failures on demand, for tests of running out of memory without running out.
#pragma once

#include <cstddef>

namespace alloc_fault {

// While alive, every allocation of at least `from` bytes throws std::bad_alloc, on every
// thread that is not inside an Exempt scope.
class Failing {
  public:
    explicit Failing(std::size_t from);
    ~Failing();
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

// While alive, this thread's allocations succeed.
class Exempt {
  public:
    Exempt();
    ~Exempt();
    Exempt(const Exempt&) = delete;
    Exempt& operator=(const Exempt&) = delete;
};

} // namespace alloc_fault
