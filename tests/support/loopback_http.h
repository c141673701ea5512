// A tiny HTTP/1.1 server on a loopback address for tests of outbound requests: each path
// answers with a fixed raw response, and every connection is counted.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test_loopback {

class Server {
  public:
    // Listens on `address` (127.0.0.1, 127.0.0.2, ...) at a port the system picks.
    explicit Server(const char* address = "127.0.0.1") : address_(address) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener_, 16);
        socklen_t len = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The raw response (status line, headers, body) for a path.
    void answer(const std::string& path, std::string response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    // A 200 response with that body.
    void body(const std::string& path, const std::string& bytes) {
        answer(path, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                         std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
    }
    void redirect(const std::string& path, const std::string& location) {
        answer(path, "HTTP/1.1 302 Found\r\nLocation: " + location +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    std::string url(const std::string& path) const {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }

  private:
    void serve() {
        for (;;) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            ++connections_;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string path;
            if (auto sp = request.find(' '); sp != std::string::npos)
                path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n";
            {
                std::lock_guard lock(mutex_);
                if (auto r = routes_.find(path); r != routes_.end()) response = r->second;
            }
            std::size_t sent = 0;
            while (sent < response.size()) {
                ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> routes_;
    std::thread thread_;
};

} // namespace test_loopback
