/*
 * Turns an FFmpeg error code into readable text through a local buffer.
 */
#include "av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace host {

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace host
