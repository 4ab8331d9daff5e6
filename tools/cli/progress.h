#pragma once
#include <chrono>
#include <iosfwd>
#include <string>

namespace rnnkit::tools {

struct ProgressLine {
    int epoch = 0;   // of this network (this member), as are epochs, the costs and the bar's default
    int epochs = 0;
    double cost = 0.0;
    double crossValidationCost = 0.0;
    bool crossValidated = false;  // false: no validation figure yet (warm-up, no validation part)
    double secondsLeft = -1.0;    // negative: not known yet
    int member = 0;               // of an ensemble, 1-based; 0: a single network, no member shown
    int members = 0;
    double fractionDone = -1.0;   // of the whole run, for the bar; negative: epoch / epochs
};

// "[#####-----]  member 2/5  epoch 120/300  cost 1.234e-03  cv 2.345e-03  0:12 left"; barWidth 0
// leaves the bar out, a line without a validation figure leaves out "cv".
std::string formatProgress(const ProgressLine& line, int barWidth);

enum class ProgressMode { Bar, Lines, None };

// Shows training progress on a stream: a bar redrawn in place (for a terminal) or a line
// every twentieth of the run (for a log). It only reads what it is given.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, ProgressMode mode);
    // line without secondsLeft; done of total epochs of the whole run (all members).
    void update(ProgressLine line, long done, long total);
    void finish();

private:
    std::ostream& out;
    ProgressMode mode;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
    bool drawn = false;
};

}  // namespace rnnkit::tools
