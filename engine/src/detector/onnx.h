// ONNX Runtime as the detector uses it: the shared library opened at run time, its API table,
// the process's environment and one session.
#pragma once

#include "base/result.h"
#include "engine/detector.h"

#include <filesystem>
#include <memory>
#include <onnxruntime_c_api.h>
#include <string>

namespace engine::detector {

// The runtime's message of an error status, which it releases.
std::string s(const OrtApi& api, OrtStatus* status);

namespace onnx {

// The oldest API table that has everything used here (session configuration entries came in
// version 5); any newer runtime serves it.
inline constexpr std::uint32_t API_VERSION = 5;

// Owns a library opened with dlopen.
class Library {
  public:
    static base::Result<Library> open(const std::filesystem::path& path);
    Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library& operator=(Library&&) = delete;
    ~Library();
    void* symbol(const char* name) const;

  private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The library, its API table and the environment, released in reverse order.
struct Runtime {
    Library library;
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;

    static base::Result<std::shared_ptr<Runtime>> open(const std::filesystem::path& path);
    explicit Runtime(Library l) : library(std::move(l)) {}
    ~Runtime();
};

struct Session {
    std::shared_ptr<Runtime> runtime;
    OrtSession* session = nullptr;
    ~Session();
};

} // namespace onnx

} // namespace engine::detector
