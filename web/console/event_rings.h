// A fixed ring of the newest event records: once full, each new record
// replaces the oldest. Records are copied in and out whole; the ring keeps
// no pointer to a caller's record. The caller serialises access (the web
// lock).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace web {

template <typename Record, int Capacity = 20>
class RecentEventRing {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    // A ring without storage keeps nothing: pushes change nothing and every
    // get answers false.
    explicit RecentEventRing(bool withStorage = true)
        : slots_(withStorage ? std::make_unique<Record[]>(Capacity) : nullptr) {}

    bool HasStorage() const { return slots_ != nullptr; }
    int32_t Count() const { return count_; }
    int32_t Next() const { return next_; }
    static constexpr int kCapacity = Capacity;

    void Push(const Record& record) {
        if (!slots_) return;
        std::memcpy(&slots_[next_], &record, sizeof(Record));
        next_ = (next_ + 1) % Capacity;
        if (count_ < Capacity) ++count_;
    }

    // i = 0 is the oldest record still kept, Count() - 1 the newest.
    bool Get(Record& out, int i) const {
        if (!slots_ || i < 0 || i >= count_) return false;
        int j = next_ - count_ + i;
        if (j < 0) j += Capacity;
        std::memcpy(&out, &slots_[j], sizeof(Record));
        return true;
    }

private:
    std::unique_ptr<Record[]> slots_;
    int32_t count_ = 0;
    int32_t next_ = 0;
};

}  // namespace web
