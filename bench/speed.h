#pragma once
// Speed figures of the simulator against the engines it could be compared with:
// the counted loops of the loops test image on the simulator (idle fast-forward on
// and off), on a bare Unicorn engine of the same library in this process (without
// hooks, and with a block hook that only counts), and on
// QEMU's mps2-an386 (a Cortex-M4 board) when qemu-system-arm is installed; the
// vessik host image's typed lines per wall second with the memory it keeps; and
// quorlin's simulated seconds per wall second. Each figure is the median of three
// runs of at least a quarter of a wall second.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf_image.h"

namespace speed {

inline constexpr std::uint32_t kSelect = 0x20000000, kPasses = 0x20000004;

struct Loop {
    const char* name;
    std::uint32_t select;
    unsigned per_pass;  // instructions
};
inline const Loop kLoops[] = {{"store", 0, 4}, {"load", 1, 4}, {"register", 2, 4}, {"step delay", 3, 7}};

struct LoopFigures {
    const Loop* loop;
    double bare = 0, counted = 0, ff_on = 0, ff_off = 0;  // M instructions per wall second; counted: bare
                                                          // with a counting block hook
    std::optional<double> qemu;
};

inline std::string loops_image() { return std::string(FIRMWARE_DIR) + "/test_loops.elf"; }

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median3(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Doubles the pass count until one run takes a quarter of a second; then the median
// rate of three runs. `run(passes)` returns (instructions, wall seconds).
inline double rate(const std::function<std::pair<double, double>(std::uint32_t)>& run) {
    std::uint32_t passes = 1u << 16;
    for (;;) {
        auto [n, wall] = run(passes);
        if (wall >= 0.25 || passes >= (1u << 30)) break;
        double scale = wall > 0 ? 0.3 / wall : 16;
        passes = static_cast<std::uint32_t>(std::min(double{1u << 30}, passes * std::clamp(scale, 2.0, 16.0)));
    }
    std::vector<double> r;
    for (int k = 0; k < 3; ++k) {
        auto [n, wall] = run(passes);
        r.push_back(n / wall / 1e6);
    }
    return median3(r);
}

// `counting_hook`: with a block hook that only counts blocks, the least any exact
// per-block accounting through Unicorn's block hook can cost (Unicorn counts nothing
// itself without a hook); the simulator's ceiling.
inline void count_block(uc_engine*, std::uint64_t, std::uint32_t, void* n) { ++*static_cast<std::uint64_t*>(n); }

inline double bare_unicorn(const Loop& loop, bool counting_hook = false) {
    auto image = sim::ElfImage::load(loops_image());
    const std::uint32_t done = image.symbol("done")->value & ~1u;
    const std::uint32_t start = image.symbol("reset")->value & ~1u;
    const std::uint32_t sp = image.word_at(0);
    uc_engine* uc = nullptr;
    uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
    uc_mem_map(uc, sim::kFlashBase, sim::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map(uc, sim::kSramBase, sim::kSramSize, UC_PROT_ALL);
    for (const auto& s : image.segments())
        if (!s.data.empty()) uc_mem_write(uc, s.paddr, s.data.data(), s.data.size());
    std::uint64_t blocks = 0;
    uc_hook hook{};
    if (counting_hook) uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&count_block), &blocks, 1, 0);
    double r = rate([&](std::uint32_t passes) {
        uc_mem_write(uc, kSelect, &loop.select, 4);
        uc_mem_write(uc, kPasses, &passes, 4);
        uc_reg_write(uc, UC_ARM_REG_SP, &sp);
        auto t0 = std::chrono::steady_clock::now();
        uc_emu_start(uc, start | 1u, done, 0, 0);
        return std::pair{static_cast<double>(loop.per_pass) * passes, seconds_since(t0)};
    });
    uc_close(uc);
    return r;
}

// `timing_model` off: one cycle per instruction (Machine::set_timing_model), to show
// what the timing model costs.
inline double simulator(const Loop& loop, bool fast_forward, bool timing_model = true) {
    return rate([&](std::uint32_t passes) {
        sim::Board board(loops_image(), sim::BoardOptions{.fast_forward = fast_forward});
        board.machine().set_timing_model(timing_model);
        board.machine().write_memory(kSelect, &loop.select, 4);
        board.machine().write_memory(kPasses, &passes, 4);
        const std::uint32_t done = board.symbol("done") & ~1u;
        auto t0 = std::chrono::steady_clock::now();
        // A budget in cycles: no instruction of the loops costs more than 4.
        if (!board.machine().run_to(done, std::uint64_t{passes} * loop.per_pass * 4 + 1000))
            std::fprintf(stderr, "%s loop: the simulator did not reach done\n", loop.name);
        return std::pair{static_cast<double>(board.machine().instructions()), seconds_since(t0)};
    });
}

inline bool qemu_installed() {
    return std::system("command -v qemu-system-arm >/dev/null 2>&1") == 0;
}

// One QEMU process per run; its start-up is taken out by subtracting a run of a
// thousand passes.
inline std::optional<double> qemu(const Loop& loop) {
    auto once = [&](std::uint32_t passes) -> std::optional<double> {
        std::string cmd = "qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none"
                          " -semihosting-config enable=on,target=native -kernel " + loops_image() +
                          " -device loader,addr=" + std::to_string(kSelect) + ",data=" + std::to_string(loop.select) +
                          ",data-len=4 -device loader,addr=" + std::to_string(kPasses) + ",data=" +
                          std::to_string(passes) + ",data-len=4 </dev/null >/dev/null 2>&1";
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return std::nullopt;
        return seconds_since(t0);
    };
    constexpr std::uint32_t kSmall = 1000;
    bool failed = false;
    double r = rate([&](std::uint32_t passes) {
        passes = std::max(passes, 1u << 24);
        auto big = once(passes), small = once(kSmall);
        if (!big || !small) failed = true;
        double wall = big && small ? std::max(1e-6, *big - *small) : 1.0;
        return std::pair{static_cast<double>(loop.per_pass) * (passes - kSmall), wall};
    });
    if (failed) return std::nullopt;
    return r;
}

inline std::vector<LoopFigures> measure_loops() {
    std::vector<LoopFigures> out;
    const bool have_qemu = qemu_installed();
    for (const auto& loop : kLoops) {
        LoopFigures f{&loop, 0, 0, 0, 0, std::nullopt};
        f.bare = bare_unicorn(loop);
        f.counted = bare_unicorn(loop, true);
        f.ff_on = simulator(loop, true);
        f.ff_off = simulator(loop, false);
        if (have_qemu) f.qemu = qemu(loop);
        out.push_back(f);
    }
    return out;
}

inline void print_loops(const std::vector<LoopFigures>& rows) {
    std::printf("Counted loops, M instructions per wall second (Unicorn %u.%u.%u):\n", UC_API_MAJOR, UC_API_MINOR,
                UC_API_PATCH);
    std::printf("  %-11s %12s %14s %14s %14s %10s %12s %12s\n", "loop", "bare Unicorn", "+ block hook",
                "simulator ff", "simulator", "QEMU", "ff / bare", "sim / QEMU");
    for (const auto& f : rows) {
        char q[32] = "-", ratio[32] = "-";
        if (f.qemu) {
            std::snprintf(q, sizeof q, "%.0f", *f.qemu);
            std::snprintf(ratio, sizeof ratio, "%.2f", std::min(f.ff_on, f.ff_off) / *f.qemu);
        }
        std::printf("  %-11s %12.0f %14.0f %14.0f %14.0f %10s %5.2f / %4.2f %12s\n", f.loop->name, f.bare, f.counted,
                    f.ff_on, f.ff_off, q, f.ff_on / f.bare, f.ff_off / f.bare, ratio);
    }
}

// Resident set size of this process, bytes.
inline std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct HostLines {
    double lines_per_second = 0;
    std::size_t lines = 0;
    double kb_per_line = 0;  // resident memory growth over the run
    double rss_mb = 0;
};

// Typed lines on the vessik host image: "leds +1" and a carriage return at 115200
// baud, each line typed once the host has handled the one before.
inline HostLines host_lines(std::size_t lines, bool timing_model = true) {
    sim::Board board(std::string(FIRMWARE_DIR) + "/vessik_host.elf");
    board.machine().set_timing_model(timing_model);
    auto& nvic = board.machine().nvic();
    constexpr int kUart0 = 16 + 5, kPortJ = 16 + 51;
    board.run_until([&] { return nvic.enabled(kUart0) && nvic.enabled(kPortJ); }, 2'000'000);
    board.run_for(10'000);
    auto typed = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            board.terminal().send("leds +1\r");
            board.run_until([&] { return board.terminal().idle(); }, 1'000'000);
            board.run_for(2'000);
        }
    };
    typed(lines / 10);  // translations and first allocations settle
    const std::size_t rss0 = resident_bytes();
    auto t0 = std::chrono::steady_clock::now();
    typed(lines);
    const double wall = seconds_since(t0);
    const std::size_t rss1 = resident_bytes();
    return {static_cast<double>(lines) / wall, lines,
            (static_cast<double>(rss1) - static_cast<double>(rss0)) / 1024.0 / static_cast<double>(lines),
            static_cast<double>(rss1) / 1e6};
}

inline void print_host_lines(const HostLines& h) {
    std::printf("vessik host image: %.0f typed lines per wall second over %zu lines; memory %+.3f KB per line"
                " (%.1f MB resident)\n",
                h.lines_per_second, h.lines, h.kb_per_line, h.rss_mb);
}

// quorlin with switch 1 held (sequence A over and over, nearly all of it step delays).
inline double quorlin_sim_per_wall(bool fast_forward, double sim_seconds = 8.0) {
    sim::Board board(std::string(FIRMWARE_DIR) + "/quorlin.elf", sim::BoardOptions{.fast_forward = fast_forward});
    board.set_switch(1, true);
    board.run_for(100'000);
    auto t0 = std::chrono::steady_clock::now();
    board.run_for(sim::Board::cycles_from_seconds(sim_seconds));
    return sim_seconds / seconds_since(t0);
}

}  // namespace speed
