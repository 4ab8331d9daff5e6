// Shared pieces of the weight-file fuzz targets and their replay driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/recall_network.h"
#include "fuzz_files.h"

namespace rnnkit::fuzz {

// A network of the kind createNetwork builds for networkType (0 or 1), reseeded and
// re-randomized so that every run starts from the same weights.
std::unique_ptr<RecallNetwork> makeNetwork(int networkType);

// generateSeeds (fuzz_files.h) of the weight-file targets: valid files of both kinds (with and
// without normalization records), old-version variants, control records with search states and
// small hand-made records that probe the reader's limits.

// A fixed block of rows × 36 inputs (or × 2 desired outputs) in the network's working range.
std::vector<double> patternRows(int rows, int width, double phase);

// Bitwise equality that also takes any NaN as equal to any NaN (a file keeps no NaN payload).
bool sameValue(double a, double b);
bool sameValues(const double* a, const double* b, std::size_t count);

// fail() for a save that answered non-zero, with the reason (strerror(errno)).
[[noreturn]] void failedSave(const char* what);

}  // namespace rnnkit::fuzz
