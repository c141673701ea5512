/*
 * Opens the HTTP client library on the first call and keeps the outcome, so later calls get the
 * same function table or the same error.
 */
#include "app/net/curl.h"

namespace app::net {

base::Result<const Curl*> curl_library() {
    static const base::Result<Curl> opened = []() -> base::Result<Curl> {
        auto library = TRY(base::Library::open("the HTTP client library", PAVONIX_CURL_LIBRARY));
        Curl table;
        APP_CURL_FUNCTIONS(BASE_LIBRARY_BIND)
        table.curl_global_init(CURL_GLOBAL_DEFAULT);
        return table;
    }();
    if (!opened) return base::err(opened.error());
    return &*opened;
}

} // namespace app::net
