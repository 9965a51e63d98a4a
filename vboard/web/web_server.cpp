#include "web/web_server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "web/page_assets.h"
#include "web/web_access.h"

namespace vboard {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The WebSocket's path under the page's root.
constexpr std::string_view kSocketPath = "events";
// A request's header at most; the page's requests have no body.
constexpr std::uint32_t kMaxHeader = 8192;
// A browser that sends nothing in a minute is not waiting for a page.
constexpr auto kRequestTimeout = std::chrono::seconds(60);

std::string peer_of(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint e = socket.remote_endpoint(ec);
    if (ec)
        return "?";
    return e.address().is_v6() ? fmt::format("[{}]:{}", e.address().to_string(), e.port())
                               : fmt::format("{}:{}", e.address().to_string(), e.port());
}

}  // namespace

struct WebServer::Impl {
    class Socket;
    class Request;

    Impl(const TcpEndpoint& endpoint, Handlers h, PortNotice l)
        : handlers(std::move(h)), log(std::move(l)), token(make_token()) {
        beast::error_code ec;
        const asio::ip::address address = asio::ip::make_address(endpoint.address, ec);
        const std::string where = endpoint.address.find(':') != std::string::npos
                                      ? fmt::format("[{}]:{}", endpoint.address, endpoint.port)
                                      : fmt::format("{}:{}", endpoint.address, endpoint.port);
        const auto fail = [&](const beast::error_code& e) {
            return std::runtime_error(
                fmt::format("cannot listen on {} for the page: {}", where, e.message()));
        };
        if (ec)
            throw fail(ec);
        const tcp::endpoint at(address, endpoint.port);
        acceptor.open(at.protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(at, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw fail(ec);
        port = acceptor.local_endpoint().port();
        const std::string shown =
            address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
        url = fmt::format("http://{}:{}/?token={}", shown, port, token);
        accept();
    }

    void accept();
    void closed(ClientId id, const std::string& peer, const std::string& why);

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    Handlers handlers;
    PortNotice log;
    std::string token;
    unsigned port = 0;
    std::string url;
    ClientId next_id = 1;
    std::map<ClientId, std::weak_ptr<Socket>> sockets;
};

// One browser's WebSocket: its messages in, the server's out, in order.
class WebServer::Impl::Socket : public std::enable_shared_from_this<Socket> {
  public:
    Socket(Impl& server, tcp::socket socket, ClientId id)
        : server_(server), peer_(peer_of(socket)), ws_(std::move(socket)), id_(id) {}

    void start(http::request<http::empty_body> request) {
        ws_.read_message_max(kMaxMessage);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->server_.sockets[self->id_] = self;
            self->open_ = true;
            self->server_.handlers.joined(self->id_, self->peer_);
            self->read();
            self->write();
        });
    }

    void close(const std::string& why) { end(why); }

    void send(std::shared_ptr<const std::string> text) {
        queued_ += text->size();
        out_.push_back(std::move(text));
        if (open_ && out_.size() == 1)
            write();
    }
    std::size_t queued() const { return queued_; }

  private:
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            if (ec == websocket::error::message_too_big)
                return end(fmt::format("a message longer than {} bytes", kMaxMessage));
            return end("");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start_ >= std::chrono::seconds(1)) {
            window_start_ = now;
            in_window_ = 0;
        }
        if (++in_window_ > kMaxRate)
            return end(fmt::format("more than {} messages a second", kMaxRate));
        if (!ws_.got_text())
            return end("a binary message");
        const std::string text = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        try {
            server_.handlers.message(id_, text);
        } catch (const std::invalid_argument& e) {
            return end(e.what());
        }
        read();
    }

    void write() {
        if (out_.empty() || writing_)
            return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(*out_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec)
                                return self->end("");
                            self->queued_ -= self->out_.front()->size();
                            self->out_.pop_front();
                            self->write();
                        });
    }

    // The connection ends; `why` non-empty when the server ends it.
    void end(const std::string& why) {
        if (!open_)
            return;
        open_ = false;
        if (!why.empty()) {
            beast::error_code ignored;
            ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
            ws_.next_layer().close(ignored);
        }
        server_.closed(id_, peer_, why);
    }

    Impl& server_;
    std::string peer_;
    websocket::stream<tcp::socket> ws_;
    ClientId id_;
    bool open_ = false;
    bool writing_ = false;
    beast::flat_buffer in_;
    std::deque<std::shared_ptr<const std::string>> out_;
    std::size_t queued_ = 0;
    std::chrono::steady_clock::time_point window_start_{};
    unsigned in_window_ = 0;
};

// One HTTP connection: the page's files, or the upgrade to its WebSocket.
class WebServer::Impl::Request : public std::enable_shared_from_this<Request> {
  public:
    Request(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

    void read() {
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        parser_->body_limit(0);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec)
                                 self->answer(self->parser_->release());
                         });
    }

  private:
    void answer(http::request<http::empty_body> request) {
        const std::string_view host(request[http::field::host]);
        const std::optional<RequestTarget> target = parse_target(request.target());
        if (!host_allowed(host, server_.port))
            return reply(request, http::status::forbidden,
                         "This server answers to its address only.\n");
        if (!target || !token_matches(target->token, server_.token))
            return reply(request, http::status::forbidden,
                         "The page's address, with its token, is printed by vboard.\n");
        if (target->path == kSocketPath) {
            if (!websocket::is_upgrade(request))
                return reply(request, http::status::bad_request, "A WebSocket only.\n");
            if (!origin_allowed(request[http::field::origin], host, server_.port)) {
                server_.log(fmt::format("web: WebSocket from origin '{}' refused",
                                        std::string_view(request[http::field::origin])));
                return reply(request, http::status::forbidden, "Not from this origin.\n");
            }
            stream_.expires_never();
            const ClientId id = server_.next_id++;
            std::make_shared<Socket>(server_, stream_.release_socket(), id)
                ->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get)
            return reply(request, http::status::method_not_allowed, "GET only.\n");
        const std::optional<PageAsset> asset = find_page_asset(target->path);
        if (!asset)
            return reply(request, http::status::not_found, "Not here.\n");
        auto response = std::make_shared<http::response<http::string_body>>(http::status::ok,
                                                                            request.version());
        response->body() = asset->bytes;
        // The page's own requests carry the token it was opened with.
        for (std::size_t at = 0; (at = response->body().find(kTokenMark, at)) != std::string::npos;)
            response->body().replace(at, kTokenMark.size(), server_.token);
        response->set(http::field::content_type, asset->content_type);
        headers(*response);
        response->keep_alive(request.keep_alive());
        response->prepare_payload();
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              if (!ec && response->keep_alive())
                                  self->read();
                          });
    }

    template <class Response>
    static void headers(Response& response) {
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set(
            "Content-Security-Policy",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    }

    void reply(const http::request<http::empty_body>& request, http::status status,
               std::string_view text) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        headers(*response);
        response->body() = text;
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

void WebServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<Request>(*this, std::move(socket))->read();
        if (ec != asio::error::operation_aborted)
            accept();
    });
}

void WebServer::Impl::closed(ClientId id, const std::string& peer, const std::string& why) {
    sockets.erase(id);
    if (!why.empty())
        log(fmt::format("web: closed the connection of {}: {}", peer, why));
    handlers.left(id);
}

WebServer::WebServer(const TcpEndpoint& endpoint, Handlers handlers, PortNotice log)
    : impl_(std::make_unique<Impl>(endpoint, std::move(handlers), std::move(log))) {}

WebServer::~WebServer() = default;

const std::string& WebServer::url() const {
    return impl_->url;
}

void WebServer::send(ClientId client, std::string text) {
    const auto found = impl_->sockets.find(client);
    if (found == impl_->sockets.end())
        return;
    if (const auto socket = found->second.lock())
        socket->send(std::make_shared<const std::string>(std::move(text)));
}

void WebServer::broadcast(const std::string& text) {
    const auto shared = std::make_shared<const std::string>(text);
    for (const auto& [id, weak] : impl_->sockets) {
        if (const auto socket = weak.lock())
            socket->send(shared);
    }
}

std::size_t WebServer::backlog() const {
    std::size_t most = 0;
    for (const auto& [id, weak] : impl_->sockets) {
        if (const auto socket = weak.lock())
            most = std::max(most, socket->queued());
    }
    return most;
}

void WebServer::close(ClientId client, const std::string& why) {
    const auto found = impl_->sockets.find(client);
    if (found == impl_->sockets.end())
        return;
    if (const auto socket = found->second.lock())
        socket->close(why);
}

void WebServer::poll(std::chrono::nanoseconds timeout) {
    impl_->io.restart();
    if (impl_->io.run_one_for(timeout) > 0)
        impl_->io.poll();
}

}  // namespace vboard
