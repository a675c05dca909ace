#include "block_cache.h"

namespace sim {

BlockCache::BlockCache(Core& core, Core::CodeHook on_code, void* ctx, std::function<bool()> fpu_enabled)
    : core_(core), on_code_(on_code), ctx_(ctx), fpu_enabled_(std::move(fpu_enabled)),
      flash_index_(kFlashSize / 2, nullptr), code_pages_(kSramSize / kCodePage) {}

Block& BlockCache::lookup(std::uint32_t address, std::uint32_t size, Block** slot) {
    auto it = blocks_.find(address);
    if (it != blocks_.end() && it->second->size == size && !it->second->outdated) return *it->second;
    if (it == blocks_.end()) {
        auto b = std::make_unique<Block>();
        b->start = address;
        it = blocks_.emplace(address, std::move(b)).first;
        if (address >= kSramBase) sram_blocks_.emplace(address, it->second.get());
    }
    Block& b = *it->second;
    if (b.outdated) {
        // New code at this address: what was learnt from the old code goes; the hooks
        // placed for it stay until settle() replaces them (the block is stale).
        b.outdated = false;
        --outdated_;
        b.seen = b.replayed = b.fully_hooked = false;
        b.replay_misses = 0;
        b.device_pcs.clear();
        b.accesses.clear();
    }
    if (slot) *slot = &b;
    if (address >= kSramBase) {
        watch_pages(address, size, +1);
        if (b.size) watch_pages(address, b.size, -1);
        longest_sram_block_ = std::max(longest_sram_block_, size);
    }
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
    b.hooked_size = b.size;
    ++epoch_;
    core_.flush_code(b.start, b.start + b.size);
}

void BlockCache::watch_pages(std::uint32_t start, std::uint32_t size, int delta) {
    for (std::uint32_t p = (start - kSramBase) / kCodePage; p <= (start + size - 1 - kSramBase) / kCodePage; ++p) {
        CodePage& page = code_pages_[p];
        if (delta > 0 && page.blocks++ == 0) {
            std::uint32_t first = kSramBase + p * kCodePage;
            page.hook = core_.add_write_hook(first, first + kCodePage - 1, &BlockCache::on_code_store, this);
            flush_all_ = true;
            touch();
        } else if (delta < 0 && --page.blocks == 0) {
            core_.remove_hook(page.hook);
        }
    }
}

void BlockCache::on_code_store(Core::Engine*, int, std::uint64_t address, int size, std::int64_t, void* self) {
    auto a = static_cast<std::uint32_t>(address);
    static_cast<BlockCache*>(self)->code_written(a, a + static_cast<std::uint32_t>(size));
}

void BlockCache::outdate(Block& b) {
    if (b.outdated) return;
    b.outdated = true;
    ++outdated_;
    // The block hook's fast path must not find it.
    if (b.start < kFlashSize && flash_index_[b.start >> 1] == &b) flash_index_[b.start >> 1] = nullptr;
    touch();
}

void BlockCache::code_written(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end) return;
    if (begin < kFlashBase + kFlashSize) {
        // Only the host writes flash (a debugger, a test): rare, so a walk over all blocks.
        for (auto& [a, b] : blocks_)
            if (a < kFlashSize && a < end && a + b->size > begin) outdate(*b);
    }
    if (end > kSramBase && !sram_blocks_.empty()) {
        // The blocks starting in (begin - longest SRAM block, end).
        std::uint32_t from = begin > kSramBase + longest_sram_block_ ? begin - longest_sram_block_ : kSramBase;
        for (auto it = sram_blocks_.lower_bound(from); it != sram_blocks_.end() && it->first < end; ++it)
            if (it->first + it->second->size > begin) outdate(*it->second);
    }
}

void BlockCache::drop_outdated() {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        Block& b = *it->second;
        if (!b.outdated) {
            ++it;
            continue;
        }
        for (Core::Hook h : b.hooks) core_.remove_hook(h);
        if (!b.hooks.empty()) core_.flush_code(b.start, b.start + b.size);
        if (b.start >= kSramBase) {
            watch_pages(b.start, b.size, -1);
            sram_blocks_.erase(b.start);
        }
        it = blocks_.erase(it);
    }
    outdated_ = 0;
    ++epoch_;
}

void BlockCache::settle() {
    if (!dirty_) return;
    dirty_ = false;
    if (outdated_) drop_outdated();
    if (flush_all_) {
        // Stores translated before a page's write hook existed would not report to it.
        flush_all_ = false;
        core_.flush_code(kFlashBase, kFlashBase + kFlashSize);
        core_.flush_code(kSramBase, kSramBase + kSramSize);
    }
    for (auto& [a, b] : blocks_)
        if (stale(*b)) apply(*b);
}

void BlockCache::clear() {
    for (auto& [a, b] : blocks_)
        for (Core::Hook h : b->hooks) core_.remove_hook(h);
    blocks_.clear();
    sram_blocks_.clear();
    for (CodePage& p : code_pages_)
        if (p.blocks) core_.remove_hook(p.hook), p.blocks = 0;
    longest_sram_block_ = 0;
    outdated_ = 0;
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
