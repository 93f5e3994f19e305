// FFmpeg's error codes as text, for the clip reader's and writer's messages.
#pragma once

#include <string>

namespace host {

// FFmpeg's own description of an error code (a negative AVERROR value).
std::string avErrorText(int code);

}  // namespace host
