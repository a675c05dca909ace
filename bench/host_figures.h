#pragma once
// Measurements of the vessik handlers on the host images, shared by the benchmarks.
//
// Method: the host image is run until it idles; then one input is given (a
// character from the terminal at 115200 8N1, or a press of switch 1). The run
// stops at the first pause after the core has entered the handler
// (Machine::current_exception() is its exception number; the clock already
// includes the 12 entry cycles) and again when the core is back in Thread
// mode (the clock includes the 10 return cycles). Handler cycles = return -
// (entry - 12): stacking, every instruction of the handler and unstacking, on
// the simulator's Cortex-M4 timing, in cycles of the host's system clock (the
// host images raise it to 120 MHz at start-up; frame() is a character in them). Latency = entry start - end of the character's
// stop bit (or the switch closing). Characters of a line are sent one at a
// time, each after the previous one was handled.
//
// Budgets, with the UART FIFOs off (one holding register): after a line ended
// by a CR the register is free, so the line end has to be over before the
// character after next arrives, two character times later, less the next
// character's own entry. After a full line (i = 15) the character that ended
// it stays in the register until the host's idle loop drops it, so the line
// end has one character time; a character that arrives earlier is lost.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/nvic.h"

namespace hostfig {

inline constexpr int kUart0Exception = sim::exc::kFirstIrq + 5;
inline constexpr int kPortJException = sim::exc::kFirstIrq + 51;
inline constexpr sim::Cycles kEntry = 12;
inline constexpr sim::Picos kBudget = sim::kPicosPerSecond / 8;  // 125 ms
inline constexpr sim::Picos kUs = sim::kPicosPerSecond / 1'000'000;
// One 8N1 character at 115200 baud: in simulated time, and in cycles of the board's clock now.
inline constexpr double kFrameSeconds = 10.0 / 115200.0;
inline double frame(sim::Board& b) { return kFrameSeconds * b.scheduler().hz(); }
inline double mhz(sim::Board& b) { return b.scheduler().hz() / 1e6; }
inline constexpr std::uint8_t kPaint = 0xA5;

struct Image {
    const char* label;
    const char* file;
};
inline const Image kImages[] = {{"picolibc", "vessik_host.elf"}, {"newlib-nano", "vessik_host_newlib.elf"}};

inline std::string path(const char* file) { return std::string(FIRMWARE_DIR) + "/" + file; }

struct Entry {
    sim::Cycles latency = 0;  // input to the start of exception entry
    sim::Cycles handler = 0;  // entry start to the end of exception return
};

// Runs until the host has enabled both interrupts and sleeps in its idle loop.
inline void boot(sim::Board& b) {
    auto& nvic = b.machine().nvic();
    b.run_until_time([&] { return nvic.enabled(kUart0Exception) && nvic.enabled(kPortJException); }, kBudget);
    b.run_for_time(625 * kUs);
}

// Gives one input (it returns the cycle the input takes effect) and times the handler it raises.
inline Entry measure(sim::Board& b, int exception, const std::function<sim::Cycles()>& input) {
    const sim::Cycles at = input();
    auto& m = b.machine();
    if (b.run_until_time([&] { return m.current_exception() == exception; }, kBudget) != sim::StopReason::Condition) {
        std::fprintf(stderr, "the handler was not entered\n");
        return {};
    }
    const sim::Cycles entered = b.now() - kEntry;
    if (b.run_until_time([&] { return m.current_exception() == 0; }, kBudget) != sim::StopReason::Condition) {
        std::fprintf(stderr, "the handler did not return\n");
        return {};
    }
    const Entry e{entered - at, b.now() - entered};
    b.run_for_time(125 * kUs);  // the idle loop drops a character a full line left behind
    return e;
}

inline Entry character(sim::Board& b, char c) {
    return measure(b, kUart0Exception, [&] { return b.terminal().send(std::string(1, c)); });
}

// Types `line`, then times the entry of `last` (a CR, or the character after a full line).
inline Entry lineEnd(sim::Board& b, const std::string& line, char last = '\r') {
    for (char c : line) character(b, c);
    return character(b, last);
}

inline Entry report(sim::Board& b) {
    b.queue_adc_codes({0, 0, 0, 0});  // the longest report, 14 characters
    const Entry e = measure(b, kPortJException, [&] {
        b.set_switch(1, true);
        return b.now();
    });
    b.set_switch(1, false);
    b.run_for_time(1250 * kUs);
    return e;
}

// `budget` and the figures in cycles of a clock of `hz`.
inline void row(const char* what, const Entry& e, double budget, double hz) {
    char margin[16] = "-";
    if (budget > 0) std::snprintf(margin, sizeof margin, "%.0f", budget - static_cast<double>(e.handler));
    std::printf("  %-46s %6llu %8.2f %6.1f%% %6s %4llu\n", what, static_cast<unsigned long long>(e.handler),
                e.handler / (hz / 1e6), 100.0 * e.handler / (kFrameSeconds * hz), margin,
                static_cast<unsigned long long>(e.latency));
}

inline std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Console text of `typed`, sent back to back to a freshly booted host, with
// an optional press of switch 1 just before.
inline std::string console(const char* file, const std::string& typed, bool press) {
    sim::Board b(path(file));
    boot(b);
    if (press) {
        b.queue_adc_codes({0, 0, 0, 0});
        b.set_switch(1, true);
        b.run_for_time(6 * kUs);
    }
    b.terminal().send(typed);
    b.run_for_time(sim::Board::time_from_seconds(static_cast<double>(typed.size() + 20) * kFrameSeconds));
    return escaped(b.console());
}

// Paints the stack below the idle loop's SP, so the deepest use shows afterwards.
inline void paintStack(sim::Board& b) {
    const std::uint32_t bottom = b.symbol("__stack");
    const std::uint32_t sp = b.machine().registers().sp;
    b.write_bytes(bottom, std::vector<std::uint8_t>(sp - 16 - bottom, kPaint));
}
inline std::uint32_t stackUsed(sim::Board& b) {
    const std::uint32_t bottom = b.symbol("__stack"), end = b.symbol("__STACK_END");
    const auto bytes = b.read_bytes(bottom, end - bottom);
    std::size_t k = 0;
    while (k < bytes.size() && bytes[k] == kPaint) ++k;
    return static_cast<std::uint32_t>(bytes.size() - k);
}

struct Sizes {
    std::uint64_t text = 0, data = 0, bss = 0;
};

// Berkeley-style totals, as arm-none-eabi-size counts them: allocated sections
// that are read-only are text, writable ones with contents data, those without
// contents (NOBITS, the stack included) bss.
inline Sizes sizes(const sim::ElfImage& image) {
    Sizes s;
    for (const auto& sec : image.sections()) {
        if (!(sec.flags & SHF_ALLOC)) continue;
        if (sec.type == SHT_NOBITS) s.bss += sec.size;
        else if (sec.flags & SHF_WRITE) s.data += sec.size;
        else s.text += sec.size;
    }
    return s;
}

}  // namespace hostfig
