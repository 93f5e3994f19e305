// Diagnostic lines go to the host's log callback and nowhere else. The host
// is called only on its render thread (the thread that last ran flushLog);
// lines from other threads wait in a short queue for the next frame.
#pragma once

namespace fx {

using HostLogCallback = void (*)(const char* line);

// Any thread. printf-style; no prefix, no newline; cut at 2047 characters.
void logMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Render thread: claims the calling thread for the log and forwards the
// lines other threads queued since the last flush, in arrival order.
void flushLog();

// Stores the host's callback (null removes it).
void setHostLogCallback(HostLogCallback callback);

// Lines that may wait between two flushes; later ones are dropped.
constexpr int kLogQueueLimit = 32;
constexpr int kLogLineLimit = 2047;

}  // namespace fx
