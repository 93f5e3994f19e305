// Keeps this library loaded for the rest of the host process's life.
//
// Worker threads run the library's code. A host may unload a plugin (dlclose,
// FreeLibrary) while a worker is still finishing its frame; without a pin the
// code under that thread would vanish. The pin is taken once per process,
// before the first worker thread starts.
#pragma once

namespace fx {

// Any thread; only the first call does anything. Returns whether the library
// is pinned (false when the platform refused; workers still start, the host
// then simply must not unload us while they run).
bool pinLibraryInProcess();

}  // namespace fx
