// Running a scenario on a board: stimuli as scheduled events, checks decided at their
// time (expect) or over their window (wait, changes). Steps are scheduled one time
// ahead, as the run reaches them, and checks read the board's records with cursors and
// observers, so a long scenario keeps nothing per step that has passed.
#include <algorithm>
#include <cstdio>

#include "sim/board.h"
#include "sim/scenario.h"

namespace sim {
namespace {

std::string pattern(const std::array<bool, 4>& leds) {
    std::string s;
    for (bool on : leds) s += on ? '1' : '0';
    return s;
}

std::string pattern(const std::array<std::optional<bool>, 4>& leds) {
    std::string s;
    for (const auto& on : leds) s += on ? (*on ? '1' : '0') : 'x';
    return s;
}

bool matches(const std::array<std::optional<bool>, 4>& want, const std::array<bool, 4>& got) {
    for (int k = 0; k < 4; ++k)
        if (want[k] && *want[k] != got[k]) return false;
    return true;
}

// The step as written, without its time.
std::string action_text(const Step& s) {
    std::size_t k = s.source.find_first_of(" \t");
    k = s.source.find_first_not_of(" \t", k);
    return k == std::string::npos ? s.source : s.source.substr(k);
}

Picos picos(Cycles reset_clock_cycles) { return reset_clock_cycles * (kPicosPerSecond / kCpuHz); }

std::string count_text(const Step& s) {
    return s.min_count == s.max_count ? std::to_string(s.min_count)
                                      : std::to_string(s.min_count) + " to " + std::to_string(s.max_count);
}

}  // namespace

// An open wait: its text matcher (the last text.size() bytes seen) or LED state.
struct ScenarioRun::Wait {
    std::size_t step;
    bool active = false;
    bool decided = false;
    Cycles started = 0;      // the cycle the step's time came
    std::uint64_t fed = 0;   // UART0 output bytes or console chunks already looked at (a cursor)
    unsigned changes = 0;    // LED changes counted so far (changes)
    std::string window;      // the latest bytes, at most the length of the text
    std::string recent;      // the latest bytes seen, for the failure message
};

ScenarioRun::ScenarioRun(Board& board, const Scenario& scenario, Report report)
    : board_(board), scenario_(scenario), report_(std::move(report)) {
    wait_index_.assign(scenario_.steps.size(), 0);
    for (std::size_t k = 0; k < scenario_.steps.size(); ++k) {
        if (!scenario_.steps[k].is_check()) continue;
        ++open_checks_;
        wait_index_[k] = waits_.size();
        waits_.emplace_back().step = k;
    }
    schedule_from(0);
    board_.add_led_observer([this](Cycles at, const std::array<bool, 4>& before, const std::array<bool, 4>& after) {
        on_leds(at, before, after);
    });
}

ScenarioRun::~ScenarioRun() {
    board_.scheduler().cancel(next_);
    for (const auto& [step, id] : deadlines_) board_.scheduler().cancel(id);
}

// Step times are simulated time (in reset-clock cycles): kept when the firmware changes
// the system clock. The steps of one time start in one event, in their order, each
// scheduling its deadline; then the next time is scheduled.
void ScenarioRun::schedule_from(std::size_t first) {
    const auto& steps = scenario_.steps;
    if (first >= steps.size()) return;
    next_ = board_.scheduler().at_time(picos(steps[first].at), [this, first, &steps] {
        std::size_t k = first;
        for (; k < steps.size() && steps[k].at == steps[first].at; ++k) {
            if (steps[k].within)
                deadlines_[k] = board_.scheduler().at_time(picos(steps[k].end()), [this, k] {
                    deadlines_.erase(k);
                    deadline(k);
                });
            start(k);
        }
        schedule_from(k);
    });
}

std::array<bool, 4> ScenarioRun::leds_at(Cycles at) const {
    // The LEDs now, with the changes after `at` undone (the core may have run ahead of
    // the event by part of a block).
    std::array<bool, 4> leds = board_.leds();
    const auto& t = board_.led_timeline();
    for (auto it = t.rbegin(); it != t.rend() && it->cycle > at; ++it) leds[it->led - 1] = !it->lit;
    return leds;
}

void ScenarioRun::start(std::size_t index) {
    if (failed()) return;
    const Step& s = scenario_.steps[index];
    const Cycles now = board_.scheduler().now();
    const std::string where = scenario_.name + ":" + std::to_string(s.line);
    switch (s.kind) {
        case Step::Kind::Press:
        case Step::Kind::Release:
            board_.set_switch(s.number, s.kind == Step::Kind::Press);
            return;
        case Step::Kind::Bounce:
            board_.set_bounce(s.number, s.seed);
            return;
        case Step::Kind::Send:
            report_(now, "send \"" + escape(s.text) + "\" (" + where + ")");
            board_.terminal().send(s.text);
            return;
        case Step::Kind::Temperature:
            report_(now, action_text(s) + " C (" + where + ")");
            board_.set_temperature(s.celsius);
            return;
        case Step::Kind::Adc:
            report_(now, action_text(s) + " (" + where + ")");
            board_.queue_adc_codes(s.codes);
            return;
        default:
            break;
    }
    Wait& w = wait_of(index);
    w.started = now;
    switch (s.kind) {
        case Step::Kind::ExpectLed:
        case Step::Kind::ExpectLeds:
        case Step::Kind::ExpectPin:
            check_now(index);
            return;
        case Step::Kind::ExpectChanges:
            // Counted as they happen (on_leds), decided at the end of the window; the
            // core may have run past the start already.
            for (auto it = board_.led_timeline().rbegin(); it != board_.led_timeline().rend() && it->cycle >= now; ++it)
                w.changes += s.number == 0 || it->led == s.number;
            activate(w);
            return;
        case Step::Kind::WaitLed:
        case Step::Kind::WaitLeds:
            activate(w);
            if (const auto leds = leds_at(now);
                s.kind == Step::Kind::WaitLed ? leds[s.number - 1] == s.on : matches(s.leds, leds)) {
                w.active = false;
                pass(index, now);
            }
            return;
        case Step::Kind::WaitUart:
            w.fed = board_.terminal().received().total();
            activate(w);
            return;
        case Step::Kind::WaitConsole:
            board_.poll_console();
            w.fed = board_.console_chunks().total();
            activate(w);
            return;
        default:
            return;
    }
}

void ScenarioRun::check_now(std::size_t index) {
    const Step& s = scenario_.steps[index];
    const Cycles now = board_.scheduler().now();
    const auto leds = leds_at(now);
    if (s.kind == Step::Kind::ExpectLed) {
        if (leds[s.number - 1] == s.on) return pass(index, now);
        return fail(index, now, "expected LED " + std::to_string(s.number) + (s.on ? " on" : " off") + ", got " +
                                    (s.on ? "off" : "on") + " (LEDs " + pattern(leds) + ")");
    }
    if (s.kind == Step::Kind::ExpectLeds) {
        if (matches(s.leds, leds)) return pass(index, now);
        return fail(index, now, "expected LEDs " + pattern(s.leds) + ", got " + pattern(leds));
    }
    const bool level = board_.pin_level(s.port, s.pin);
    const std::string pin = std::string("P") + s.port + std::to_string(s.pin);
    if (level == s.on) return pass(index, now);
    fail(index, now, "expected " + pin + (s.on ? " high" : " low") + ", got " + (level ? "high" : "low"));
}

void ScenarioRun::activate(Wait& w) {
    w.active = true;
    open_.push_back(static_cast<std::size_t>(&w - waits_.data()));
}

// Drops the waits that were decided from the open ones.
void ScenarioRun::forget_decided() {
    std::erase_if(open_, [this](std::size_t k) { return !waits_[k].active; });
}

void ScenarioRun::on_leds(Cycles at, const std::array<bool, 4>& before, const std::array<bool, 4>& after) {
    for (std::size_t n = open_.size(), i = 0; i < n; ++i) {
        Wait& w = waits_[open_[i]];
        if (!w.active || failed()) continue;
        const Step& s = scenario_.steps[w.step];
        if (s.kind == Step::Kind::ExpectChanges) {
            for (int k = 0; k < 4; ++k) w.changes += before[k] != after[k] && (s.number == 0 || s.number == k + 1);
            continue;
        }
        if (s.kind != Step::Kind::WaitLed && s.kind != Step::Kind::WaitLeds) continue;
        const auto leds = board_.leds();
        const bool ok = s.kind == Step::Kind::WaitLed ? leds[s.number - 1] == s.on : matches(s.leds, leds);
        if (ok) {
            w.active = false;
            pass(w.step, at);
        }
    }
    forget_decided();
}

void ScenarioRun::feed_text(Wait& w) {
    const Step& s = scenario_.steps[w.step];
    auto feed = [&](char c, Cycles at) {
        w.window += c;
        if (w.window.size() > s.text.size()) w.window.erase(0, w.window.size() - s.text.size());
        w.recent += c;
        if (w.recent.size() > 60) w.recent.erase(0, w.recent.size() - 40);
        if (w.window == s.text) {
            w.active = false;
            pass(w.step, at);
        }
    };
    // Read at every pause: the board keeps far more than comes between two.
    if (s.kind == Step::Kind::WaitUart) {
        board_.terminal().received().read_from(w.fed, [&](const Terminal::Received& r) {
            if (w.active) feed(static_cast<char>(r.byte), r.cycle);
        });
    } else {
        board_.console_chunks().read_from(w.fed, [&](const ConsoleChunk& chunk) {
            for (char c : chunk.text)
                if (w.active) feed(c, chunk.cycle);
        });
    }
}

bool ScenarioRun::poll() {
    for (std::size_t n = open_.size(), k = 0; k < n; ++k) {
        if (failed()) break;
        Wait& w = waits_[open_[k]];
        const Step& s = scenario_.steps[w.step];
        if (w.active && (s.kind == Step::Kind::WaitUart || s.kind == Step::Kind::WaitConsole)) feed_text(w);
    }
    forget_decided();
    return failed();
}

void ScenarioRun::deadline(std::size_t index) {
    if (failed()) return;
    const Step& s = scenario_.steps[index];
    const Cycles now = board_.scheduler().now();
    Wait& w = wait_of(index);
    std::string window = s.source.substr(s.source.rfind("within") + 6);
    window.erase(0, window.find_first_not_of(" \t"));
    if (s.kind == Step::Kind::ExpectChanges) {
        // The changes up to the end of the window (the core may have run past it).
        unsigned n = w.changes;
        for (auto it = board_.led_timeline().rbegin(); it != board_.led_timeline().rend() && it->cycle >= now; ++it)
            n -= s.number == 0 || it->led == s.number;
        w.active = false;
        if (n >= s.min_count && n <= s.max_count) return pass(index, now);
        return fail(index, now, "expected " + count_text(s) + " changes of " +
                                    (s.number ? "LED " + std::to_string(s.number) : std::string("the LEDs")) + " from " +
                                    format_seconds(s.at) + " within " + window + ", got " + std::to_string(n));
    }
    if (s.kind == Step::Kind::WaitConsole) board_.poll_console();
    if (s.kind == Step::Kind::WaitConsole || s.kind == Step::Kind::WaitUart) feed_text(w);
    if (!w.active) return;  // it passed with the last bytes
    w.active = false;
    std::string got;
    switch (s.kind) {
        case Step::Kind::WaitLed:
            return fail(index, now, "expected LED " + std::to_string(s.number) + (s.on ? " on" : " off") + " within " +
                                        window + ", it stayed " + (s.on ? "off" : "on") + " (LEDs " +
                                        pattern(board_.leds()) + ")");
        case Step::Kind::WaitLeds:
            return fail(index, now, "expected LEDs " + pattern(s.leds) + " within " + window + ", got " +
                                        pattern(board_.leds()));
        default:
            got = w.recent.empty() ? "nothing" : "\"" + escape(w.recent) + "\"";
            return fail(index, now, std::string("expected ") + (s.kind == Step::Kind::WaitUart ? "UART0 output" : "console text") +
                                        " \"" + escape(s.text) + "\" within " + window + ", got " + got);
    }
}

std::string ScenarioRun::time_text(Cycles at) const {
    char b[40];
    std::snprintf(b, sizeof b, "%.6f s", board_.scheduler().seconds_at(at));
    return b;
}

ScenarioRun::Wait& ScenarioRun::wait_of(std::size_t index) {
    return waits_[wait_index_[index]];
}

void ScenarioRun::pass(std::size_t index, Cycles at) {
    const Step& s = scenario_.steps[index];
    wait_of(index).decided = true;
    --open_checks_;
    ++passed_;
    report_(at, "ok    " + action_text(s) + " (" + scenario_.name + ":" + std::to_string(s.line) + ")");
}

void ScenarioRun::fail(std::size_t index, Cycles at, const std::string& message) {
    const Step& s = scenario_.steps[index];
    wait_of(index).decided = true;
    --open_checks_;
    failure_ = scenario_.name + ":" + std::to_string(s.line) + ": at " + time_text(at) + ": " + message;
    report_(at, "FAIL  " + action_text(s) + " (" + scenario_.name + ":" + std::to_string(s.line) + "): " + message);
    board_.machine().request_pause();
}

void ScenarioRun::finish(Cycles end) {
    if (failed()) return;
    poll();
    for (const auto& w : waits_) {
        if (failed()) break;
        if (w.decided) continue;
        const Step& s = scenario_.steps[w.step];
        const bool reached = picos(s.at) <= board_.scheduler().time_at(end);
        fail(w.step, end, std::string(reached ? "not decided" : "not reached") + ": the run ended at " + time_text(end));
    }
}

}  // namespace sim
