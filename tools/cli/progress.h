#pragma once
#include <chrono>
#include <iosfwd>
#include <string>

namespace rnnkit::tools {

struct ProgressLine {
    int epoch = 0;
    int epochs = 0;
    double cost = 0.0;
    double crossValidationCost = 0.0;
    bool crossValidated = false;
    double secondsLeft = -1.0;  // negative: not known yet
};

// "[#####-----]  120/300  cost 1.234e-03  cv 2.345e-03  0:12 left"; barWidth 0 leaves the bar out.
std::string formatProgress(const ProgressLine& line, int barWidth);

enum class ProgressMode { Bar, Lines, None };

// Shows training progress on a stream: a bar redrawn in place (for a terminal) or a line
// every twentieth of the run (for a log). It only reads what it is given.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, ProgressMode mode);
    void update(int epoch, int epochs, double cost, double crossValidationCost, bool crossValidated);
    void finish();

private:
    std::ostream& out;
    ProgressMode mode;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
    bool drawn = false;
};

}  // namespace rnnkit::tools
