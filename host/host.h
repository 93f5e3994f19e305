// The host harness: loads the built plugin the way a video host does and
// drives it through plugMain only. Include this for the whole API.
#pragma once

#include "frame_rig.h"
#include "headless_gl.h"
#include "image.h"
#include "plugin_library.h"
#include "render_still.h"
#include "texture_probe.h"
