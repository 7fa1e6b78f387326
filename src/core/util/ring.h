#pragma once
// A fixed-capacity history: pushing onto a full ring drops the oldest value.

#include <cstddef>
#include <deque>

namespace bc {

template <typename T, std::size_t Capacity>
class Ring {
  public:
    void push(const T& value) {
        if (values_.size() == Capacity) values_.pop_front();
        values_.push_back(value);
    }
    void clear() { values_.clear(); }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    static constexpr std::size_t capacity() { return Capacity; }
    const T& operator[](std::size_t i) const { return values_[i]; }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

  private:
    std::deque<T> values_;
};

}  // namespace bc
