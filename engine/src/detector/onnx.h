// ONNX Runtime as the detector uses it: the shared library opened at run time (base/library.h),
// its API table, the process's environment and one session.
#pragma once

#include "base/library.h"
#include "base/result.h"
#include "engine/detector.h"

#include <cpu_provider_factory.h>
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

// What the detector calls of the library itself; the rest is the API table.
#define ONNX_RUNTIME_FUNCTIONS(F)                                                                  \
    F(OrtGetApiBase)                                                                               \
    F(OrtSessionOptionsAppendExecutionProvider_CPU)

// The library's functions, its API table and the environment. The library stays open until
// the process ends.
struct Runtime {
    struct Functions {
        ONNX_RUNTIME_FUNCTIONS(BASE_LIBRARY_FUNCTION)
    } functions;
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;

    static base::Result<std::shared_ptr<Runtime>> open(const std::filesystem::path& path);
    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();
};

struct Session {
    std::shared_ptr<Runtime> runtime;
    OrtSession* session = nullptr;
    ~Session();
};

} // namespace onnx

} // namespace engine::detector
