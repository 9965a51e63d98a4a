// The `vboard._vboard` extension module: the board library's ScriptedBoard for Python. The
// package's own Python code (vboard/__init__.py) gives it its API; what is here is the part
// that must be C++: the runs, with the GIL released, and the reads of the board's state.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <signal.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "board/board_history.h"
#include "board/event_json.h"
#include "cli/duration.h"
#include "cli/quoted.h"
#include "cli/run_options.h"
#include "core/program_image.h"
#include "profile/profile_formats.h"
#include "scripted_board.h"

namespace py = pybind11;

namespace vboard {
namespace {

// Ctrl-C while a board runs in Python's main thread: SIGINT ends the run at its next event (the
// GIL is released, so Python's own handler cannot run), and is then handed to Python's handler,
// which raises KeyboardInterrupt. Where Python ignores SIGINT, nothing changes.
class InterruptibleRun {
  public:
    InterruptibleRun(Machine& machine, bool main_thread) : machine_(machine) {
        if (!main_thread || ::sigaction(SIGINT, nullptr, &python_) != 0 ||
            python_.sa_handler == SIG_IGN)
            return;
        struct sigaction noted {};
        noted.sa_handler = [](int) { interrupted_ = 1; };
        sigemptyset(&noted.sa_mask);
        interrupted_ = 0;
        active_ = ::sigaction(SIGINT, &noted, nullptr) == 0;
        if (active_)
            machine_.set_stop_flag(&interrupted_);
    }
    InterruptibleRun(const InterruptibleRun&) = delete;
    InterruptibleRun& operator=(const InterruptibleRun&) = delete;
    ~InterruptibleRun() {
        if (!active_)
            return;
        machine_.set_stop_flag(nullptr);
        ::sigaction(SIGINT, &python_, nullptr);
    }
    bool interrupted() const { return active_ && interrupted_ != 0; }

  private:
    static inline volatile std::sig_atomic_t interrupted_ = 0;
    Machine& machine_;
    struct sigaction python_ {};
    bool active_ = false;
};

struct Snapshot {
    MachineSnapshot machine;
    const void* board;
    Picos at;
};

// A ScriptedBoard for one Python object: closed once (then every use is refused), used by one
// thread at a time, and run by one run at a time (a watch's action may read the board it runs
// on, not run it). With a history (a budget, not 0), every input from outside goes into it
// (give), and the board can go back to any moment it holds.
class Core {
  public:
    Core(const std::string& firmware, double baud, double error_percent, const std::string& vcd,
         bool keep_events, bool keep_access_log, std::size_t history_budget)
        : board_(std::make_unique<ScriptedBoard>(firmware, HostLineRate{baud, error_percent}, vcd,
                                                 keep_events, keep_access_log)) {
        if (history_budget != 0)
            history_ = std::make_unique<BoardHistory>(board_->board(), history_budget);
    }

    ScriptedBoard& use() const {
        if (!board_)
            throw std::invalid_argument("the board is closed");
        const std::thread::id runner = runner_.load();
        if (runner != std::thread::id() && runner != std::this_thread::get_id())
            throw std::runtime_error("the board is running in another thread");
        return *board_;
    }
    Board& board() const { return use().board(); }
    Machine& machine() const { return use().machine(); }

    void close() {
        if (!board_)
            return;
        use();
        if (runner_.load() != std::thread::id())
            throw std::runtime_error("the board cannot be closed while it runs");
        history_.reset();
        std::unique_ptr<ScriptedBoard> board = std::move(board_);
        board->finish();
    }
    bool closed() const { return !board_; }

    py::tuple run(Picos until, std::vector<std::uint32_t> stop_at, bool to_next_byte) {
        ScriptedBoard& b = use();
        if (runner_.load() != std::thread::id())
            throw std::runtime_error("the board is already running (a watch cannot run it)");
        const bool main_thread = py::module_::import("threading")
                                     .attr("main_thread")()
                                     .is(py::module_::import("threading").attr("current_thread")());
        RunResult r;
        bool interrupted = false;
        {
            runner_ = std::this_thread::get_id();
            struct Done {
                std::atomic<std::thread::id>& runner;
                ~Done() { runner = std::thread::id(); }
            } done{runner_};
            InterruptibleRun interruptible(b.machine(), main_thread);
            py::gil_scoped_release release;
            r = run_through_history(until, stop_at, to_next_byte);
            interrupted = interruptible.interrupted();
        }
        if (interrupted) {
            PyErr_SetInterrupt();
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
        return py::make_tuple(std::string(to_string(r.reason)), r.message, r.pc, r.at);
    }

    // The action is called, and dropped with the board, with the GIL held.
    void watch(std::uint32_t address, py::function action) {
        use().watches().add(address, [action = std::move(action)] {
            py::gil_scoped_acquire gil;
            action();
        });
    }

    // An input from outside: applied now, and with a history logged there to be given again.
    void give(std::string what, std::function<void(Board&)> apply) {
        Board& b = board();
        if (history_)
            history_->input(std::move(what), std::move(apply));
        else
            apply(b);
    }

    // Flash is not in the board's snapshots: the history cannot go back over a change of it.
    void write(std::uint32_t address, std::string bytes) {
        const auto apply = [address, bytes](Board& b) {
            b.machine().write_bytes(
                address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        };
        if (history_ && Memory::in_flash(address, 1)) {
            apply(board());
            history_->restart();
            return;
        }
        give(fmt::format("python: {} bytes at 0x{:08x}", bytes.size(), address), apply);
    }

    BoardHistory& history() const {
        use();
        if (!history_)
            throw std::invalid_argument("the board keeps no history: make it with history=True");
        return *history_;
    }
    // The history, to move the board to another moment: not from a watch's action.
    BoardHistory& travel() {
        BoardHistory& h = history();
        if (runner_.load() != std::thread::id())
            throw std::runtime_error("the board cannot go to another moment while it runs");
        return h;
    }

    py::tuple save() const {
        Snapshot* s = new Snapshot{machine().save(), board_.get(), machine().now()};
        return py::make_tuple(py::capsule(s, [](void* p) { delete static_cast<Snapshot*>(p); }),
                              s->at);
    }

    const RunRecording& recording() const {
        const RunRecording* r = use().recording();
        if (!r)
            throw std::logic_error("the board records no execution");
        return *r;
    }

    void restore(const py::capsule& capsule) {
        const Snapshot* s = capsule.get_pointer<Snapshot>();
        if (s->board != board_.get())
            throw std::invalid_argument("a snapshot restores only the board it was taken from");
        machine().restore(s->machine);
        // The snapshot may lie off the history held (taken before an input in the past made a
        // new one): the history begins anew there.
        if (history_)
            history_->restart();
    }

  private:
    // With a history, a run goes by slices, the history told of each (it takes its snapshots
    // between them); in the past, a slice also stops at each logged input's moment, to have it
    // given, and at the present.
    RunResult run_through_history(Picos until, const std::vector<std::uint32_t>& stop_at,
                                  bool to_next_byte) {
        constexpr Picos kSlice = 10 * kPicosPerMilli;
        ScriptedBoard& b = *board_;
        if (!history_)
            return b.run(until, stop_at, to_next_byte);
        history_->begin();
        for (;;) {
            const Picos stop =
                std::min({until, history_->next_stop(), deadline_after(b.machine().now(), kSlice)});
            const RunResult r = b.run(stop, stop_at, to_next_byte);
            history_->arrived();
            if (b.machine().now() >= until || r.reason != StopReason::TimeReached)
                return r;
        }
    }

    std::unique_ptr<ScriptedBoard> board_;
    std::unique_ptr<BoardHistory> history_;  // before board_ goes
    std::atomic<std::thread::id> runner_{};
};

py::bytes bytes_of(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

template <class Write>
py::bytes written(Write write) {
    std::ostringstream out;
    write(out);
    return py::bytes(std::move(out).str());
}

}  // namespace
}  // namespace vboard

PYBIND11_MODULE(_vboard, m) {
    using namespace vboard;
    m.doc() = "The board library of vboard for Python (the vboard package gives it its API).";

    static py::exception<ImageError> image_error(m, "ImageError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const ImageError& e) {
            image_error(e.what());
        } catch (const std::out_of_range& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    m.def(
        "parse_duration",
        [](const std::string& text, const std::string& what) {
            const std::optional<Picos> d = parse_duration(text);
            if (!d)
                throw std::invalid_argument(bad_duration(text, what));
            return *d;
        },
        py::arg("text"), py::arg("what"));
    m.def("format_duration", &format_duration);
    m.attr("DEFAULT_HISTORY_BUDGET") = BoardHistory::kDefaultBudget;
    m.def("parse_history_budget", [](const std::string& text) {
        const std::optional<std::size_t> budget = parse_history_budget(text);
        if (!budget)
            throw std::invalid_argument(
                "bad size " + quote_value(text) +
                " for history (bytes, or a number with K, M or G; at least 1M)");
        return *budget;
    });

    py::class_<Core>(m, "Core")
        .def(py::init<const std::string&, double, double, const std::string&, bool, bool,
                      std::size_t>())
        .def("close", &Core::close)
        .def_property_readonly("closed", &Core::closed)
        .def("now", [](const Core& c) { return c.machine().now(); })
        .def("cycles", [](const Core& c) { return c.machine().clock().cycles(); })
        .def("run", &Core::run)
        .def(
            "reset",
            [](Core& c) { c.give("python: reset", [](Board& b) { b.reset(ResetCause::Python); }); })
        .def("events",
             [](const Core& c, Picos since) {
                 if (!c.use().keeps_events())
                     throw std::invalid_argument(
                         "the board keeps no events: make it with events=True");
                 py::list out;
                 for (const BoardEvent& e : c.use().events()) {
                     if (e.t >= since)
                         out.append(py::bytes(to_json_line(e)));
                 }
                 return out;
             })
        // The host terminal.
        .def("host_rate",
             [](const Core& c) {
                 const HostLineRate r = c.board().host().rate();
                 return std::make_tuple(r.baud, r.error_percent);
             })
        .def("set_host_rate",
             [](Core& c, double baud, double error_percent) {
                 c.give(fmt::format("python: host rate {} baud, {}%", baud, error_percent),
                        [baud, error_percent](Board& b) {
                            b.host().set_rate({baud, error_percent});
                        });
             })
        .def("send",
             [](Core& c, const py::bytes& data, Picos gap) {
                 std::string bytes = data;
                 c.give(fmt::format("python: send {} bytes", bytes.size()),
                        [bytes = std::move(bytes), gap](Board& b) {
                            b.host().send(std::string_view(bytes), gap);
                        });
             })
        .def("wait",
             [](Core& c, Picos duration) {
                 c.give(fmt::format("python: wait {}", format_duration(duration)),
                        [duration](Board& b) { b.host().wait(duration); });
             })
        .def("host_receiver",
             [](const Core& c) { return std::string(to_string(c.board().host().receiver())); })
        .def("set_host_receiver",
             [](Core& c, const std::string& name) {
                 const std::optional<HostReceiver> receiver = host_receiver_named(name);
                 if (!receiver)
                     throw std::invalid_argument("bad receiver " + quote_value(name) +
                                                 " for receiver (x16 or ideal)");
                 c.give("python: receiver " + name,
                        [r = *receiver](Board& b) { b.host().set_receiver(r); });
             })
        .def("host_busy", [](const Core& c) { return c.board().host().busy(); })
        .def("received_count", [](const Core& c) { return c.board().host().received().size(); })
        .def("received",
             [](const Core& c, std::size_t from) {
                 const auto& all = c.board().host().received();
                 py::list out;
                 for (std::size_t k = from; k < all.size(); ++k)
                     out.append(py::make_tuple(all[k].value, all[k].start, all[k].received,
                                               all[k].framing_error, all[k].noise));
                 return out;
             })
        .def("received_bytes",
             [](const Core& c, std::size_t from) {
                 const auto& all = c.board().host().received();
                 std::vector<std::uint8_t> out;
                 for (std::size_t k = from; k < all.size(); ++k)
                     out.push_back(all[k].value);
                 return bytes_of(out);
             })
        .def("hold",
             [](Core& c, Picos at, Picos width) {
                 c.give(fmt::format("python: line held low at {} for {}", format_duration(at),
                                    format_duration(width)),
                        [at, width](Board& b) {
                            b.line_faults().hold({{at, width}});
                        });
             })
        // The image and the core.
        .def("symbol",
             [](const Core& c, const std::string& name) {
                 const ImageSymbol s = c.machine().symbol_named(name);
                 return std::make_tuple(s.address, s.size, s.kind == ImageSymbol::Kind::Function);
             })
        .def("read",
             [](const Core& c, std::uint32_t address, std::uint64_t size) {
                 c.machine().check_memory(address, size);  // before any room is made
                 std::vector<std::uint8_t> out(size);
                 c.machine().read_bytes(address, out);
                 return bytes_of(out);
             })
        .def("write",
             [](Core& c, std::uint32_t address, const py::bytes& data) { c.write(address, data); })
        .def("reg", [](const Core& c, unsigned n) { return c.machine().reg(n); })
        .def("set_reg",
             [](Core& c, unsigned n, std::uint32_t value) {
                 c.give(fmt::format("python: r{} = 0x{:08x}", n, value),
                        [n, value](Board& b) { b.machine().set_reg(n, value); });
             })
        .def("peek", [](const Core& c, std::uint32_t address,
                        unsigned size) { return c.machine().peek(address, size); })
        .def("register_named",
             [](const Core& c, const std::string& block, const std::string& name) {
                 const RegisterPlace p = c.machine().register_named(block, name);
                 return std::make_tuple(p.address, p.width);
             })
        .def("register_name",
             [](const Core& c, std::uint32_t address, unsigned size) {
                 return c.machine().register_name(address, size);
             })
        .def("watch", &Core::watch)
        // Pins.
        .def("pin_named",
             [](const Core& c, const std::string& name) { return c.use().pins().pin_named(name); })
        .def("record_pin", [](Core& c, unsigned pin) { c.use().pins().record(pin); })
        .def("pin_level", [](const Core& c, unsigned pin) { return c.board().pins().level(pin); })
        .def("pin_edges",
             [](const Core& c, unsigned pin) {
                 py::list out;
                 for (const LineEdge& e : c.use().pins().edges(pin))
                     out.append(py::make_tuple(e.at, e.level));
                 return out;
             })
        // Snapshots, the access log, diagnostics.
        .def("save", &Core::save)
        .def("restore", &Core::restore)
        // The history.
        .def("goto", [](Core& c, Picos t) { return c.travel().go_to(t); })
        .def("goto_instruction",
             [](Core& c, std::uint64_t n) { return c.travel().go_to_instruction(n); })
        .def("history_extent",
             [](const Core& c) {
                 const HistoryExtent e = c.history().extent();
                 return py::make_tuple(e.from, e.from_instructions, e.present, e.snapshots,
                                       e.inputs, e.bytes, e.budget);
             })
        .def("access_log",
             [](const Core& c, std::uint32_t address, std::uint32_t width) {
                 if (!c.use().keeps_access_log())
                     throw std::invalid_argument(
                         "the board keeps no access log: make it with access_log=True");
                 py::list out;
                 for (const AccessRecord& r : c.machine().access_log().records()) {
                     if (r.address < address + width && r.address + r.size > address)
                         out.append(py::make_tuple(r.at, r.cycle, r.pc, r.address, r.size, r.write,
                                                   r.value, r.count, r.watch));
                 }
                 return out;
             })
        // Coverage and the cycle profile.
        .def("record_execution", [](Core& c) { c.use().record_execution(); })
        .def("coverage",
             [](const Core& c, const std::string& test_name) {
                 return written(
                     [&](std::ostream& out) { c.recording().write_coverage(out, test_name); });
             })
        .def("profile",
             [](const Core& c, const std::string& path, const std::string& name) {
                 return written([&](std::ostream& out) {
                     c.recording().write_profile(out, profile_format_of(path), name);
                 });
             })
        .def("diagnostics", [](const Core& c) {
            py::list out;
            for (const Diagnostic& d : c.machine().diagnostics().all())
                out.append(py::make_tuple(d.at, std::string(to_string(d.level)), d.text));
            return out;
        });
}
