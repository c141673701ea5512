/*
 * Keeps a per-thread pointer to the innermost live Requester's flag; scopes must end in reverse
 * order, each restoring the outer pointer.
 */
#include "app/macos/core/call_scope.h"

namespace app::macos::call_scope {

namespace {

thread_local const std::atomic<bool>* current = nullptr;

} // namespace

Requester::Requester(const std::atomic<bool>* gone) : outer_(current) {
    current = gone;
}

Requester::~Requester() {
    current = outer_;
}

const std::atomic<bool>* requester_gone() {
    return current;
}

} // namespace app::macos::call_scope
