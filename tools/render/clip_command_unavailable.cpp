// The clip half for builds without FFmpeg's libraries (the Windows test
// host): stills render as everywhere, clips are refused with the reason.
#include "clip_command.h"

namespace render {

int runClip(const RenderArgs& args, host::PluginLibrary&, const std::vector<std::pair<std::string, float>>&) {
    return fail(kExitFailed, "'" + args.inputPath + "': this build of qorfx-render renders still pictures only; "
                             "clips need the Linux build, which links FFmpeg's libraries");
}

}  // namespace render
