#include "block_cache.h"

namespace sim {

BlockCache::BlockCache(Core& core, Core::CodeHook on_code, void* ctx, std::function<bool()> fpu_enabled)
    : core_(core), on_code_(on_code), ctx_(ctx), fpu_enabled_(std::move(fpu_enabled)),
      flash_index_(kFlashSize / 2, nullptr) {}

Block& BlockCache::lookup(std::uint32_t address, std::uint32_t size, Block** slot) {
    auto it = blocks_.find(address);
    if (it != blocks_.end() && it->second->size == size) return *it->second;
    if (it == blocks_.end()) {
        auto b = std::make_unique<Block>();
        b->start = address;
        it = blocks_.emplace(address, std::move(b)).first;
    }
    Block& b = *it->second;
    if (slot) *slot = &b;
    b.size = size;
    std::vector<std::uint8_t> code(size, 0);
    core_.read(address, code.data(), size);
    static_cast<timing::BlockTiming&>(b) = decoder_.decode(address, code);
    b.icount = b.size_insns();
    b.checks = instruction_checks(code.data(), b);
    b.check_kinds = 0;
    for (const InstructionCheck& c : b.checks) b.check_kinds |= c.kind;
    b.want = wanted(b);
    ++epoch_;
    return b;
}

Block::Hooks BlockCache::wanted(const Block& b) const {
    if (hook_all_ || !b.seen || b.fully_hooked || (b.has_fp && !fpu_enabled_())) return Block::Hooks::Full;
    return b.device_pcs.empty() || b.replayed ? Block::Hooks::None : Block::Hooks::Device;
}

void BlockCache::fpu_access_changed() {
    for (auto& [addr, b] : blocks_)
        if (b->has_fp) b->want = wanted(*b);
    touch();
}

void BlockCache::set_hook_every_instruction(bool on) {
    if (hook_all_ == on) return;
    hook_all_ = on;
    for (auto& [addr, b] : blocks_) b->want = wanted(*b);
    touch();
}

void BlockCache::apply(Block& b) {
    for (Core::Hook h : b.hooks) core_.remove_hook(h);
    b.hooks.clear();
    if (b.want == Block::Hooks::Full) b.hooks.push_back(core_.add_code_hook(b.start, b.start + b.size - 1, on_code_, ctx_));
    auto hook = [&](std::uint32_t index) {
        std::uint32_t pc = b.start + b.insns[index].offset;
        b.hooks.push_back(core_.add_code_hook(pc, pc + b.insns[index].width - 1, on_code_, ctx_));
    };
    // Outside Full mode: the instructions that touched a device, the IT-conditional
    // ones whose cost depends on their condition, and the live checks; each once.
    b.hooked_checks = 0;
    if (b.want != Block::Hooks::Full) {
        std::vector<bool> hooked(b.insns.size(), false);
        auto once = [&](std::uint32_t index) {
            if (index < hooked.size() && !hooked[index]) hooked[index] = true, hook(index);
        };
        if (b.want == Block::Hooks::Device)
            for (std::uint32_t pc : b.device_pcs) once(b.index_of(pc));
        if (conditional_hooks_)
            for (std::uint16_t k : b.conditional_insns) once(k);
        for (const InstructionCheck& c : b.checks)
            if (c.kind & live_checks_) once(c.index);
        b.hooked_checks = b.check_kinds & live_checks_;
    }
    b.hooked = b.want;
    b.hooked_device_pcs = b.device_pcs.size();
    ++epoch_;
    core_.flush_code(b.start, b.start + b.size);
}

void BlockCache::settle() {
    if (!dirty_) return;
    dirty_ = false;
    for (auto& [a, b] : blocks_)
        if (stale(*b)) apply(*b);
}

void BlockCache::clear() {
    for (auto& [a, b] : blocks_)
        for (Core::Hook h : b->hooks) core_.remove_hook(h);
    blocks_.clear();
    ++epoch_;
    std::fill(flash_index_.begin(), flash_index_.end(), nullptr);
}

std::uint32_t BlockCache::longest() const {
    std::uint32_t n = 0;
    for (const auto& [a, b] : blocks_) n = std::max(n, b->cost());
    return n;
}

std::size_t BlockCache::recorded_accesses() const {
    std::size_t n = 0;
    for (const auto& [a, b] : blocks_) n += b->accesses.capacity() + b->device_pcs.capacity();
    return n;
}

}  // namespace sim
