/*
 * Formats training progress as text and decides when to show it. update drops calls that come too
 * soon, works out the time left and the bar's share from the done and total counts, and hands the
 * line to formatProgress. finish ends the line a bar was drawn on.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace rnnkit::tools {

namespace {

std::string formatCost(double cost) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4e", cost);
    return text;
}

std::string formatDuration(double seconds) {
    // Rounded before it is split, so 59.6 seconds shows as 1:00 and not 0:60; 3725 gives 1:02:05.
    long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string formatProgress(const ProgressLine& line, int barWidth) {
    std::string text;
    if (barWidth > 0) {
        double fraction = line.fractionDone >= 0.0 ? line.fractionDone
                          : line.epochs > 0        ? static_cast<double>(line.epoch) / line.epochs
                                                   : 0.0;
        // Clamping keeps filled between 0 and barWidth, so the dash count below cannot go
        // negative. A fraction of 0.5 in a 30-wide bar fills 15.
        int filled = static_cast<int>(barWidth * std::clamp(fraction, 0.0, 1.0));
        text.append(1, '[').append(static_cast<std::size_t>(filled), '#');
        text.append(static_cast<std::size_t>(barWidth - filled), '-').append("]  ");
    }
    if (line.members > 0) text += "member " + std::to_string(line.member) + "/" + std::to_string(line.members) + "  ";
    std::string epochs = std::to_string(line.epochs);
    std::string epoch = std::to_string(line.epoch);
    // Pads the epoch to the width of the total so that the columns stay put: 7 of 300 gets two
    // extra spaces.
    text += "epoch " + std::string(epochs.size() - std::min(epochs.size(), epoch.size()), ' ') + epoch + "/" + epochs;
    text += "  cost " + formatCost(line.cost);
    if (line.crossValidated) text += "  cv " + formatCost(line.crossValidationCost);
    if (line.epoch >= line.epochs) text += "  done";
    else if (line.secondsLeft >= 0.0) text += "  " + formatDuration(line.secondsLeft) + " left";
    return text;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, ProgressMode mode)
    : out(out), mode(mode), start(std::chrono::steady_clock::now()), lastDraw(start) {}

void ProgressDisplay::update(ProgressLine line, long done, long total) {
    if (mode == ProgressMode::None) return;
    auto now = std::chrono::steady_clock::now();
    bool last = line.epoch >= line.epochs;
    if (mode == ProgressMode::Lines) {
        // 300 epochs print the first, each 15th and the last; below 40 epochs each one prints.
        int every = line.epochs >= 20 ? line.epochs / 20 : 1;
        if (line.epoch != 1 && line.epoch % every != 0 && !last) return;
    } else if (drawn && done < total && now - lastDraw < std::chrono::milliseconds(100)) {
        return;  // a terminal need not be redrawn faster than the eye follows
    }
    double elapsed = std::chrono::duration<double>(now - start).count();
    // At 60 of 300 epochs after 30 seconds, 0.5 seconds each times 240 left gives 120.
    line.secondsLeft = done > 0 ? elapsed / static_cast<double>(done) * static_cast<double>(total - done) : -1.0;
    line.fractionDone = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    // The escape sequence clears the rest of the line, which matters when the new text is shorter
    // than the old.
    if (mode == ProgressMode::Bar) out << '\r' << formatProgress(line, 30) << "\x1b[K" << std::flush;
    else out << formatProgress(line, 0) << '\n' << std::flush;
    lastDraw = now;
    drawn = true;
}

void ProgressDisplay::finish() {
    if (mode == ProgressMode::Bar && drawn) out << '\n' << std::flush;
    drawn = false;
}

}  // namespace rnnkit::tools
