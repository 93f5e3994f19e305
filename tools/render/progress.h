// Progress of a clip render on stderr: a bar redrawn in place when stderr is
// a terminal, otherwise a plain line every few seconds (logs, CI).
#pragma once

#include <chrono>
#include <cstdio>

namespace render {

class Progress {
public:
    // `totalFrames` may be 0 when the container does not say.
    Progress(int totalFrames, bool terminal, std::FILE* stream = stderr);

    void frameDone(int framesDone);
    // Ends the bar's line and prints the totals.
    void finish(int framesDone);

    double elapsedSeconds() const;

private:
    void print(int framesDone, bool final);

    using Clock = std::chrono::steady_clock;
    int totalFrames_;
    bool terminal_;
    std::FILE* stream_;
    Clock::time_point start_;
    Clock::time_point lastPrint_;
};

}  // namespace render
