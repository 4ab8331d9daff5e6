#pragma once
#include <cstdint>

namespace rnnkit {

// The one process-wide linear congruential generator that every network shares:
// state <- state * 214013 + 2531011 (mod 2^32); a draw answers bits 16..30 (0..32767).
// Updates are atomic so that networks on separate threads never lose or repeat a draw;
// a single thread sees exactly the sequence above.
void seedRandomGenerator(std::uint32_t seed);
int drawRandom();

// While one lives, this thread's draws answer 0 and seeds are ignored, leaving the shared
// generator as it was: for scratch networks that no caller ever sees.
class SharedGeneratorUntouched {
public:
    SharedGeneratorUntouched();
    ~SharedGeneratorUntouched();
    SharedGeneratorUntouched(const SharedGeneratorUntouched&) = delete;
    SharedGeneratorUntouched& operator=(const SharedGeneratorUntouched&) = delete;

private:
    bool wasSuspended;
};

// One uniform weight from the draw u: ((2r) / 32767) * u - r + c, in this order.
inline double uniformWeight(int u, double range, double center) {
    return ((2.0 * range) / 32767.0) * u - range + center;
}

}  // namespace rnnkit
