// The switch-1 temperature report of the vessik module on the real host
// images: four ADC codes in, the 15-byte report on UART0 and its text on the
// console out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"

namespace vessik {
namespace {

using namespace std::string_literals;

constexpr sim::Picos kReportBudget = 6250 * kUs;  // 15 bytes of 86.8 us, and the conversion

class Report : public HostTest {
protected:
    // A press and release of switch 1, waiting for the report to be sent.
    void pressSwitch1() {
        board().set_switch(1, true);
        waitQuiet(kReportBudget);
        board().set_switch(1, false);
        waitQuiet(625 * kUs);
    }
    // Fills the unused stack with a pattern, as code that ran before would leave it.
    void dirtyStack() {
        const std::uint32_t bottom = board().symbol("__stack");
        const std::uint32_t sp = board().machine().registers().sp;
        board().write_bytes(bottom, std::vector<std::uint8_t>(sp - 16 - bottom, 0xA5));
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
    static std::string text(const std::string& s) { return s.substr(0, s.find('\0')); }
};

// The codes are chosen by their quotient q = code * 247500 / 4096000
// (truncated): a reading is 147.5 - q.
TEST_P(Report, SendsTheMeanOfFourReadingsAsFifteenBytes) {
    const struct {
        std::vector<std::uint16_t> codes;
        std::string sent;  // all 15 bytes
    } cases[] = {
        {{0, 0, 0, 0}, "TEMP=147.50 C\n\0"s},               // q = 0: 14 characters and the 0
        {{4095, 4095, 4095, 4095}, "TEMP=-99.50 C\n\0"s},   // q = 247
        {{16, 16, 16, 16}, "TEMP=147.50 C\n\0"s},           // q = 0.97 truncated
        {{17, 17, 17, 17}, "TEMP=146.50 C\n\0"s},           // q = 1
        {{2036, 2036, 2036, 2036}, "TEMP=24.50 C\n\0\0"s},  // q = 123: 13 characters
        {{2052, 2052, 2052, 2053}, "TEMP=24.25 C\n\0\0"s},  // q = 123, 123, 123, 124
        {{2400, 2400, 2400, 2400}, "TEMP=2.50 C\n\0\0\0"s}, // q = 145: 12 characters
        {{2399, 2399, 2399, 2399}, "TEMP=3.50 C\n\0\0\0"s}, // q = 144.96 truncated
        {{2450, 2450, 2450, 2450}, "TEMP=-0.50 C\n\0\0"s},  // q = 148
        {{2449, 2449, 2449, 2450}, "TEMP=0.25 C\n\0\0\0"s}, // q = 147, 147, 147, 148
        {{0, 0, 0, 17}, "TEMP=147.25 C\n\0"s},
        {{17, 17, 17, 0}, "TEMP=146.75 C\n\0"s},
        {{0, 4095, 0, 4095}, "TEMP=24.00 C\n\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("report " + text(c.sent));
        ASSERT_EQ(c.sent.size(), 15u);
        board().queue_adc_codes(c.codes);
        dirtyStack();
        pressSwitch1();
        EXPECT_EQ(newSerial(), bytes(c.sent));
        EXPECT_EQ(newConsole(), text(c.sent));
    }
}

// One report, register by register: clear PJ0's interrupt, trigger sequencer
// 0, wait for the first result, pop four, then test TXFF before every byte.
TEST_P(Report, ReportIsOneTriggerFourPopsAndFifteenGuardedSends) {
    board().queue_adc_codes({2036, 2036, 2036, 2036});
    pressSwitch1();
    const auto acc = accessesBy("IntPortJHandler");
    std::size_t k = 0;
    auto next = [&](std::uint32_t address, bool write) -> const sim::BusAccess* {
        if (k >= acc.size() || acc[k].address != address || acc[k].write != write) {
            ADD_FAILURE() << "access " << k << ": expected " << (write ? "write " : "read ") << std::hex << address;
            return nullptr;
        }
        return &acc[k++];
    };
    ASSERT_TRUE(next(kPortJMis, false));
    const auto* icrRead = next(kPortJIcr, false);
    const auto* icrWrite = next(kPortJIcr, true);
    ASSERT_TRUE(icrRead && icrWrite);
    EXPECT_EQ(icrWrite->value, icrRead->value | 1u);
    const auto* pssiRead = next(kAdcPssi, false);
    const auto* pssiWrite = next(kAdcPssi, true);
    ASSERT_TRUE(pssiRead && pssiWrite);
    EXPECT_EQ(pssiWrite->value, pssiRead->value | 1u);
    // Polled while EMPTY (bit 8) is set, and no more once it is clear.
    while (k < acc.size() && acc[k].address == kAdcFstat0 && (acc[k].value & 0x100u)) ++k;
    ASSERT_TRUE(next(kAdcFstat0, false));
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(next(kAdcFifo0, false)) << "pop " << n;
    const std::string sent = "TEMP=24.50 C\n\0\0"s;
    for (std::size_t b = 0; b < sent.size(); ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        while (k < acc.size() && acc[k].address == kUartFr && (acc[k].value & 0x20u)) ++k;  // TXFF set
        ASSERT_TRUE(next(kUartFr, false));
        const auto* dr = next(kUartDr, true);
        ASSERT_TRUE(dr);
        EXPECT_EQ(dr->value, static_cast<std::uint8_t>(sent[b]));
    }
    EXPECT_EQ(k, acc.size()) << "accesses after the last byte";
    EXPECT_EQ(newConsole(), "TEMP=24.50 C\n") << "one console copy per report";
}

TEST_P(Report, EntryWithThePj0InterruptClearDoesNothing) {
    board().machine().nvic().set_pending(kPortJException);
    waitQuiet(625 * kUs);
    const auto acc = accessesBy("IntPortJHandler");
    ASSERT_EQ(acc.size(), 1u) << "the handler should only read GPIOMIS";
    EXPECT_EQ(acc[0].address, kPortJMis);
    EXPECT_FALSE(acc[0].write);
    for (const auto& a : board().trace()) {
        EXPECT_FALSE(a.address >= kAdcBase && a.address < kAdcBase + kDeviceBlock) << "ADC0 access";
        EXPECT_FALSE(a.address == kUartDr) << "UARTDR access";
    }
    EXPECT_TRUE(newSerial().empty());
    EXPECT_EQ(newConsole(), "");
}

TEST_P(Report, PressWhileALineIsHalfTypedLeavesTheLineIntact) {
    type("leds +");
    board().queue_adc_codes({0, 0, 0, 0});
    pressSwitch1();
    EXPECT_EQ(newSerial(), bytes("TEMP=147.50 C\n\0"s));
    EXPECT_EQ(line(), bytesOf("leds +", kLineBytes));
    EXPECT_EQ(index(), 6u);
    type("1\r");
    EXPECT_EQ(newConsole(), "TEMP=147.50 C\nleds +1\n");
    EXPECT_EQ(leds(), (Leds{true, false, false, false}));
}

// PJ0's interrupt is cleared before the measurement, so a press during the
// report raises it again and a second whole report follows the first.
TEST_P(Report, PressDuringAReportGivesASecondReportAfterTheFirst) {
    board().queue_adc_codes({0, 0, 0, 0, 4095, 4095, 4095, 4095});
    board().set_switch(1, true);
    ASSERT_EQ(board().run_until_time([&] { return board().terminal().received().size() >= 5; }, kReportBudget),
              sim::StopReason::Condition);
    board().set_switch(1, false);
    board().run_for_time(2 * kCharTime);
    board().set_switch(1, true);
    waitQuiet(2 * kReportBudget);
    board().set_switch(1, false);
    waitQuiet(625 * kUs);
    EXPECT_EQ(newSerial(), bytes("TEMP=147.50 C\n\0TEMP=-99.50 C\n\0"s));
    EXPECT_EQ(newConsole(), "TEMP=147.50 C\nTEMP=-99.50 C\n");
}

INSTANTIATE_TEST_SUITE_P(HostImages, Report, ::testing::ValuesIn(kHostImages), imageName);

}  // namespace
}  // namespace vessik
