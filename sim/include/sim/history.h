#pragma once
// A record of what happened in a run that stays bounded on long runs: it keeps the
// latest entries (at most limit(), the oldest leave first) and counts every entry
// pushed. Entries are numbered from the run's first: (*this)[k] is entry first() + k,
// total() counts them all, so a reader that remembers how far it got (a cursor, see
// read_from) takes what is new without anything being kept for it. Nothing is lost
// silently: first() says how many entries are no longer kept.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

template <class T>
class History {
public:
    static constexpr std::size_t kUnbounded = 0;
    explicit History(std::size_t limit) : limit_(limit) {}

    // kUnbounded keeps every entry.
    std::size_t limit() const { return limit_; }
    void set_limit(std::size_t limit) {
        limit_ = limit;
        trim();
    }

    void push_back(T value) {
        items_.push_back(std::move(value));
        trim();
    }
    // Drops the oldest kept entry (for owners that bound by more than the count).
    void pop_front() {
        items_.pop_front();
        ++first_;
    }
    void clear() {
        first_ += items_.size();
        items_.clear();
    }

    // The number of the oldest entry kept, and of every entry pushed.
    std::uint64_t first() const { return first_; }
    std::uint64_t total() const { return first_ + items_.size(); }

    // Calls f(entry) for every kept entry numbered `cursor` or later and moves the
    // cursor past the last one. Returns the number of entries after the cursor that
    // were no longer kept (0 for a reader that keeps up).
    template <class F>
    std::uint64_t read_from(std::uint64_t& cursor, F&& f) const {
        const std::uint64_t lost = cursor < first_ ? first_ - cursor : 0;
        for (std::uint64_t k = cursor + lost; k < total(); ++k) f(items_[static_cast<std::size_t>(k - first_)]);
        cursor = total();
        return lost;
    }

    // The kept entries, oldest first.
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& operator[](std::size_t k) const { return items_[k]; }
    const T& at(std::size_t k) const { return items_.at(k); }
    const T& front() const { return items_.front(); }
    const T& back() const { return items_.back(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto rbegin() const { return items_.rbegin(); }
    auto rend() const { return items_.rend(); }
    std::vector<T> to_vector() const { return {items_.begin(), items_.end()}; }

private:
    void trim() {
        while (limit_ != kUnbounded && items_.size() > limit_) pop_front();
    }
    std::deque<T> items_;
    std::uint64_t first_ = 0;
    std::size_t limit_;
};

}  // namespace sim
