// Create, run and destroy instances of the plugin over and over through
// plugMain, the way a show does when a host's effect slot is switched on and
// off, and check that each cycle gives back everything it took: worker
// threads, GL objects and memory. Shared by the soak test (a few cycles) and
// the qorfx-soak tool (the full run with its figures). Linux only: threads
// and resident memory are read from /proc. Render thread, context current.
#pragma once

#include <string>
#include <vector>

#include "plugin_library.h"

namespace host {

struct SoakOptions {
    int cycles = 1000;
    int width = 32;   // small frames: the cycles, not the pixels, are measured
    int height = 18;
    double resultWaitSeconds = 60.0;  // bounded wait for an analysis result; reaching it fails the run
    int sampleEvery = 100;            // cycles between two memory samples
};

struct SoakFigures {
    int cyclesDone = 0;
    double seconds = 0.0;
    int threadsBefore = 0, threadsAfter = 0;
    int glNamesBefore = 0, glNamesAfter = 0;
    long framesRendered = 0;
    std::vector<long> peakResidentKb;  // after every sampleEvery cycles, then after the three-instance phase
    std::string failure;               // empty when every cycle went as it should
};

// Runs `options.cycles` cycles of one instance, then three instances alive at
// once, each drawing into a framebuffer of its own. Every instance renders
// until it has taken over an analysis result (a texture of its own labelled
// contract::kDepthMapLabel, or contract::kPersonMaskLabel for a library
// without the depth analysis) before it is destroyed. False with
// figures.failure on the first thing that went wrong.
bool runSoak(const PluginLibrary& plugin, const SoakOptions& options, SoakFigures& figures);

int processThreadCount();
long peakResidentKb();  // VmHWM

}  // namespace host
