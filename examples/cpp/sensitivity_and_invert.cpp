// Loads (or draws) weights, then asks which inputs matter most and which input row would
// give a wanted output. Usage: sensitivity_and_invert [weights-file]
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rnnkit.h"

namespace {

// Turns a non-zero answer into an exception that names the call.
void check(int answer, const char* call) {
    if (answer != 0) throw std::runtime_error(std::string(call) + " answered " + std::to_string(answer));
}

// A trainable network that destroys itself.
class Network {
public:
    Network() { check(createNetwork(&handle, RNNKIT_TRAINING_NETWORK), "createNetwork"); }
    ~Network() { destroyNetwork(handle); }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;
    void* get() const { return handle; }

private:
    void* handle = nullptr;
};

}  // namespace

int main(int argc, char** argv) try {
    Network network;
    if (argc > 1) check(loadWeights(network.get(), argv[1]), "loadWeights");

    // Fifty rows of a slow ramp, one time step each.
    std::vector<double> rows(50 * 36);
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = std::sin(static_cast<double>(k / 36 + k % 36) / 10.0);

    std::array<double, 36 * 2> table{};
    double* result = table.data();
    check(getSensitivity(network.get(), 50, rows.data(), &result, 0.01), "getSensitivity");
    int strongest = 0;
    for (int i = 1; i < 36; ++i)
        if (table[i * 2] > table[strongest * 2]) strongest = i;
    std::cout << "output 1 reacts most to input " << strongest + 1 << " (" << table[strongest * 2] << ")\n";

    std::array<double, 2> current{}, wanted{}, reached{};
    std::array<double, 36> found{};
    const double* start = rows.data() + 49 * 36;
    check(getResponse(network.get(), 1, start, current.data()), "getResponse");
    wanted = {current[0] + 0.05, current[1]};
    check(getInput(network.get(), start, wanted.data(), 1e-7, found.data()), "getInput");
    check(getResponse(network.get(), 1, found.data(), reached.data()), "getResponse");
    std::cout << "wanted output 1 = " << wanted[0] << ", the input found gives " << reached[0] << "\n";
    return 0;
} catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
}
