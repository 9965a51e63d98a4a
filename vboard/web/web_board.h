#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/board.h"
#include "board/board_events.h"
#include "serve/realtime_pacer.h"
#include "serve/session_loop.h"
#include "web/waveform_history.h"
#include "web/web_server.h"

namespace vboard {

// The board as its page shows it (docs/web.md): the page's server, the board's events sent
// to every browser as they happen (in batches, a few tens a second), and the page's commands
// carried out between slices: what the browser at the keyboard (the first one there) types,
// the host's rate, the pace, pause and run, reset; any browser may ask for a stretch of the
// logic view and for the registers. It steers the run (SessionControl): paced at `factor` at
// first, and held still while a browser has more than kWindow batches it has not acknowledged
// (its "ack": written to its terminal) or more than kMaxBacklog bytes not yet sent to it, so
// that no byte the terminal received is dropped; a browser that stays that far behind for
// kLagging is closed (a hidden page acknowledges what it receives at once). A batch carries the
// bytes the terminal received as "rx" events, and those beyond the first kRxEvents as one
// "rx_bytes" line (docs/web.md): at full speed a byte costs two characters instead of an event's
// eighty.
class WebBoard final : public SessionControl, public EventSink {
  public:
    static constexpr std::size_t kMaxBacklog = std::size_t{1} << 18;
    static constexpr std::uint64_t kWindow = 8;
    static constexpr std::chrono::seconds kLagging{10};
    static constexpr std::size_t kMaxTyped = 256;                    // bytes in one "type" command
    static constexpr std::size_t kMaxFrames = std::size_t{1} << 20;  // kept of each line
    static constexpr std::size_t kRxEvents = 64;  // "rx" events in one batch; then "rx_bytes"

    // What the page types, its host rates and resets go to the board through `input` when
    // given (the debugger's history logs them), else at once. Throws std::runtime_error when
    // the server cannot listen.
    WebBoard(Board& board, const TcpEndpoint& endpoint, std::string firmware, double factor,
             BoardInput input, PortNotice log);
    ~WebBoard();
    WebBoard(const WebBoard&) = delete;
    WebBoard& operator=(const WebBoard&) = delete;

    const std::string& url() const { return server_.url(); }

    RealtimePacer* pacer() override { return paced_ ? &pacer_ : nullptr; }
    bool holding() const override;
    Picos free_slice() const override { return free_slice_; }
    void wait(std::chrono::nanoseconds timeout) override;

    void on_event(const BoardEvent& event) override;

  private:
    using Clock = std::chrono::steady_clock;
    using ClientId = WebServer::ClientId;
    // A frame on one of the lines, as the host sent or decoded it.
    struct Frame {
        Picos start;
        Picos end;
        std::uint8_t byte;
        bool framing_error;
    };

    void give(std::string what, std::function<void(Board&)> apply);
    void joined(ClientId client, const std::string& peer);
    void left(ClientId client);
    void message(ClientId client, std::string_view text);
    void send_roles();
    void set_run(RunState state);
    std::string view(const nlohmann::json& id, Picos from, Picos to, unsigned columns) const;
    void flush();
    static void keep(std::vector<Frame>& frames, Frame frame);

    Board& board_;
    std::string firmware_;
    BoardInput input_;
    RealtimePacer pacer_;
    bool paced_ = true;
    bool paused_ = false;
    Picos free_slice_;
    Clock::time_point last_wait_{};
    const Clock::time_point started_ = Clock::now();
    WaveformHistory history_;
    std::vector<Frame> to_board_;    // UART2_RX: the bytes the host sent
    std::vector<Frame> from_board_;  // UART2_TX: the bytes the host received
    std::optional<std::uint16_t> detected_count_;
    std::string detected_;  // the last detection's event line
    std::string batch_;     // event lines not yet sent
    // The bytes received beyond kRxEvents in one batch, in hex, sent as one line at its end;
    // the time of the last one, and how many of them had framing errors.
    std::size_t rx_events_ = 0;
    std::string rx_bytes_;
    Picos rx_bytes_at_ = 0;
    std::size_t rx_bytes_framing_errors_ = 0;
    Clock::time_point next_flush_{};
    // A browser: where it is, the batches sent to it and those it has acknowledged, and since
    // when it has been more than kWindow behind.
    struct Client {
        ClientId id;
        std::string peer;
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0;
        std::optional<Clock::time_point> behind_since;
    };
    bool behind(const Client& c) const;
    // In the order they came: the first one types.
    std::vector<Client> clients_;
    WebServer server_;
};

}  // namespace vboard
