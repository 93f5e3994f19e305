/*
 * Measures how fast frames are finished and writes that, with an estimate of the time left, to a
 * stream. frameDone can be called after each frame, because it returns without printing until
 * enough time has passed since the last print. finish skips that limit, so the closing totals are
 * written however recent the last print was.
 */
#include "progress.h"

#include <algorithm>
#include <string>

namespace render {

namespace {

// A terminal's bar is redrawn at most this often; plain lines come this far apart.
constexpr double kTerminalRefreshSeconds = 0.2;
constexpr double kPlainLineSeconds = 5.0;
constexpr int kBarWidth = 30;

std::string minutesAndSeconds(double seconds) {
    // Rounds before splitting, so 59.6 becomes 60 and prints as "1:00", not "0:60".
    const int whole = static_cast<int>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

}  // namespace

// lastPrint_ copies start_, which works because start_ is declared first. The first output
// therefore comes a full interval after construction.
Progress::Progress(int totalFrames, bool terminal, std::FILE* stream)
    : totalFrames_(totalFrames), terminal_(terminal), stream_(stream), start_(Clock::now()), lastPrint_(start_) {}

double Progress::elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::frameDone(int framesDone) {
    const double sincePrint = std::chrono::duration<double>(Clock::now() - lastPrint_).count();
    if (sincePrint < (terminal_ ? kTerminalRefreshSeconds : kPlainLineSeconds)) return;
    print(framesDone, false);
}

void Progress::finish(int framesDone) { print(framesDone, true); }

void Progress::print(int framesDone, bool final) {
    lastPrint_ = Clock::now();
    const double elapsed = elapsedSeconds();
    const double fps = elapsed > 0.0 ? framesDone / elapsed : 0.0;
    // A count past the stated total means the total was wrong, so it is then treated as unknown.
    const bool known = totalFrames_ > 0 && framesDone <= totalFrames_;
    std::string eta = "--:--";
    if (known && fps > 0.0) eta = minutesAndSeconds((totalFrames_ - framesDone) / fps);
    const std::string total = known ? std::to_string(totalFrames_) : "?";
    if (terminal_) {
        // Rounds down: 50 of 200 frames fill 30 * 50 / 200 = 7 cells. As known limits framesDone
        // to the total, filled stays within kBarWidth and the dots' count can't go negative.
        const int filled = known ? kBarWidth * framesDone / std::max(1, totalFrames_) : 0;
        std::fprintf(stream_, "\r[%s%s] %d/%s frames  %.2f fps  ETA %s   ", std::string(filled, '#').c_str(),
                     std::string(kBarWidth - filled, '.').c_str(), framesDone, total.c_str(), fps, eta.c_str());
        if (final) std::fprintf(stream_, "\n");
    } else {
        std::fprintf(stream_, "%s %d/%s frames, %.2f fps, %s\n", final ? "done:" : "progress:", framesDone,
                     total.c_str(), fps, final ? ("took " + minutesAndSeconds(elapsed)).c_str() : ("ETA " + eta).c_str());
    }
    std::fflush(stream_);
}

}  // namespace render
