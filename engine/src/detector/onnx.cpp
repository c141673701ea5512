/*
 * Opens the ONNX Runtime library at run time, binds its functions, and holds the API table and
 * environment that sessions depend on. A session shares ownership of its runtime, so the
 * environment is released only after the session is.
 */
#include "onnx.h"

namespace engine::detector {

std::string s(const OrtApi& api, OrtStatus* status) {
    // The message belongs to the status, so it is copied before the release.
    std::string text = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return text;
}

namespace onnx {

base::Result<std::shared_ptr<Runtime>> Runtime::open(const std::filesystem::path& path) {
    auto library = TRY(base::Library::open("ONNX Runtime", path.string()));
    auto runtime = std::make_shared<Runtime>();
    auto& table = runtime->functions;
    ONNX_RUNTIME_FUNCTIONS(BASE_LIBRARY_BIND)
    const OrtApiBase* api_base = runtime->functions.OrtGetApiBase();
    // A library without this API version gives null, which ends in the error below.
    runtime->api = api_base ? api_base->GetApi(API_VERSION) : nullptr;
    if (!runtime->api)
        return base::errf("ONNX Runtime {} does not offer API version {}",
                          api_base ? api_base->GetVersionString() : "?", API_VERSION);
    // The runtime keeps one environment per process and hands out the existing one again.
    if (OrtStatus* st = runtime->api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "pavonix", &runtime->env))
        return base::err(s(*runtime->api, st));
    return runtime;
}

Runtime::~Runtime() {
    if (api && env) api->ReleaseEnv(env);
}

Session::~Session() {
    if (session) runtime->api->ReleaseSession(session);
}

} // namespace onnx

} // namespace engine::detector
