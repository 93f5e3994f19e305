// Export seam: the plugin's only public symbols are plugMain and SetLogCallback.
#pragma once

#if defined(_WIN32)
#define QORFX_EXPORT extern "C" __declspec(dllexport)
#else
#define QORFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif
