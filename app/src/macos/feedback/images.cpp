/*
 * Fetches a picture from the web or from a local file, within a byte limit, and passes the bytes
 * to picture::thumbnail. For the web, Agent::get follows redirects itself: each hop is parsed,
 * resolved and put to the AddressPolicy before the client runs, and the socket callback checks
 * each new connection again. The curl callbacks report back to that loop through a Transfer.
 * Downloads can reuse connections through a share handle guarded by mutexes. Local files are
 * checked both before and after opening, then read with the limit applied again.
 */
#include "app/macos/feedback/images.h"

#include "app/macos/feedback/picture.h"
#include "app/net/curl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies one default policy object, built on first use.
template <>
app::macos::feedback::images::AddressPolicy&
base::Installed<app::macos::feedback::images::AddressPolicy>::fallback() {
    static app::macos::feedback::images::AddressPolicy policy;
    return policy;
}

namespace app::macos::feedback::images {

namespace {

// Copies the raw bytes in network order, 4 for IPv4 and 16 for IPv6. Any other family gives no
// address, which callers skip or refuse.
std::optional<Address> from_sockaddr(const sockaddr* sa) {
    Address a;
    if (sa->sa_family == AF_INET) {
        a.family = AF_INET;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return a;
    }
    if (sa->sa_family == AF_INET6) {
        a.family = AF_INET6;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

bool allowed(const Address& address) {
    return base::Installed<AddressPolicy>::get().allows(address);
}

// The address is inside base/prefix (IPv4, prefix in bits).
bool in4(const Address& a, std::uint32_t base, int prefix) {
    std::uint32_t v = (std::uint32_t{a.bytes[0]} << 24) | (std::uint32_t{a.bytes[1]} << 16) |
                      (std::uint32_t{a.bytes[2]} << 8) | a.bytes[3];
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    // The base must have no bits set beyond the prefix, or nothing would match.
    return (v & mask) == base;
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
           std::uint32_t(d);
}

std::string lower(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, whatever the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An open file descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    // A copy would close the same descriptor a second time.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// ---------------------------------------------------------------------------------------
// One download

struct Transfer {
    std::string body;
    bool too_large = false;
    // The final response's headers are complete: what fails now fails while reading the body.
    bool headers_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Checked before appending, so the body never grows past the limit even when the server
    // announced no length. The flag lets get tell this stop from a failed read.
    if (t->body.size() + n > MAX_BYTES) {
        t->too_large = true;
        return 0; // ends the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The client passes one header line per call. A new status line, as after an interim 100
    // response, starts another header block, so the flag is cleared until the next blank line.
    if (line.starts_with("HTTP/")) t->headers_done = false;
    if (line == "\r\n" || line == "\n") t->headers_done = true;
    return size * count;
}

// Every connection the client opens, to whatever host a redirect named, is checked here.
curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* address) {
    auto a = from_sockaddr(&address->addr);
    // An unknown family or a refused address makes the client give up this connection attempt.
    if (!a || !allowed(*a)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<UrlParts> url_parts(const app::net::Curl& lib, const std::string& url) {
    // The client's own parser is used, so the host checked here is the host the client will
    // contact.
    std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> u(lib.curl_url(), lib.curl_url_cleanup);
    if (!u || lib.curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (lib.curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string out(text);
        // The text belongs to the library and must go back through its own free function, hence
        // the copy.
        lib.curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    // An address without a port gets its scheme's default, such as 443 for https.
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return UrlParts{lower(*scheme), lower(*host), *port};
}

} // namespace

// ---------------------------------------------------------------------------------------
// Addresses

std::optional<Address> Address::parse(std::string_view text) {
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    std::string s(text);
    Address a;
    // Only the full dotted form with four parts counts as IPv4, so 127.1 is not parsed as an
    // address.
    if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

std::string Address::text() const {
    // Large enough for the longest IPv6 text with its NUL. The zeros make a failed conversion
    // yield an empty string.
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// IPv4 is open except for the listed blocks, while IPv6 is closed except for 2000::/3 less the
// blocks below. A family that is neither is not public.
bool is_public(const Address& a) {
    if (a.family == AF_INET) {
        struct Range {
            std::uint32_t base;
            int prefix;
        };
        static constexpr Range closed[] = {
            {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},
            {v4(127, 0, 0, 0), 8},    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},
            {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},   {v4(192, 88, 99, 0), 24},
            {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24},
            {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 3},
        };
        return std::none_of(std::begin(closed), std::end(closed),
                            [&](const Range& r) { return in4(a, r.base, r.prefix); });
    }
    if (a.family != AF_INET6) return false;
    const auto& b = a.bytes;
    if ((b[0] & 0xe0) != 0x20) return false;                       // 2000::/3
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return false; // 2001::/23
    // 2001:db8::/32 is set aside for documentation.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;
    // 2002::/16 is 6to4, whose addresses carry an IPv4 address inside them.
    if (b[0] == 0x20 && b[1] == 0x02) return false;
    // Closes the whole of 3fff::/16.
    if (b[0] == 0x3f && b[1] == 0xff) return false;
    return true;
}

base::Result<std::vector<Address>> resolve_public(std::string_view host_port) {
    // The last colon is the separator, because IPv6 hosts contain colons too: [::1]:443 splits
    // into [::1] and 443, and the brackets are then removed for getaddrinfo.
    std::size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos) return base::err("no port");
    std::string host(host_port.substr(0, colon));
    std::string port(host_port.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type each address could be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
        return base::err(::gai_strerror(e));
    std::vector<Address> addresses;
    for (addrinfo* i = found; i; i = i->ai_next)
        if (auto a = from_sockaddr(i->ai_addr);
            a && std::find(addresses.begin(), addresses.end(), *a) == addresses.end())
            addresses.push_back(*a);
    ::freeaddrinfo(found);
    // One refused address fails the whole host, since the client may connect to any of them. The
    // empty list is tested apart because all_of is true for it.
    if (addresses.empty() || !std::all_of(addresses.begin(), addresses.end(), allowed))
        return base::err(NOT_PUBLIC);
    return addresses;
}

// ---------------------------------------------------------------------------------------
// The client

struct Agent::Shared {
    // None when the library could not be opened: every download then fails.
    const app::net::Curl* lib = nullptr;
    // May stay null, in which case downloads still work but share no connections.
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // user is the start of the locks array, set through CURLSHOPT_USERDATA.
    static_cast<std::mutex*>(user)[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<std::mutex*>(user)[data].unlock();
}

} // namespace

Agent::Agent() : shared_(std::make_unique<Shared>()) {
    auto loaded = app::net::curl_library();
    if (!loaded) return;
    shared_->lib = *loaded;
    const app::net::Curl& lib = **loaded;
    shared_->share = lib.curl_share_init();
    if (!shared_->share) return;
    // The lock functions must be in place before the share is used, as several threads may
    // download through one Agent.
    lib.curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, lock_share);
    lib.curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    lib.curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_->locks);
    // Only connections are shared. Name lookups are not, so addresses pinned for one download do
    // not carry over to another.
    lib.curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

Agent::~Agent() {
    // No get may still be running, because its handle would be using the share.
    if (shared_->share) shared_->lib->curl_share_cleanup(shared_->share);
}

base::Result<std::string> Agent::get(std::string_view url) const {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole chain of redirects, so each hop gets only the time that is
    // left.
    const Clock::time_point deadline = Clock::now() + TIMEOUT;
    if (!shared_->lib) return base::err(DOWNLOAD_FAILED);
    // The client reads the address only up to a NUL, which would name another picture.
    if (url.find('\0') != std::string_view::npos) return base::err(DOWNLOAD_FAILED);
    const app::net::Curl& lib = *shared_->lib;
    std::string current(url);
    for (int redirects = 0;; ++redirects) {
        // Each hop is resolved here first: every address of its host must be allowed, and the
        // client then connects only to those addresses.
        auto parts = url_parts(lib, current);
        // Tested on every hop, so a redirect cannot lead to another scheme such as file.
        if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
            return base::err(DOWNLOAD_FAILED);
        auto addresses = resolve_public(parts->host + ":" + parts->port);
        if (!addresses) return base::err(DOWNLOAD_FAILED);

        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A timeout of 0 would mean no limit to the client, so a remainder that rounds down to 0
        // must stop here.
        if (left.count() <= 0) return base::err(DOWNLOAD_FAILED);

        std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> easy(lib.curl_easy_init(),
                                                                   lib.curl_easy_cleanup);
        if (!easy) return base::err(DOWNLOAD_FAILED);
        CURL* c = easy.get();
        // Fresh for each hop, so the body of a redirect never ends up in front of the picture.
        Transfer transfer;
        std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)> pinned(
            nullptr, lib.curl_slist_free_all);
        std::string bare_host = parts->host;
        if (bare_host.size() >= 2 && bare_host.front() == '[')
            bare_host = bare_host.substr(1, bare_host.size() - 2);
        // A literal address needs no lookup and so no pin. For a name, the client would otherwise
        // resolve it again and might get addresses that were not checked.
        if (!Address::parse(bare_host)) {
            std::string entry = parts->host + ":" + parts->port + ":";
            for (std::size_t i = 0; i < addresses->size(); ++i) {
                const Address& a = (*addresses)[i];
                if (i) entry += ',';
                entry += a.family == AF_INET6 ? "[" + a.text() + "]" : a.text();
            }
            pinned.reset(lib.curl_slist_append(nullptr, entry.c_str()));
            lib.curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get());
        }
        if (shared_->share) lib.curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
        lib.curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        lib.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects come back to this loop, so that the next host is checked before anything
        // connects to it.
        lib.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy also ignores the proxy variables of the environment.
        lib.curl_easy_setopt(c, CURLOPT_PROXY, "");
        // Keeps the client from using signals for timeouts, which is unsuitable in a program with
        // threads.
        lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Statuses of 400 and above become an error instead of a body.
        lib.curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        lib.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Stops early when the announced length is too big; on_body covers lengths that were not
        // announced.
        lib.curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BYTES));
        lib.curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        lib.curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        lib.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        lib.curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

        CURLcode done = lib.curl_easy_perform(c);
        // Must come before the general check: the stop made by on_body arrives as a write error
        // and would be reported as a failed read.
        if (transfer.too_large || done == CURLE_FILESIZE_EXCEEDED) return base::err(TOO_LARGE);
        if (done == CURLE_HTTP_RETURNED_ERROR) return base::err(DOWNLOAD_FAILED);
        if (done != CURLE_OK)
            return base::err(transfer.headers_done ? READ_FAILED : DOWNLOAD_FAILED);

        long status = 0;
        lib.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // The client gives the absolute target even for a relative Location. The text belongs to
        // the handle, so it is copied into current before the handle goes.
        lib.curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location) {
            // The count starts at 0, so a limit of 3 would allow three redirects, or four
            // requests, and fail on the next redirect.
            if (redirects == MAX_REDIRECTS) return base::err(DOWNLOAD_FAILED);
            current = location;
            continue;
        }
        return std::move(transfer.body);
    }
}

const Agent& agent() {
    // One agent for the process, built on first use, lets separate downloads reuse connections.
    static const Agent shared;
    return shared;
}

// ---------------------------------------------------------------------------------------
// Sources

base::Result<std::string> read_bounded(int fd) {
    // Takes ownership of the descriptor and closes it on every return, so the caller must not.
    Fd file(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::err(READ_FAILED);
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size seen at opening may have changed since, so the limit is applied again while
        // reading. At most one buffer is held beyond it.
        if (bytes.size() > MAX_BYTES) return base::err(TOO_LARGE);
    }
}

bool is_web(std::string_view source) {
    std::string head = lower(source.substr(0, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

base::Result<std::string> web_picture(std::string_view url, const picture::Permit* permit) {
    std::string body = TRY(agent().get(url));
    return picture::thumbnail({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                              permit);
}

base::Result<std::string> file_picture(std::string_view source, const picture::Permit* permit) {
    // The system would read the path only up to a NUL, which names another file.
    if (source.find('\0') != std::string_view::npos) return base::err(OPEN_FAILED);
    std::string path(source);
    // With HOME set to /Users/me, ~/a.png becomes /Users/me/a.png. A form such as ~name/a.png is
    // left as it is.
    if (source.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return base::err(NO_HOME);
        path = std::string(home) + "/" + std::string(source.substr(2));
    }
    // Only a regular file is opened at all: opening a FIFO would wait for a writer, and a
    // device may never end. The file is checked again once open, in case it was swapped.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0) return base::err(OPEN_FAILED);
    auto regular = [](const struct stat& s) {
        return S_ISREG(s.st_mode) && static_cast<std::uint64_t>(s.st_size) <= MAX_BYTES;
    };
    if (!regular(info)) return base::err(NOT_A_FILE);
    // Should a FIFO take the file's place after the first check, O_NONBLOCK lets the open return
    // at once and fstat then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::err(OPEN_FAILED);
    if (::fstat(fd, &info) != 0 || !regular(info)) {
        ::close(fd);
        return base::err(NOT_A_FILE);
    }
    // The descriptor now belongs to read_bounded, so an early return here leaks nothing.
    std::string bytes = TRY(read_bounded(fd));
    return picture::thumbnail({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                              permit);
}

} // namespace app::macos::feedback::images
