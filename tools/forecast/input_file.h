#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

// The files the forecasting core reads (a series, manifest.json, metrics.json, a member's weight
// file) are regular files or links to one. A folder, a FIFO or a device is refused before it is
// read: a FIFO with no writer, or /dev/zero, would never end.

// Throws ForecastError(kind) naming the path and what it is unless it is a regular file; used
// before a path is handed to the library, which opens it itself.
void checkRegularFile(const std::string& path, ErrorKind kind);

// The whole text of a regular file; ForecastError(kind) when it is none or cannot be read.
std::string readRegularFile(const std::string& path, ErrorKind kind);

// Hands a regular file, or standard input for "-", to consume in blocks of at most 64 KiB, so
// that a reader keeps only what it takes from the text.
void readInBlocks(const std::string& path, ErrorKind kind, const std::function<void(const char*, std::size_t)>& consume);

}  // namespace rnnkit::forecast
