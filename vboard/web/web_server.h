#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serve/tcp_port.h"
#include "serve/terminal_port.h"

namespace vboard {

// The page's server: HTTP for the page's files and one WebSocket per browser, on one thread,
// run only from poll() (the board's loop calls it between slices, so the handlers and the
// board never run at the same time). Every request must carry the token of url(); a request
// naming another host or a WebSocket from another origin is refused (web_access.h). A
// browser's message longer than kMaxMessage, messages faster than kMaxRate a second, or a
// message the handler rejects close that browser's connection, with a line in the log.
class WebServer {
  public:
    using ClientId = std::uint64_t;
    static constexpr std::size_t kMaxMessage = 4096;
    static constexpr unsigned kMaxRate = 200;

    struct Handlers {
        std::function<void(ClientId, const std::string& peer)> joined;
        // Throws std::invalid_argument for a message it cannot take: the connection closes.
        std::function<void(ClientId, std::string_view text)> message;
        std::function<void(ClientId)> left;
    };

    // Listens on `endpoint` (port 0: a free one); throws std::runtime_error with one line,
    // "cannot listen on 127.0.0.1:80 for the page: Permission denied".
    WebServer(const TcpEndpoint& endpoint, Handlers handlers, PortNotice log);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // http://ADDRESS:PORT/?token=TOKEN, the address as bound ("[::1]" for IPv6).
    const std::string& url() const;

    // A text message to one browser, or to every one; sent in order, as fast as it takes them.
    void send(ClientId client, std::string text);
    void broadcast(const std::string& text);
    // The most bytes waiting to be sent to one browser.
    std::size_t backlog() const;
    // Closes a browser's connection, with a line in the log saying why.
    void close(ClientId client, const std::string& why);

    // Runs what the sockets have ready, waiting up to `timeout` for something to do.
    void poll(std::chrono::nanoseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vboard
