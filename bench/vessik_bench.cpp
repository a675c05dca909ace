// Cycle costs of the vessik handlers on both host images, entry by entry, with their
// latency and the margin to the character-time budgets (host_figures.h says how they
// are measured), their stack use, and the images' sizes.
#include <cstdio>

#include "host_figures.h"

using namespace hostfig;

int main() {
    std::printf("vessik handlers, cycles of each host image's system clock (Cortex-M4 timing; entry 12, return 10)\n");
    std::printf("handler: start of exception entry to end of exception return; latency: stop bit end\n");
    std::printf("(or switch closing) to start of entry. One character at 115200 8N1 is 86.8 us.\n");
    std::printf("margin: budget - handler; budget after a CR line: two characters less the next entry (48 cycles);\n");
    std::printf("after a full line: one character (the character that ended it holds UART0 until the idle loop drops it).\n\n");

    for (const auto& img : kImages) {
        sim::Board b(path(img.file));
        boot(b);
        paintStack(b);
        const double hz = b.scheduler().hz(), chr = frame(b);
        const double crBudget = 2 * chr - 48, fullBudget = chr;
        std::printf("%s (%s), system clock %.0f MHz: a character is %.2f cycles\n", img.label, img.file, hz / 1e6, chr);
        std::printf("  %-46s %6s %8s %7s %6s %4s\n", "entry", "cycles", "us", "of char", "margin", "lat");
        auto row = [hz](const char* what, const Entry& e, double budget) { hostfig::row(what, e, budget, hz); };
        row("ordinary character (first of a line)", character(b, 'l'), chr);
        row("ordinary character", character(b, 'e'), chr);
        row("line end \"le\", first line after reset", character(b, '\r'), crBudget);
        row("line end, empty line", lineEnd(b, ""), crBudget);
        row("line end \"leds +1\"", lineEnd(b, "leds +1"), crBudget);
        row("line end \"hello world 14\" (14, no command)", lineEnd(b, "hello world 14"), crBudget);
        row("line end \"leds ~1~2~3~4x\" (14, four changes)", lineEnd(b, "leds ~1~2~3~4x"), crBudget);
        row("15th character (fills the line)", lineEnd(b, "abcdefghijklmn", 'o'), chr);
        row("full line \"abcdefghijklmn\" ended by a CR", character(b, '\r'), fullBudget);
        row("full line \"leds ~1~2~3~4xy\" ended by a CR", lineEnd(b, "leds ~1~2~3~4xy"), fullBudget);
        row("full line ended by a 16th character", lineEnd(b, "abcdefghijklmno", 'p'), fullBudget);
        row("temperature report \"TEMP=147.50 C\\n\" + 0", report(b), 0);
        row("temperature report, again", report(b), 0);
        std::printf("  deepest stack use in all of the above: %u of 2048 bytes\n\n", stackUsed(b));
    }

    std::printf("console text of input sent back to back (consequences of the budgets above)\n");
    for (const auto& img : kImages) {
        std::printf("  %-12s full line, then a command: %s\n", img.label,
                    console(img.file, "leds ~1~2~3~4xy\rleds +1\r", false).c_str());
        std::printf("  %-12s a command typed during a report: %s\n", img.label,
                    console(img.file, "leds +1\r", true).c_str());
    }
    std::printf("\n");

    std::printf("image sizes (allocated sections; bss includes the 2048-byte stack)\n");
    std::printf("  %-24s %8s %8s %8s %8s\n", "image", "text", "data", "bss", "dec");
    for (const auto& img : kImages) {
        const Sizes s = sizes(sim::ElfImage::load(path(img.file)));
        std::printf("  %-24s %8llu %8llu %8llu %8llu\n", img.file, static_cast<unsigned long long>(s.text),
                    static_cast<unsigned long long>(s.data), static_cast<unsigned long long>(s.bss),
                    static_cast<unsigned long long>(s.text + s.data + s.bss));
    }
    return 0;
}
