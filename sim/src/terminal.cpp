#include "sim/terminal.h"

#include <cmath>

namespace sim {

Terminal::Terminal(Scheduler& scheduler, Uart& uart, FrameFormat format)
    : sched_(scheduler), uart_(uart), format_(format) {
    uart_.set_tx_sink([this](Cycles c, std::uint8_t b) { on_chip_byte(c, b); });
    uart_.set_break_sink([this](Cycles c, bool active) { breaks_.push_back({c, active}); });
}

Terminal::~Terminal() {
    for (auto id : events_) sched_.cancel(id);
    uart_.set_tx_sink(nullptr);
    uart_.set_break_sink(nullptr);
}

Picos Terminal::run_time(std::uint64_t bits) const {
    return run_base_ +
           static_cast<Picos>(std::ceil(static_cast<double>(bits) * static_cast<double>(kPicosPerSecond) / run_baud_));
}

// The host's serial port has its own baud clock: frames are laid out and delivered in
// simulated time, so they keep their rate when the chip changes its system clock.
Cycles Terminal::queue_frame(std::uint8_t byte, unsigned errors, unsigned frames_on_line) {
    const Picos now = sched_.time_at(sched_.now());
    constexpr double kPs = static_cast<double>(kPicosPerSecond);
    // The line is busy while now lies before the exact end of the current run.
    const bool busy = run_baud_ > 0 && static_cast<double>(now - run_base_) * run_baud_ <
                                           static_cast<double>(run_bits_) * kPs;
    if (!busy) {
        run_base_ = now;
        run_bits_ = 0;
        run_baud_ = format_.baud;
    } else if (run_baud_ != format_.baud) {
        // A new rate starts its own run when the line is free.
        run_base_ = run_time(run_bits_);
        run_bits_ = 0;
        run_baud_ = format_.baud;
    }
    const unsigned bits = format_.frame_bits();
    const Picos start = run_base_ + static_cast<Picos>(std::floor(static_cast<double>(run_bits_) * kPs / run_baud_));
    run_bits_ += bits;
    const Picos end = run_time(run_bits_);
    run_bits_ += static_cast<std::uint64_t>(bits) * (frames_on_line - 1);

    while (sent_limit_ != 0 && sent_.size() >= sent_limit_ && sent_.front().delivered) {
        sent_.pop_front();
        ++sent_first_;
    }
    const std::uint64_t index = sent_total();
    sent_.push_back({byte, errors, whole_cycle_at(start), sched_.cycle_at(end), false, start, end});
    ++pending_;
    const FrameFormat fmt = format_;
    events_.push_back(sched_.at_time(end, [this, index, byte, errors, fmt] {
        Sent& s = sent_[static_cast<std::size_t>(index - sent_first_)];  // undelivered ones are kept
        s.delivered = true;
        s.start = whole_cycle_at(s.start_time);  // the clock's history is known up to now
        s.end = sched_.now();
        if (index + 1 == sent_total()) last_end_ = s.end;
        ++delivered_;
        --pending_;
        events_.pop_front();  // frames arrive in the order they were queued
        uart_.line_receive(byte, errors, fmt);
    }));
    last_end_ = sent_.back().end;
    return last_end_;
}

// The cycle in progress at time t.
Cycles Terminal::whole_cycle_at(Picos t) const {
    const Cycles c = sched_.cycle_at(t);
    return c > 0 && sched_.time_at(c) > t ? c - 1 : c;
}

Cycles Terminal::send(std::string_view bytes) {
    Cycles end = last_end_;
    for (char c : bytes) end = queue_frame(static_cast<std::uint8_t>(c), 0, 1);
    return end;
}

Cycles Terminal::send_char(std::uint8_t byte, unsigned inject_errors) {
    return queue_frame(byte, inject_errors & (kUartFE | kUartPE | kUartBE), 1);
}

Cycles Terminal::send_break() { return queue_frame(0, kUartBE | kUartFE, 2); }

void Terminal::on_chip_byte(Cycles cycle, std::uint8_t byte) {
    Received r{cycle, byte, 0};
    if (auto chip = uart_.line_format()) {
        DecodedChar d = decode_frame(byte, *chip, format_);
        r.byte = d.data;
        r.errors = d.errors;
    }
    received_.push_back(r);
    if (observer_) observer_(received_.back());
}

std::string Terminal::received_text() const {
    std::string s;
    s.reserve(received_.size());
    for (const auto& r : received_) s.push_back(static_cast<char>(r.byte));
    return s;
}

}  // namespace sim
