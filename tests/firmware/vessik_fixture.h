#pragma once
// The vessik host images on the simulated board, booted until they idle, with
// the handler module's globals, the LEDs, the terminal and the register trace
// at hand. Shared by the vessik_*_test.cpp files.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "sim/nvic.h"
#include "sim/uart.h"

namespace vessik {

inline constexpr int kUart0Exception = sim::exc::kFirstIrq + 5;
inline constexpr int kPortJException = sim::exc::kFirstIrq + 51;

// Device registers the handlers use.
inline constexpr std::uint32_t kUartDr = 0x4000C000, kUartFr = 0x4000C018, kUartMis = 0x4000C040,
                               kUartIcr = 0x4000C044;
inline constexpr std::uint32_t kPortNData = 0x400643FC, kPortFData = 0x4005D3FC;
inline constexpr std::uint32_t kPortJMis = 0x40060418, kPortJIcr = 0x4006041C;
inline constexpr std::uint32_t kAdcPssi = 0x40038028, kAdcFifo0 = 0x40038048, kAdcFstat0 = 0x4003804C;
inline constexpr std::uint32_t kAdcBase = 0x40038000, kUartBase = 0x4000C000, kDeviceBlock = 0x1000;

// Simulated time: the host images raise their system clock, so budgets and
// spacings are given in time; cycle counts are of the clock of the moment.
inline constexpr sim::Picos kUs = sim::kPicosPerSecond / 1'000'000;
inline constexpr sim::Picos kMs = 1000 * kUs;
// One 8N1 frame at 115200 baud (10 bit times), rounded up: 86.8 us.
inline constexpr sim::Picos kCharTime = (10 * sim::kPicosPerSecond + 115'199) / 115'200;
// The same in cycles of the system clock now, rounded up (1389 at 16 MHz, 10417 at 120 MHz).
inline sim::Cycles charCycles(sim::Board& board) {
    const sim::Cycles hz = board.scheduler().hz();
    return (10 * hz + 115'199) / 115'200;
}
inline constexpr std::size_t kLineBytes = 15;

using Leds = std::array<bool, 4>;  // LED 1 to LED 4

struct HostImage {
    const char* label;
    const char* file;
};
inline const HostImage kHostImages[] = {{"picolibc", "vessik_host.elf"}, {"newlib", "vessik_host_newlib.elf"}};

// Names the image in failure messages.
inline void PrintTo(const HostImage& image, std::ostream* os) { *os << image.file; }
inline std::string imageName(const ::testing::TestParamInfo<HostImage>& info) { return info.param.label; }

// Runs until the next entry of `exception` and on until it returns (or chains to
// another); the cycles of the entry and of the return.
inline std::pair<sim::Cycles, sim::Cycles> handlerSpan(sim::Board& board, int exception) {
    auto& m = board.machine();
    EXPECT_EQ(board.run_until_time([&] { return m.current_exception() == exception; }, 62'500 * kUs),
              sim::StopReason::Condition)
        << "exception " << exception << " was not entered";
    const sim::Cycles entry = board.now();
    EXPECT_EQ(board.run_until_time([&] { return m.current_exception() != exception; }, 62'500 * kUs),
              sim::StopReason::Condition)
        << "exception " << exception << " did not return";
    return {entry, board.now()};
}

class HostTest : public ::testing::TestWithParam<HostImage> {
protected:
    void SetUp() override {
        board_.emplace(std::string(FIRMWARE_DIR) + "/" + GetParam().file, sim::BoardOptions{.trace = traced()});
        auto& nvic = board().machine().nvic();
        // The set-up ends by enabling both interrupts; then the host idles.
        ASSERT_EQ(board().run_until_time(
                      [&] { return nvic.enabled(kUart0Exception) && nvic.enabled(kPortJException); }, 62'500 * kUs),
                  sim::StopReason::Condition)
            << "the host did not finish its set-up";
        waitQuiet(625 * kUs);
        lineAddr_ = board().symbol("cmdLineUart");
        indexAddr_ = board().symbol("i");
        board().clear_trace();
    }

    sim::Board& board() { return *board_; }
    // Long runs switch the register trace off: it would grow with every access.
    virtual bool traced() const { return true; }

    // Nothing in flight: no character on the line, both handlers done and not
    // pending, no character waiting in UART0 and its transmitter idle.
    bool quiet() {
        auto& m = board().machine();
        const std::uint32_t fr = board().chip().uart0().peek(sim::Uart::UARTFR);
        return board().terminal().idle() && m.current_exception() == 0 && !m.nvic().pending(kUart0Exception) &&
               !m.nvic().pending(kPortJException) && (fr & sim::Uart::kFrRxfe) && !(fr & sim::Uart::kFrBusy);
    }
    void waitQuiet(sim::Picos budget) {
        ASSERT_EQ(board().run_until_time([&] { return quiet(); }, budget), sim::StopReason::Condition)
            << "the host did not settle within " << sim::Board::seconds_from_time(budget) << " s";
    }

    // Types bytes on the terminal (back to back) and waits until they are handled.
    void type(std::string_view bytes) {
        board().terminal().send(bytes);
        waitQuiet((bytes.size() + 2) * kCharTime + 3125 * kUs);
    }
    void typeChar(std::uint8_t byte, unsigned errors) {
        board().terminal().send_char(byte, errors);
        waitQuiet(3 * kCharTime);
    }
    // Presses switch 1 at a cycle of the system clock of now (a later cycle
    // is reckoned at that clock).
    void pressAtCycle(sim::Cycles c) { board().press_at_time(1, board().time_at(c)); }

    // The module's globals.
    std::vector<std::uint8_t> line() { return board().read_bytes(lineAddr_, kLineBytes); }
    std::uint16_t index() {
        const auto b = board().read_bytes(indexAddr_, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    // The buffer holding `bytes` (at most 15), the rest 0.
    void setLine(std::string_view bytes) {
        ASSERT_LE(bytes.size(), kLineBytes);
        std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
        v.resize(kLineBytes, 0);
        board().write_bytes(lineAddr_, v);
    }
    static std::vector<std::uint8_t> bytesOf(std::string_view s, std::size_t size) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.resize(size, 0);
        return v;
    }
    std::uint32_t lineAddress() const { return lineAddr_; }

    Leds leds() { return board().leds(); }
    // Sets the LED pins from outside the program (not through the trace).
    void setLeds(const Leds& l) {
        board().chip().port('N').write(0x3FC, (l[0] ? 0x02u : 0u) | (l[1] ? 0x01u : 0u), 4);
        board().chip().port('F').write(0x3FC, (l[2] ? 0x10u : 0u) | (l[3] ? 0x01u : 0u), 4);
        ASSERT_EQ(leds(), l);
    }

    // Console text written since the last call.
    std::string newConsole() {
        std::string fresh;
        EXPECT_EQ(board().console_chunks().read_from(chunksSeen_, [&](const sim::ConsoleChunk& c) { fresh += c.text; }), 0u)
            << "console text was dropped before it was read";
        return fresh;
    }
    // Bytes received by the terminal since the last call.
    std::vector<std::uint8_t> newSerial() {
        std::vector<std::uint8_t> fresh;
        const std::uint64_t first = serialSeen_;
        EXPECT_EQ(board().terminal().received().read_from(serialSeen_, [&](const sim::Terminal::Received& r) {
            EXPECT_EQ(r.errors, 0u) << "byte " << first + fresh.size() << " arrived with errors";
            fresh.push_back(r.byte);
        }), 0u) << "bytes from the chip were dropped before they were read";
        return fresh;
    }

    // Register accesses made by code of the named function, in order.
    std::vector<sim::BusAccess> accessesBy(const std::string& function) {
        const auto sym = board().image().symbol(function);
        EXPECT_TRUE(sym) << function;
        std::vector<sim::BusAccess> out;
        if (!sym) return out;
        const std::uint32_t start = sym->value & ~1u;
        for (const auto& a : board().trace())
            if (a.pc >= start && a.pc < start + sym->size) out.push_back(a);
        return out;
    }
    std::size_t countAccesses(std::uint32_t address, bool write) {
        std::size_t n = 0;
        for (const auto& a : board().trace()) n += a.address == address && a.write == write;
        return n;
    }

private:
    std::optional<sim::Board> board_;
    std::uint32_t lineAddr_ = 0, indexAddr_ = 0;
    std::uint64_t chunksSeen_ = 0, serialSeen_ = 0;  // cursors into the board's records
};

}  // namespace vessik
