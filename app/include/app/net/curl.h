// libcurl, opened by the first transfer rather than linked, so that a program that never
// fetches anything starts without loading it and the libraries it brings (TLS, HTTP/2, SSH,
// Kerberos, LDAP …). Its header gives the types and constants; its functions are called
// through this table.
#pragma once

#include "base/library.h"
#include "base/result.h"

#include <curl/curl.h>

namespace app::net {

#define APP_CURL_FUNCTIONS(F)                                                                      \
    F(curl_global_init)                                                                            \
    F(curl_easy_init)                                                                              \
    F(curl_easy_cleanup)                                                                           \
    F(curl_easy_setopt)                                                                            \
    F(curl_easy_perform)                                                                           \
    F(curl_easy_getinfo)                                                                           \
    F(curl_easy_strerror)                                                                          \
    F(curl_slist_append)                                                                           \
    F(curl_slist_free_all)                                                                         \
    F(curl_share_init)                                                                             \
    F(curl_share_setopt)                                                                           \
    F(curl_share_cleanup)                                                                          \
    F(curl_url)                                                                                    \
    F(curl_url_set)                                                                                \
    F(curl_url_get)                                                                                \
    F(curl_url_cleanup)                                                                            \
    F(curl_free)

struct Curl {
    APP_CURL_FUNCTIONS(BASE_LIBRARY_FUNCTION)
};

// The library with its global state set up, opened by the first call. When it cannot be
// opened, every call gives the same error, which names the library and why.
base::Result<const Curl*> curl_library();

} // namespace app::net
