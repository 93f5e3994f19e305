// usage: qorfx-soak PLUGIN.so [CYCLES]
// Runs the soak (host/soak.h) on a headless GL context and prints its
// figures; exit 0 when every cycle gave back what it took.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/soak.h"

// Sets up a GL context and a plugin, passes the plugin to runSoak, then turns the figures it fills
// in into a report and an exit code: 2 for a missing argument, 1 for failed setup or a failed
// soak.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN [CYCLES]\n", argv[0]);
        return 2;
    }
    std::string error;
    host::HeadlessGl context;
    host::PluginLibrary plugin;
    // The || stops at the first failure, so the plugin is opened only once a context exists, and
    // error comes from the step that failed.
    if (!context.create(error) || !plugin.open(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host::SoakOptions options;
    if (argc > 2) options.cycles = std::atoi(argv[2]);
    host::SoakFigures figures;
    const bool ok = host::runSoak(plugin, options, figures);
    plugin.close();

    std::printf("cycles: %d of %d, then three instances at once\n", figures.cyclesDone, options.cycles);
    // Zero seconds would divide by zero, so the rate prints as 0.00; 50 cycles in 20 s give 2.50.
    std::printf("time: %.1f s, %.2f cycles/s, %ld frames\n", figures.seconds,
                figures.seconds > 0 ? figures.cyclesDone / figures.seconds : 0.0, figures.framesRendered);
    std::printf("peak resident memory (kB) every %d cycles:", options.sampleEvery);
    for (long kb : figures.peakResidentKb) std::printf(" %ld", kb);
    std::printf("\nthreads: %d before, %d after\n", figures.threadsBefore, figures.threadsAfter);
    std::printf("live GL names: %d before, %d after\n", figures.glNamesBefore, figures.glNamesAfter);
    // Equality is strict both ways: 5 threads before and 4 after also exits 1, even when ok is
    // true and no "failed:" line appears.
    const bool balanced = figures.threadsAfter == figures.threadsBefore && figures.glNamesAfter == figures.glNamesBefore;
    if (!ok) std::printf("failed: %s\n", figures.failure.c_str());
    return ok && balanced ? 0 : 1;
}
