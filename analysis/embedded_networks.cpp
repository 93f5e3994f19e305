// The embedded person networks as one set, for tests, benches and tools.
// Kept out of the analysis objects every plugin library links: a function
// naming every network would keep all their weights in a library that runs
// none of them (on Windows the unwind tables keep every function, however
// unreferenced). A library names its own networks in its offer file.
#include "analysis/people.h"
#include "nn/models.h"

namespace fx {

DetectorModels embeddedDetector() {
    DetectorModels models;
    models.shapes[0] = &nn::kModelDetectorWide;
    models.shapes[1] = &nn::kModelDetectorStandard;
    models.shapes[2] = &nn::kModelDetectorTall;
    return models;
}

PersonNetworks embeddedPersonNetworks() {
    PersonNetworks networks;
    networks.wide = &nn::kModelPersonWide;
    networks.square = &nn::kModelPersonSquare;
    networks.face = &nn::kModelFace;
    networks.detector = embeddedDetector();
    return networks;
}

}  // namespace fx
