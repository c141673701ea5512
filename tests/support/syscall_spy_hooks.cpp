// Definitions that take the place of the C library's rename, link and fsync in the test
// binary and hand over to the real ones. This file includes no header that declares those
// functions, so the C library's own declarations cannot clash with ours.
#include <dlfcn.h>

namespace spy::detail {
// False: the call fails, with errno set.
bool before_path_call(const char* what, const char* from, const char* to);
void before_fsync(int fd);
} // namespace spy::detail

namespace {

// Each caller keeps its own pointer: a cache here would be shared by every function of the
// same type.
template <class F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to) {
    if (!spy::detail::before_path_call("rename", from, to)) return -1;
    static auto f = real<int (*)(const char*, const char*)>("rename");
    return f(from, to);
}

extern "C" int link(const char* from, const char* to) {
    if (!spy::detail::before_path_call("link", from, to)) return -1;
    static auto f = real<int (*)(const char*, const char*)>("link");
    return f(from, to);
}

extern "C" int fsync(int fd) {
    spy::detail::before_fsync(fd);
    static auto f = real<int (*)(int)>("fsync");
    return f(fd);
}
