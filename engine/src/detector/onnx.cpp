#include "onnx.h"

#include <dlfcn.h>

namespace engine::detector {

std::string s(const OrtApi& api, OrtStatus* status) {
    std::string text = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return text;
}

namespace onnx {

base::Result<Library> Library::open(const std::filesystem::path& path) {
    // Local symbols: the runtime's own dependencies must not resolve against ours, nor ours
    // against its.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return base::err(dlerror());
    return Library(handle);
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

void* Library::symbol(const char* name) const {
    return dlsym(handle_, name);
}

base::Result<std::shared_ptr<Runtime>> Runtime::open(const std::filesystem::path& path) {
    auto runtime = std::make_shared<Runtime>(TRY(Library::open(path)));
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(runtime->library.symbol("OrtGetApiBase"));
    if (!get_base) return base::errf("{} does not export OrtGetApiBase", path.string());
    const OrtApiBase* api_base = get_base();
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
