// The VCD's UART0 lines on the host image: decoding the RX and TX signals as a logic
// analyser would (start bit, eight data bits LSB first, stop bit at 115200 baud) gives
// back exactly the bytes typed and the bytes the chip sent.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "temp_path.h"

namespace {

// signal name -> (time in ns, level) changes, initial value at time 0
std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>> read_vcd(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> names;  // id -> name
    std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>> out;
    std::string line;
    std::uint64_t t = 0;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tok;
        w >> tok;
        if (tok == "$var") {
            std::string type, width, id, name;
            w >> type >> width >> id >> name;
            names[id] = name;
        } else if (!tok.empty() && tok[0] == '#') {
            t = std::stoull(tok.substr(1));
        } else if (!tok.empty() && (tok[0] == '0' || tok[0] == '1') && names.count(tok.substr(1))) {
            out[names[tok.substr(1)]].emplace_back(t, tok[0] == '1');
        }
    }
    return out;
}

bool level_at(const std::vector<std::pair<std::uint64_t, bool>>& changes, double t) {
    bool v = true;
    for (const auto& [at, level] : changes) {
        if (static_cast<double>(at) > t) break;
        v = level;
    }
    return v;
}

// 8N1 frames found on a line: each falling edge of an idle line starts one.
std::string decode(const std::vector<std::pair<std::uint64_t, bool>>& changes, double baud) {
    const double bit = 1e9 / baud;
    std::string bytes;
    double busy_until = -1;
    for (const auto& [at, level] : changes) {
        const double start = static_cast<double>(at);
        if (level || start < busy_until) continue;
        if (level_at(changes, start + bit / 2)) continue;  // a glitch, not a start bit
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) byte |= unsigned(level_at(changes, start + (1.5 + k) * bit)) << k;
        EXPECT_TRUE(level_at(changes, start + 9.5 * bit)) << "stop bit of the frame at " << start << " ns";
        bytes += static_cast<char>(byte);
        busy_until = start + 9.5 * bit;
    }
    return bytes;
}

TEST(VcdUart, TheLinesDecodeToTheBytesOnThem) {
    sim::Board board(FIRMWARE_DIR "/vessik_host.elf", sim::BoardOptions{.vcd = true});
    const std::string path = temp_path("vcd_uart.vcd");
    board.stream_vcd(path);
    board.queue_adc_codes({0, 0, 4095, 4095});
    board.terminal().send("leds +1\r");
    board.run_for_time(sim::Board::time_from_seconds(0.005));
    board.set_switch(1, true);
    board.run_for_time(sim::Board::time_from_seconds(0.01));
    board.end_vcd();

    const auto vcd = read_vcd(path);
    ASSERT_TRUE(vcd.count("UART0_RX_PA0") && vcd.count("UART0_TX_PA1"));
    EXPECT_EQ(decode(vcd.at("UART0_RX_PA0"), 115200), "leds +1\r");
    const std::string sent = board.terminal().received_text();
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent.substr(0, 13), "TEMP=24.00 C\n");
    EXPECT_EQ(decode(vcd.at("UART0_TX_PA1"), 115200), sent);
    std::remove(path.c_str());
}

// After the PLL has raised the system clock to 120 MHz the lines keep their 115200 baud:
// bytes typed before the switch (in flight across it) and after it, and the chip's
// greeting and echoes, decode from the VCD as they were sent.
TEST(VcdUart, TheLinesKeepTheirRateAcrossAClockChange) {
    sim::Board board(FIRMWARE_DIR "/test_pll_uart_echo.elf", sim::BoardOptions{.vcd = true});
    const std::string path = temp_path("vcd_uart_pll.vcd");
    board.stream_vcd(path);
    // The main oscillator takes 18 ms to power up; "early" is still on the line at the switch.
    board.run_for_time(sim::Board::time_from_seconds(0.0178));
    board.terminal().send("early");
    board.run_for_time(sim::Board::time_from_seconds(0.0022));
    ASSERT_EQ(board.chip().scheduler().hz(), 120'000'000u);
    board.terminal().send("echo 120\r");
    board.run_for_time(sim::Board::time_from_seconds(0.003));
    board.end_vcd();

    const auto vcd = read_vcd(path);
    ASSERT_TRUE(vcd.count("UART0_RX_PA0") && vcd.count("UART0_TX_PA1"));
    EXPECT_EQ(decode(vcd.at("UART0_RX_PA0"), 115200), "earlyecho 120\r");
    const std::string sent = board.terminal().received_text();
    EXPECT_EQ(sent.substr(0, 4), "ok\r\n");
    EXPECT_TRUE(sent.ends_with("echo 120\r")) << sent;
    EXPECT_EQ(decode(vcd.at("UART0_TX_PA1"), 115200), sent);
    std::remove(path.c_str());
}

}  // namespace
