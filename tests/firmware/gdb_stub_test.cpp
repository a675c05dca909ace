// The GDB stub on the real images, driven by a client of our own over TCP: what
// gdb-multiarch in batch mode cannot easily do (an interrupt byte while the target
// runs, bad packets, a client that goes away mid-run), and the debug API's step
// into a pending interrupt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "gdb/board_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"
#include "sim/board.h"

namespace {

using namespace std::chrono_literals;
using gdb::Event;
using sim::Board;

constexpr sim::Cycles kStretch = 16'000;
// A run limit no wall-clock wait reaches: with fast-forward dranmere runs several
// hundred simulated seconds per second under the stub.
constexpr sim::Cycles kNoLimit = Board::cycles_from_seconds(1e7);

// The debugger's end of the connection.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }
    bool connected() const { return connected_; }
    bool closed_by_stub() const { return closed_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send_raw(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

    // The stub's next event (an ack or a packet), or nullopt after `timeout`.
    std::optional<Event> next(std::chrono::milliseconds timeout = 30000ms) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (events_.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            for (auto& e : decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)))) events_.push_back(e);
        }
        Event e = events_.front();
        events_.pop_front();
        if (e.kind == Event::Packet) send_raw("+");
        return e;
    }

    // The reply packet, after the stub's ack.
    std::string reply() {
        auto ack = next();
        EXPECT_TRUE(ack && ack->kind == Event::Ack) << "no ack";
        auto r = next();
        EXPECT_TRUE(r && r->kind == Event::Packet) << "no reply";
        return r ? r->payload : "";
    }
    std::string request(const std::string& payload) {
        send_raw(gdb::frame(payload));
        return reply();
    }
    // A monitor command's text (its O packets) up to the final OK.
    std::string monitor(const std::string& command) {
        send_raw(gdb::frame("qRcmd," + gdb::to_hex(command)));
        auto ack = next();
        EXPECT_TRUE(ack && ack->kind == Event::Ack);
        std::string text;
        for (auto e = next(); e && e->kind == Event::Packet && e->payload != "OK"; e = next()) {
            std::vector<std::uint8_t> bytes;
            EXPECT_TRUE(e->payload[0] == 'O' && gdb::from_hex(e->payload.substr(1), bytes)) << e->payload;
            text.append(bytes.begin(), bytes.end());
        }
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false, closed_ = false;
    gdb::PacketDecoder decoder_{1 << 20};
    std::deque<Event> events_;
};

// A board with the stub serving it on a free port from a thread of its own.
class Stub {
public:
    Stub(const std::string& image, sim::Cycles limit) : board(std::string(FIRMWARE_DIR) + "/" + image) {
        target = std::make_unique<gdb::BoardTarget>(board, Board::reset_clock_time(limit), Board::reset_clock_time(kStretch));
        server = std::make_unique<gdb::Server>(*target, 0);
        server->set_log([](const std::string&) {});
    }
    void start(bool wait) {
        thread_ = std::thread([this, wait] {
            end = server->run(wait);
            done = true;
        });
    }
    // Waits for the run to end; a test that failed half-way kills it through a new client.
    bool finish(std::chrono::milliseconds timeout = 60000ms) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        bool ended = done;
        if (!done) {
            Client killer(server->port());
            killer.send_raw("\x03" + gdb::frame("k"));
            while (!done) std::this_thread::sleep_for(5ms);
        }
        thread_.join();
        return ended;
    }
    ~Stub() {
        if (thread_.joinable()) finish(0ms);
    }

    Board board;
    std::unique_ptr<gdb::BoardTarget> target;
    std::unique_ptr<gdb::Server> server;
    std::atomic<bool> done{false};
    gdb::Server::End end{};

private:
    std::thread thread_;
};

// "simulated time 0.001 s, cycle 16000, ..." -> 16000
std::uint64_t cycle_of(const std::string& time_text) {
    auto at = time_text.find("cycle ");
    return at == std::string::npos ? 0 : std::stoull(time_text.substr(at + 6));
}

TEST(GdbStub, InterruptHaltsRunningDranmereAndTimeStandsStillWhileHalted) {
    Stub stub("dranmere.elf", kNoLimit);
    stub.start(true);
    Client c(stub.server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.request("?"), "T05");
    std::uint64_t before = 0;
    for (int round = 0; round < 2; ++round) {
        c.send_raw(gdb::frame("c"));
        auto ack = c.next();
        ASSERT_TRUE(ack && ack->kind == Event::Ack);
        EXPECT_FALSE(c.next(100ms)) << "the target stopped by itself";
        c.send_raw("\x03");
        auto stop = c.next();
        ASSERT_TRUE(stop && stop->kind == Event::Packet);
        EXPECT_EQ(stop->payload, "T02") << "SIGINT";
        std::uint64_t halted = cycle_of(c.monitor("time"));
        EXPECT_GT(halted, before) << "round " << round;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(cycle_of(c.monitor("time")), halted) << "simulated time moved while halted";
        before = halted;
    }
    c.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
    EXPECT_EQ(stub.end, gdb::Server::End::Killed);
}

TEST(GdbStub, LockupIsReportedWithItsReason) {
    Stub stub("test_exceptions.elf", Board::cycles_from_seconds(1));
    // An undefined instruction with FAULTMASK set: the fault escalates at priority -1.
    constexpr std::uint32_t kCode = 0x20001000;
    stub.board.write_bytes(kCode, {0x00, 0xDE});  // udf #0
    sim::CoreRegisters r = stub.board.machine().registers();
    r.pc = kCode;
    r.faultmask = 1;
    stub.board.machine().set_registers(r);
    stub.start(true);
    Client c(stub.server->port());
    ASSERT_TRUE(c.connected());
    c.send_raw(gdb::frame("c"));
    auto ack = c.next();
    ASSERT_TRUE(ack && ack->kind == Event::Ack);
    auto message = c.next();
    ASSERT_TRUE(message && message->kind == Event::Packet && message->payload[0] == 'O');
    std::vector<std::uint8_t> text;
    ASSERT_TRUE(gdb::from_hex(message->payload.substr(1), text));
    EXPECT_NE(std::string(text.begin(), text.end()).find("locked up at 0x20001000"), std::string::npos)
        << std::string(text.begin(), text.end());
    auto stop = c.next();
    ASSERT_TRUE(stop && stop->kind == Event::Packet);
    EXPECT_EQ(stop->payload, "T0b") << "SIGSEGV";
    EXPECT_EQ(c.request("p0f"), "00100020") << "the PC stays at the faulting instruction";
    c.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
}

struct BadInput {
    const char* what;
    std::string bytes;
    std::vector<Event> answer;
};

TEST(GdbStub, BadPacketsAreAnsweredAndTheSessionGoesOn) {
    const Event ack{Event::Ack, {}}, nack{Event::Nack, {}};
    auto packet = [](std::string p) { return Event{Event::Packet, std::move(p)}; };
    const std::string huge(gdb::Server::kMaxPacket + 1, 'q');
    const std::vector<BadInput> cases = {
        {"bad checksum", "$g#00", {nack}},
        {"checksum not hex", "$g#zz", {nack}},
        {"oversized packet", gdb::frame(huge), {ack, packet("E16")}},
        {"garbage between packets, then a packet", "hello\r\n" + gdb::frame("?"), {ack, packet("T05")}},
        {"unknown packet", gdb::frame("qNoSuchThing"), {ack, packet("")}},
        {"memory read without a length", gdb::frame("m1000"), {ack, packet("E01")}},
        {"memory read of non-hex", gdb::frame("mzz,4"), {ack, packet("E01")}},
        {"memory read where nothing answers", gdb::frame("m10000000,4"), {ack, packet("E0e")}},
        {"memory read past the end of the address space", gdb::frame("mfffffffe,4"), {ack, packet("E01")}},
        {"memory write with a short payload", gdb::frame("M20000000,4:00"), {ack, packet("E01")}},
        {"register number out of range", gdb::frame("p99"), {ack, packet("E01")}},
        {"register write of the wrong size", gdb::frame("P0=0011"), {ack, packet("E01")}},
        {"unknown break/watchpoint type", gdb::frame("Z9,0,2"), {ack, packet("")}},
        {"watchpoint of length zero", gdb::frame("Z2,20000000,0"), {ack, packet("E01")}},
        {"unknown feature annex", gdb::frame("qXfer:features:read:other.xml:0,100"), {ack, packet("E00")}},
        {"monitor command not hex", gdb::frame("qRcmd,zz"), {ack, packet("E01")}},
    };
    Stub stub("quorlin.elf", Board::cycles_from_seconds(10));
    stub.start(true);
    Client c(stub.server->port());
    ASSERT_TRUE(c.connected());
    for (const auto& bad : cases) {
        c.send_raw(bad.bytes);
        for (const auto& want : bad.answer) {
            auto got = c.next();
            ASSERT_TRUE(got) << bad.what << ": no answer";
            EXPECT_EQ(*got, want) << bad.what << ": got kind " << got->kind << " '" << got->payload << "'";
        }
    }
    // Still served: registers and the target description.
    EXPECT_EQ(c.request("g").size(), (17 * 4 + 16 * 8 + 7 * 4) * 2u);
    EXPECT_EQ(c.request("qXfer:features:read:target.xml:0,13"), "m<?xml version=\"1.0\"");
    c.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
}

TEST(GdbStub, ClientThatDisconnectsMidRunLeavesTheBoardRunning) {
    // dranmere's first timed LED change comes after about a second.
    const sim::Cycles limit = Board::cycles_from_seconds(1.5);
    Stub stub("dranmere.elf", limit);
    stub.start(true);
    {
        Client c(stub.server->port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.request("Z0," + std::string("244") + ",2"), "OK");
        c.send_raw(gdb::frame("c"));
        c.next();  // the ack; then the client is gone
    }
    ASSERT_TRUE(stub.finish()) << "the run did not end by itself";
    EXPECT_EQ(stub.end, gdb::Server::End::Exited);
    EXPECT_GE(stub.board.now(), limit);
    ASSERT_FALSE(stub.board.led_timeline().empty());
    EXPECT_GT(stub.board.led_timeline().back().cycle, Board::cycles_from_seconds(1.0));
}

TEST(GdbStub, NextClientAfterADisconnectFindsTheTargetHalted) {
    Stub stub("dranmere.elf", kNoLimit);
    stub.start(true);
    {
        Client c(stub.server->port());
        ASSERT_TRUE(c.connected());
        c.send_raw(gdb::frame("c"));
        c.next();
    }
    // At once: the stub may see the hang-up and the new connection in the same poll.
    Client again(stub.server->port());
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(again.request("?"), "T02") << "halted on attach";
    EXPECT_GT(cycle_of(again.monitor("time")), 0u) << "it ran while nobody was attached";
    again.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
}

TEST(GdbStub, SecondDebuggerIsTurnedAway) {
    Stub stub("quorlin.elf", Board::cycles_from_seconds(10));
    stub.start(true);
    Client first(stub.server->port());
    ASSERT_TRUE(first.connected());
    EXPECT_EQ(first.request("?"), "T05");
    Client second(stub.server->port());
    ASSERT_TRUE(second.connected());
    second.send_raw(gdb::frame("?"));
    EXPECT_FALSE(second.next());
    EXPECT_TRUE(second.closed_by_stub());
    EXPECT_EQ(first.request("?"), "T05") << "the first debugger is still served";
    first.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
}

TEST(GdbStub, StimuliKeepTheirSimulatedTimesWhileTheTargetIsHalted) {
    auto type_line = [](Board& b) {
        b.scheduler().at(Board::cycles_from_seconds(0.002), [&b] { b.terminal().send("leds +2\r"); });
    };
    Board reference(std::string(FIRMWARE_DIR) + "/vessik_host.elf");
    type_line(reference);
    const std::uint32_t cmd_to_led = reference.symbol("cmdToLed") & ~1u;
    ASSERT_TRUE(reference.machine().run_to(cmd_to_led, Board::cycles_from_seconds(1)));

    Stub stub("vessik_host.elf", Board::cycles_from_seconds(10));
    type_line(stub.board);
    stub.start(true);
    Client c(stub.server->port());
    ASSERT_TRUE(c.connected());
    char z[32];
    std::snprintf(z, sizeof z, "Z0,%x,2", cmd_to_led);
    EXPECT_EQ(c.request(z), "OK");
    std::this_thread::sleep_for(150ms);  // halted at the reset vector meanwhile
    EXPECT_EQ(c.request("c"), "T05swbreak:;");
    EXPECT_EQ(cycle_of(c.monitor("time")), reference.now());
    c.send_raw(gdb::frame("k"));
    ASSERT_TRUE(stub.finish());
}

// vessik_host sleeps with interrupts masked (CPSID I; WFI; CPSIE I): a character
// wakes it with UART0's interrupt pending, halted before the CPSIE.
TEST(DebugStep, TakesAPendingInterruptAsTheCoreWould) {
    constexpr int kUart0 = sim::exc::kFirstIrq + 5;
    for (bool unmask_first : {false, true}) {
        SCOPED_TRACE(unmask_first ? "PRIMASK cleared by the debugger" : "stepping over CPSIE I");
        Board b(std::string(FIRMWARE_DIR) + "/vessik_host.elf");
        sim::Machine& m = b.machine();
        ASSERT_EQ(b.run_for(Board::cycles_from_seconds(0.005)), sim::StopReason::Budget);
        b.terminal().send("l");
        ASSERT_EQ(b.run_until([&] { return m.nvic().pending(kUart0); }, Board::cycles_from_seconds(0.01)),
                  sim::StopReason::Condition);
        const std::uint32_t pc = m.pc();
        ASSERT_EQ(m.read_word(pc) & 0xFFFF, 0xB662u) << "halted at CPSIE I";
        ASSERT_EQ(m.registers().primask, 1u);
        ASSERT_EQ(m.current_exception(), 0);
        if (unmask_first) {
            sim::CoreRegisters r = m.registers();
            r.primask = 0;
            m.set_registers(r);
        }
        EXPECT_EQ(m.step(sim::kNever), sim::StopReason::Budget);
        EXPECT_EQ(m.current_exception(), kUart0);
        EXPECT_EQ(m.pc(), b.symbol("IntHandlerUART0") & ~1u) << "halted at the handler's first instruction";
        // Taken before the CPSIE when already unmasked, else after it.
        EXPECT_EQ(m.read_word(m.registers().sp + 24), unmask_first ? pc : pc + 2) << "stacked return address";
    }
}

// Debugger reads of device registers leave the state a program's read would change.
TEST(DebugAccess, DeviceReadsWithoutSideEffectsWritesAsTheProgramWould) {
    Board b(std::string(FIRMWARE_DIR) + "/vessik_host.elf");
    sim::Machine& m = b.machine();
    auto peek = [&](std::uint32_t address) {
        std::uint32_t v = 0;
        EXPECT_TRUE(m.debug_read(address, &v, 4)) << std::hex << address;
        return v;
    };
    constexpr std::uint32_t kUartDr = 0x4000C000, kUartFr = 0x4000C018, kRxfe = 1u << 4;
    constexpr int kUart0 = sim::exc::kFirstIrq + 5;
    // A character waits in UART0's receive FIFO (vessik_host sleeps masked; see DebugStep).
    ASSERT_EQ(b.run_for(Board::cycles_from_seconds(0.005)), sim::StopReason::Budget);
    b.terminal().send("l");
    ASSERT_EQ(b.run_until([&] { return m.nvic().pending(kUart0); }, Board::cycles_from_seconds(0.01)),
              sim::StopReason::Condition);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(peek(kUartDr) & 0xFF, 'l') << "read " << k;
        EXPECT_FALSE(peek(kUartFr) & kRxfe) << "the FIFO still holds it";
    }
    // The program's own read still gets it.
    ASSERT_EQ(b.run_for(Board::cycles_from_seconds(0.001)), sim::StopReason::Budget);
    EXPECT_EQ(b.read_bytes(b.symbol("cmdLineUart"), 1)[0], 'l');

    // SysTick's COUNTFLAG: cleared by a program's read of CSR, not by a debugger's.
    constexpr std::uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018, kCountFlag = 1u << 16;
    const std::uint32_t reload = 100, enable = 5, zero = 0;
    ASSERT_TRUE(m.debug_write(kRvr, &reload, 4) && m.debug_write(kCvr, &zero, 4) && m.debug_write(kCsr, &enable, 4));
    b.run_for(1000);
    EXPECT_TRUE(peek(kCsr) & kCountFlag);
    EXPECT_TRUE(peek(kCsr) & kCountFlag) << "a debugger read cleared COUNTFLAG";
    EXPECT_TRUE(m.read_device(kCsr, 4) & kCountFlag);
    EXPECT_FALSE(m.read_device(kCsr, 4) & kCountFlag) << "a program's read clears it";

    // A debugger write to port N's data register lights LED 1 as the program's would.
    const std::uint32_t led1 = 2;
    ASSERT_FALSE(b.led(1));
    ASSERT_TRUE(m.debug_write(0x40064000 + (led1 << 2), &led1, 4));
    EXPECT_TRUE(b.led(1));
    // Where nothing answers: an unmapped address, a device whose clock is off (port B).
    std::uint32_t v = 0;
    EXPECT_FALSE(m.debug_read(0x10000000, &v, 4));
    EXPECT_FALSE(m.debug_read(0x40059000, &v, 4));
}

}  // namespace
