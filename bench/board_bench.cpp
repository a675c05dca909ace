// The board's figures in one table: image sizes and stack high-water marks, the vessik
// handlers' cycles per entry on both C libraries (host_figures.h), the highest baud
// rate at which lines typed back to back lose nothing, the simulator's speed beside a
// bare Unicorn engine and QEMU (speed.h) with the timing model's cost, and dranmere's
// simulated seconds per wall second with idle fast-forward on and off.
//
// Each figure is one Row; a section is a list of rows, so new figures are new rows.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "host_figures.h"
#include "speed.h"

namespace {

struct Row {
    std::string item, value, note;
};
struct Section {
    std::string title;
    std::vector<Row> rows;
};

std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
std::string cycles(sim::Cycles c) { return std::to_string(c); }

// Paints the stack below the current SP (less a margin for the frame in use), so the
// deepest use shows afterwards as the first byte that is not the paint.
void paint(sim::Board& b) { hostfig::paintStack(b); }
std::uint32_t high_water(sim::Board& b) { return hostfig::stackUsed(b); }

Section sizes_and_stacks() {
    Section s{"Images: bytes of text / data / bss (bss includes the stack) and stack: size, deepest use by painting", {}};
    struct Workload {
        const char* file;
        const char* what;
        void (*run)(sim::Board&);
    };
    const Workload images[] = {
        {"quorlin.elf", "sequences A, B, C",
         [](sim::Board& b) {
             b.set_switch(1, true);
             b.run_for(sim::Board::cycles_from_seconds(1.2));
             b.set_switch(1, false);
             b.set_switch(2, true);
             b.run_for(sim::Board::cycles_from_seconds(1.2));
             b.set_switch(1, true);
             b.run_for(sim::Board::cycles_from_seconds(1.2));
         }},
        {"dranmere.elf", "two counting cycles",
         [](sim::Board& b) { b.run_for(sim::Board::cycles_from_seconds(32)); }},
        {"vessik_host.elf", "every kind of line end, two reports", nullptr},
        {"vessik_host_newlib.elf", "every kind of line end, two reports", nullptr},
    };
    for (const auto& w : images) {
        sim::Board b(hostfig::path(w.file));
        const std::uint32_t stack = b.symbol("__STACK_SIZE");
        if (w.run) {
            b.machine().run_to(b.symbol("main"), 2'000'000);
            paint(b);
            w.run(b);
        } else {
            hostfig::boot(b);
            paint(b);
            for (const char* line : {"", "leds +1", "leds ~1~2~3~4x", "hello world 14"}) hostfig::lineEnd(b, line);
            hostfig::lineEnd(b, "leds ~1~2~3~4xy");
            hostfig::lineEnd(b, "abcdefghijklmno", 'p');
            hostfig::report(b);
            hostfig::report(b);
        }
        const hostfig::Sizes z = hostfig::sizes(sim::ElfImage::load(hostfig::path(w.file)));
        char v[96];
        std::snprintf(v, sizeof v, "%llu / %llu / %llu, stack %u, used %u", static_cast<unsigned long long>(z.text),
                      static_cast<unsigned long long>(z.data), static_cast<unsigned long long>(z.bss), stack,
                      high_water(b));
        s.rows.push_back({w.file, v, w.what});
    }
    return s;
}

// The report handler's time in its two waits, from the access trace: from the ADC
// trigger to the last ADCSSFSTAT0 read, and per byte from the first to the last UARTFR
// read of its TXFF poll.
struct ReportSplit {
    sim::Cycles total = 0, conversion = 0, transmit = 0;
};
ReportSplit report_split(const char* file) {
    constexpr std::uint32_t kPssi = 0x40038028, kFstat0 = 0x4003804C, kUartFr = 0x4000C018, kUartDr = 0x4000C000;
    sim::Board b(hostfig::path(file), sim::BoardOptions{.trace = true});
    hostfig::boot(b);
    b.clear_trace();
    ReportSplit r;
    r.total = hostfig::report(b).handler;
    sim::Cycles trigger = 0, last_fstat = 0, first_fr = 0, last_fr = 0;
    bool polling = false;
    for (const auto& a : b.trace()) {
        if (a.write && a.address == kPssi) trigger = a.cycle;
        if (!a.write && a.address == kFstat0) last_fstat = a.cycle;
        if (!a.write && a.address == kUartFr) {
            if (!polling) first_fr = a.cycle, polling = true;
            last_fr = a.cycle;
        }
        if (a.write && a.address == kUartDr && polling) {
            r.transmit += last_fr - first_fr;
            polling = false;
        }
    }
    r.conversion = last_fstat > trigger ? last_fstat - trigger : 0;
    return r;
}

// Cycles of the host image's own system clock (120 MHz once it has set up the PLL):
// the clock each figure is in is printed, with the fraction of a character.
struct LineEnd {
    sim::Cycles cycles = 0;
    double hz = 0;
};

Section handlers(LineEnd& worst_line_end) {
    Section s{"vessik handler cycles per entry, exception entry to the end of its return (115200 8N1: a character is "
              "86.8 us)",
              {}};
    worst_line_end = {};
    for (const auto& img : hostfig::kImages) {
        sim::Board b(hostfig::path(img.file));
        hostfig::boot(b);
        const double hz = b.scheduler().hz(), frame = hostfig::frame(b);
        const std::string clock = fmt("%.0f MHz", hz / 1e6);
        auto add = [&](const std::string& what, sim::Cycles c, bool line_end) {
            s.rows.push_back({std::string(img.label) + ": " + what, cycles(c) + " of " + clock,
                              fmt("%.1f%% of a character", 100.0 * static_cast<double>(c) / frame) +
                                  fmt(" (%.0f cycles)", frame)});
            if (line_end && img.file == hostfig::kImages[0].file && c > worst_line_end.cycles) worst_line_end = {c, hz};
        };
        add("stored character", hostfig::character(b, 'l').handler, false);
        add("line end, first line after reset", hostfig::character(b, '\r').handler, true);
        add("line end, empty line", hostfig::lineEnd(b, "").handler, true);
        add("line end \"leds +1\"", hostfig::lineEnd(b, "leds +1").handler, true);
        add("line end \"leds ~1~2~3~4x\" (14, four LED changes)", hostfig::lineEnd(b, "leds ~1~2~3~4x").handler, true);
        add("full line \"leds ~1~2~3~4xy\" ended by a CR", hostfig::lineEnd(b, "leds ~1~2~3~4xy").handler, true);
        add("full line ended by a 16th character", hostfig::lineEnd(b, "abcdefghijklmno", 'p').handler, true);
        const ReportSplit r = report_split(img.file);
        char v[96];
        std::snprintf(v, sizeof v, "%llu of %s", static_cast<unsigned long long>(r.total), clock.c_str());
        char n[128];
        std::snprintf(n, sizeof n, "conversion wait %llu, transmit waits %llu, the rest %llu",
                      static_cast<unsigned long long>(r.conversion), static_cast<unsigned long long>(r.transmit),
                      static_cast<unsigned long long>(r.total - r.conversion - r.transmit));
        s.rows.push_back({std::string(img.label) + ": temperature report (15 bytes)", v, n});
    }
    return s;
}

// Lines typed back to back: a full line leaves the character that ended it in UART0
// (FIFOs off), so every line end must be over within one character time (10 bit times
// at 8N1) of the next character: baud <= 10 x the host's clock / the longest line end.
Section baud(const LineEnd& worst) {
    Section s{"Highest baud rate at which lines typed back to back lose nothing (picolibc)", {}};
    const double limit = 10.0 * worst.hz / static_cast<double>(worst.cycles);
    const std::array<unsigned, 8> standard = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    unsigned best = 0;
    for (unsigned r : standard)
        if (r <= limit) best = r;
    s.rows.push_back({"rule: 10 bits x " + fmt("%.0f MHz", worst.hz / 1e6) + " / the longest line end (" +
                          cycles(worst.cycles) + " cycles)",
                      fmt("%.0f baud", limit), "highest standard rate: " + std::to_string(best)});
    return s;
}

Section speed_rows() {
    Section s{"Simulator speed, M instructions per wall second (Unicorn " + std::to_string(UC_API_MAJOR) + "." +
                  std::to_string(UC_API_MINOR) + "." + std::to_string(UC_API_PATCH) + "), fast-forward off",
              {}};
    const bool have_qemu = speed::qemu_installed();
    // The model's cost: runs with it and without it taken in turns, three pairs, the
    // median of each (a busy machine moves single runs by several percent).
    auto paired = [](const std::function<double(bool)>& rate) {
        std::vector<double> on, off;
        for (int k = 0; k < 3; ++k) on.push_back(rate(true)), off.push_back(rate(false));
        return std::pair{speed::median3(on), speed::median3(off)};
    };
    auto cost = [](double model, double flat) {
        return "one cycle per instruction " + fmt("%.0f", flat) + " (the timing model costs " +
               fmt("%.1f%%", 100.0 * (1.0 - model / flat)) + ")";
    };
    for (const auto& loop : speed::kLoops) {
        const double bare = speed::bare_unicorn(loop);
        const double counted = speed::bare_unicorn(loop, true);
        const auto [model, flat] = paired([&](bool on) { return speed::simulator(loop, false, on); });
        const double ff = speed::simulator(loop, true);
        std::string note = "bare Unicorn " + fmt("%.0f", bare) + " (" + fmt("%.0f%%", 100.0 * model / bare) +
                           "), with a counting block hook " + fmt("%.0f", counted) + " (" +
                           fmt("%.0f%%", 100.0 * counted / bare) + "); fast-forward on " + fmt("%.0f", ff) + " (" +
                           fmt("%.0f%%", 100.0 * ff / bare) + " of bare); " + cost(model, flat);
        if (have_qemu)
            if (auto q = speed::qemu(loop))
                note += "; QEMU " + fmt("%.0f", *q) + " (" + fmt("%.0f%%", 100.0 * model / *q) + ")";
        s.rows.push_back({std::string(loop.name) + " loop", fmt("%.0f", model), note});
    }
    const auto [on, off] = paired([](bool model) { return speed::host_lines(3000, model).lines_per_second; });
    s.rows.push_back({"vessik host, typed lines per wall second", fmt("%.0f", on), cost(on, off)});
    const speed::HostLines longer = speed::host_lines(100'000);
    s.rows.push_back({"vessik host, memory growth over 100,000 typed lines", fmt("%.3f KB per line", longer.kb_per_line),
                      fmt("%.1f MB resident at the end; ", longer.rss_mb) + fmt("%.0f lines per wall second", longer.lines_per_second)});
    return s;
}

Section quorlin() {
    Section s{"quorlin, switch 1 held (step delays), 8 simulated seconds: simulated seconds per wall second", {}};
    for (bool ff : {true, false})
        s.rows.push_back({ff ? "idle fast-forward on" : "idle fast-forward off",
                          fmt("%.2f", speed::quorlin_sim_per_wall(ff)), ""});
    return s;
}

Section dranmere() {
    Section s{"dranmere, 30 simulated seconds: simulated seconds per wall second", {}};
    for (bool ff : {true, false}) {
        sim::Board board(hostfig::path("dranmere.elf"), sim::BoardOptions{.fast_forward = ff});
        const auto t0 = std::chrono::steady_clock::now();
        board.run_for(sim::Board::cycles_from_seconds(30.0));
        const double wall = speed::seconds_since(t0);
        s.rows.push_back({ff ? "idle fast-forward on" : "idle fast-forward off", fmt("%.1f", 30.0 / wall),
                          fmt("%.1f%% of cycles skipped",
                              100.0 * static_cast<double>(board.machine().idle_skipped_cycles()) /
                                  static_cast<double>(board.now()))});
    }
    return s;
}

void print(const std::vector<Section>& sections) {
    std::size_t w = 0;
    for (const auto& sec : sections)
        for (const auto& r : sec.rows) w = std::max(w, r.item.size());
    for (const auto& sec : sections) {
        std::printf("%s\n", sec.title.c_str());
        for (const auto& r : sec.rows)
            std::printf("  %-*s  %-38s %s\n", static_cast<int>(w), r.item.c_str(), r.value.c_str(), r.note.c_str());
    }
}

}  // namespace

int main() {
    std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::printf("tm4c board benchmark, %s (cycles on the Cortex-M4 timing model, of the clock each row names)\n", date);
    LineEnd worst;
    std::vector<Section> sections;
    sections.push_back(sizes_and_stacks());
    sections.push_back(handlers(worst));
    sections.push_back(baud(worst));
    sections.push_back(speed_rows());
    sections.push_back(quorlin());
    sections.push_back(dranmere());
    print(sections);
    return 0;
}
