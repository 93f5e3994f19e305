// Process-wide test hooks for the analysis workers: a slow-down of every
// network run, so a benchmark can show that frame calls never wait for the
// workers however slow they get, stand-ins for the embedded networks, so
// a harness that links the plugin in can drive the workers' hand-offs
// thousands of times a second, and a switch for the mask's motion
// compensation. Hidden like everything but the two entry
// points: no host can reach them.
#pragma once

#include "nn/model.h"

namespace fx {

void setExtraNetworkMillisecondsForTesting(int milliseconds);

// Until reset with null, workers load `standIn` wherever they would load
// `shipped` (one of the embedded networks). Set it while no worker runs; the
// stand-in must have the shipped network's input and output shapes and
// outlive its use.
void setStandInNetworkForTesting(const nn::ModelDescriptor& shipped, const nn::ModelDescriptor* standIn);

// Whether the person mask is moved by the motion since its frame (on unless
// a benchmark or test turns it off, to compare both in one process).
void setMotionCompensationForTesting(bool on);
bool motionCompensationOn();

// Worker threads, right after a network run: sleeps the extra time, if any.
void spendExtraNetworkTime();

// Worker threads: the network to load for `shipped`.
const nn::ModelDescriptor& networkInUse(const nn::ModelDescriptor& shipped);

}  // namespace fx
