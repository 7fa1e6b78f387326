#include "auth/clock.h"

#include <chrono>

namespace bc {

double system_time() {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return static_cast<double>(us.count()) / 1e6;
}

}  // namespace bc
