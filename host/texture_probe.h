// Looks at what a plugin keeps in the shared GL context, without asking the
// plugin anything: textures it has given a debug label (KHR_debug object
// labels), found by scanning texture names. Render thread only.
#pragma once

#include "image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// GL objects of every kind alive in the shared context: what a plugin made
// and failed to release shows as a difference.
int liveGlNames();

// The texture carrying exactly this label, or 0.
uint32_t findLabelledTexture(const std::string& label);
// Every texture carrying exactly this label (one per instance), lowest first.
std::vector<uint32_t> labelledTextures(const std::string& label);

// A single-channel texture as a grey picture (R in R, G and B; opaque),
// rows top first. False with `error` when the texture cannot be read.
bool readGreyTexture(uint32_t texture, Image& out, std::string& error);

}  // namespace host
