/*
 * Supplies unique temporary names, a computed RGBA picture with access to single channels, and a
 * shell runner that captures a command's output and exit code.
 */
#include "tests/support/harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace hosttest {

std::string tempPath(const std::string& stem, const std::string& extension) {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test programs apart, the counter separates calls within one;
    // no file is created here.
    return ::testing::TempDir() + "qorfx_" + stem + "_" + std::to_string(getpid()) + "_" +
           std::to_string(counter++) + extension;
}

host::Image makePattern(int width, int height, uint8_t alpha) {
    host::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.pixelCount() * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Values wrap at 256: x = 40, y = 0 gives 280, stored as 24.
            pixel[0] = static_cast<uint8_t>(x * 7 + y);
            pixel[1] = static_cast<uint8_t>(y * 5 + 3);
            pixel[2] = static_cast<uint8_t>((x * 3) ^ (y * 11));
            pixel[3] = alpha;
        }
    }
    return image;
}

uint8_t channel(const host::Image& image, int x, int y, int c) {
    return image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + c];
}

namespace {

std::string shellQuoted(const std::string& arg) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it.
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& arg : args) command += shellQuoted(arg) + " ";
    command += "2>&1";
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A command the shell cannot find gives 127; a shell ended by a signal gives -1, as does a
    // failed popen above.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace hosttest
