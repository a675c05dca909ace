#pragma once
// The board's serial terminal on the UART0 line: it sends characters at the line's own
// pace and records what the chip sends.
//
// Sending: send()/send_char() queue characters that go out back to back, starting at
// scheduler.now() or when the previous queued character has finished, whichever is
// later. Each character is handed to Uart::line_receive() at the end of its frame (the
// last stop bit). Times are kept exactly: the end of the k-th frame of a back-to-back run
// is base + ceil(bits_so_far x 16e6 / baud) cycles, computed from the whole run rather
// than frame by frame, so long strings do not drift. At 115200 8N1 one frame is
// 10 x 16e6 / 115200 = 1388.89 cycles: the first character of a run arrives 1389 cycles
// after it starts, the second at 2778, the ninth at 12500 exactly. (Exact for integral
// baud rates.)
//
// Receiving: the terminal installs itself as the UART's transmit and break sinks. Each
// byte is decoded with the terminal's own format against the UART's latched format (see
// decode_frame), so a terminal at the wrong rate records garbled bytes with FE/PE flags,
// as a real one would.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/history.h"
#include "sim/scheduler.h"
#include "sim/uart.h"

namespace sim {

class Terminal {
public:
    struct Sent {
        std::uint8_t byte;
        unsigned errors;  // injected FE/PE/BE at their UARTDR positions
        Cycles start;     // falling edge of the start bit (whole cycle at or before it)
        Cycles end;       // the cycle at which the frame has fully arrived
        bool delivered;   // handed to the UART (it may still have ignored it)
        // The line runs on the terminal's own clock: start and end in simulated time.
        // The cycles above are exact once delivered; before, they assume the system
        // clock keeps its frequency.
        Picos start_time;
        Picos end_time;
    };
    struct Received {
        Cycles cycle;  // end of the last stop bit
        std::uint8_t byte;
        unsigned errors;  // FE/PE/BE as this terminal decoded the frame
    };
    struct BreakEdge {
        Cycles cycle;
        bool active;  // true: the chip started holding the line low
    };

    Terminal(Scheduler& scheduler, Uart& uart, FrameFormat format = {});
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The format used for characters queued from now on and for decoding received ones.
    void set_format(const FrameFormat& format) { format_ = format; }
    const FrameFormat& format() const { return format_; }

    // Queue characters; each returns the cycle at which its last character will have
    // arrived.
    Cycles send(std::string_view bytes);
    Cycles send_char(std::uint8_t byte, unsigned inject_errors = 0);
    // Holds the line low for two frame times; the UART sees one 0 character with BE and
    // FE at the end of the first.
    Cycles send_break();

    // No character queued or in flight.
    bool idle() const { return pending_ == 0; }
    // When the last queued character arrived or will arrive (0 if nothing was sent).
    Cycles last_delivery() const { return last_end_; }
    // The records of the characters sent: every one still queued or in flight and
    // the last kSentHistory delivered ones, oldest first. sent()[k] is character
    // sent_first() + k of the run; sent_total() and delivered_total() count them all.
    static constexpr std::size_t kSentHistory = 65536;
    const std::deque<Sent>& sent() const { return sent_; }
    std::uint64_t sent_first() const { return sent_first_; }
    std::uint64_t sent_total() const { return sent_first_ + sent_.size(); }
    std::uint64_t delivered_total() const { return delivered_; }

    // What the chip sent: the latest kReceivedHistory bytes (received().total() counts
    // them all; a reader keeps a cursor, see History) and the edges of its breaks.
    static constexpr std::size_t kReceivedHistory = 65536;
    const History<Received>& received() const { return received_; }
    std::string received_text() const;  // of the kept bytes
    const History<BreakEdge>& breaks() const { return breaks_; }
    void clear_received() { received_.clear(); }
    // Keeps every sent and received byte and break edge (History::kUnbounded), or the
    // latest `limit` of each.
    void set_history_limit(std::size_t limit) {
        sent_limit_ = limit;
        received_.set_limit(limit);
        breaks_.set_limit(limit);
    }
    // Called for every received byte, after it is recorded.
    void set_receive_observer(std::function<void(const Received&)> f) { observer_ = std::move(f); }

private:
    Cycles queue_frame(std::uint8_t byte, unsigned errors, unsigned frames_on_line);
    Picos run_time(std::uint64_t bits) const;
    Cycles whole_cycle_at(Picos t) const;
    void on_chip_byte(Cycles cycle, std::uint8_t byte);

    Scheduler& sched_;
    Uart& uart_;
    FrameFormat format_;

    // The current back-to-back run: it began at time run_base_ and has used run_bits_
    // bit times of the rate run_baud_.
    Picos run_base_ = 0;
    std::uint64_t run_bits_ = 0;
    double run_baud_ = 0;
    Cycles last_end_ = 0;

    std::size_t pending_ = 0;
    std::deque<Scheduler::Id> events_;  // of the frames not yet delivered
    std::deque<Sent> sent_;
    std::uint64_t sent_first_ = 0, delivered_ = 0;
    std::size_t sent_limit_ = kSentHistory;  // delivered records kept (0: all)
    History<Received> received_{kReceivedHistory};
    History<BreakEdge> breaks_{kReceivedHistory};
    std::function<void(const Received&)> observer_;
};

}  // namespace sim
