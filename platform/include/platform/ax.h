// Accessibility elements of other applications: attributes, actions, hit tests, with the
// error codes the accessibility API answers.
#pragma once

#include "base/geometry.h"
#include "platform/ids.h"
#include "platform/value.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ax {

// The accessibility API's error codes; every call answers one.
enum class Error : std::int32_t {
    success = 0,
    failure = -25200,
    illegal_argument = -25201,
    invalid_element = -25202,
    cannot_complete = -25204, // also the answer of a call that ran into the messaging timeout
    attribute_unsupported = -25205,
    action_unsupported = -25206,
    not_implemented = -25208,
    api_disabled = -25211, // the process is not trusted for accessibility
    no_value = -25212,
};

inline std::int32_t code(Error e) {
    return static_cast<std::int32_t>(e);
}

template <class T> using Result = std::expected<T, Error>;

// The backend's side of one element reference.
class ElementObject {
  public:
    virtual ~ElementObject() = default;
    virtual bool equals(const ElementObject& other) const = 0;
    virtual Result<Pid> pid() const = 0;
    virtual Result<Value> copy_attribute(std::string_view name) = 0;
    virtual Result<Array> copy_attribute_values(std::string_view name, std::size_t index,
                                                std::size_t max_count) = 0;
    virtual Error set_attribute(std::string_view name, const Value& value) = 0;
    virtual Result<bool> is_settable(std::string_view name) = 0;
    virtual Error perform_action(std::string_view name) = 0;
    virtual Result<Element> element_at(float x, float y) = 0;
    virtual Error set_messaging_timeout(float seconds) = 0;
};

// One retained element reference. Copies share the reference; the last copy releases it.
class Element {
  public:
    explicit Element(std::shared_ptr<ElementObject> object) : object_(std::move(object)) {}

    // The application element of a process, and the system-wide element. Neither has a
    // messaging timeout of its own until one is set.
    static Element application(Pid pid);
    static Element system_wide();

    Result<Pid> pid() const { return object_->pid(); }
    Result<Value> copy_attribute(std::string_view name) const {
        return object_->copy_attribute(name);
    }
    // A slice of an array attribute: at most `max_count` entries from `index` on, entries that
    // are not elements included.
    Result<Array> copy_attribute_values(std::string_view name, std::size_t index,
                                        std::size_t max_count) const {
        return object_->copy_attribute_values(name, index, max_count);
    }
    Error set_attribute(std::string_view name, const Value& value) const {
        return object_->set_attribute(name, value);
    }
    Result<bool> is_settable(std::string_view name) const { return object_->is_settable(name); }
    Error perform_action(std::string_view name) const { return object_->perform_action(name); }
    // The element at a point in global screen points, which the API takes as single floats.
    Result<Element> element_at(base::Point p) const {
        return object_->element_at(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    // Bounds every later call through this reference; 0 restores the system's default. On the
    // system-wide element it sets the default for every element of the process.
    Error set_messaging_timeout(float seconds) const {
        return object_->set_messaging_timeout(seconds);
    }

    // The platform's equality: the same element, not the same reference.
    bool operator==(const Element& other) const {
        return object_ == other.object_ || object_->equals(*other.object_);
    }

    const std::shared_ptr<ElementObject>& object() const { return object_; }

  private:
    std::shared_ptr<ElementObject> object_;
};

// The backend facility behind the factories above.
class Accessibility {
  public:
    virtual ~Accessibility() = default;
    virtual Element application(Pid pid) = 0;
    virtual Element system_wide() = 0;
};

} // namespace platform::ax
