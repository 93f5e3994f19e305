/*
 * Counts calls to a chosen list of GL functions newer than 4.1 and records which loaded library
 * made them. It defines the GLX and EGL lookup functions itself: a lookup asks the next definition
 * for the driver's function, stores that pointer and hands back a counting wrapper. When the
 * wrapper is called it notes the caller, then forwards to the stored pointer. One macro list
 * generates the indices, names and wrappers, so a position means the same function in every table.
 * Pointers obtained by another route are not counted.
 */
#include "post41_calls.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

// Each watched entry point with the function-pointer type GLEW gives it.
#define QORFX_POST41_ENTRY_POINTS(X)                                             \
    /* KHR_debug, core in 4.3 */                                                 \
    X(glObjectLabel, PFNGLOBJECTLABELPROC)                                       \
    X(glGetObjectLabel, PFNGLGETOBJECTLABELPROC)                                 \
    X(glObjectPtrLabel, PFNGLOBJECTPTRLABELPROC)                                 \
    X(glGetObjectPtrLabel, PFNGLGETOBJECTPTRLABELPROC)                           \
    X(glDebugMessageCallback, PFNGLDEBUGMESSAGECALLBACKPROC)                     \
    X(glDebugMessageControl, PFNGLDEBUGMESSAGECONTROLPROC)                       \
    X(glDebugMessageInsert, PFNGLDEBUGMESSAGEINSERTPROC)                         \
    X(glGetDebugMessageLog, PFNGLGETDEBUGMESSAGELOGPROC)                         \
    X(glPushDebugGroup, PFNGLPUSHDEBUGGROUPPROC)                                 \
    X(glPopDebugGroup, PFNGLPOPDEBUGGROUPPROC)                                   \
    /* 4.2 */                                                                    \
    X(glTexStorage1D, PFNGLTEXSTORAGE1DPROC)                                     \
    X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC)                                     \
    X(glTexStorage3D, PFNGLTEXSTORAGE3DPROC)                                     \
    X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC)                             \
    X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC)                                   \
    X(glGetInternalformativ, PFNGLGETINTERNALFORMATIVPROC)                       \
    X(glDrawArraysInstancedBaseInstance, PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC) \
    /* 4.3 */                                                                    \
    X(glDispatchCompute, PFNGLDISPATCHCOMPUTEPROC)                               \
    X(glDispatchComputeIndirect, PFNGLDISPATCHCOMPUTEINDIRECTPROC)               \
    X(glCopyImageSubData, PFNGLCOPYIMAGESUBDATAPROC)                             \
    X(glClearBufferData, PFNGLCLEARBUFFERDATAPROC)                               \
    X(glClearBufferSubData, PFNGLCLEARBUFFERSUBDATAPROC)                         \
    X(glFramebufferParameteri, PFNGLFRAMEBUFFERPARAMETERIPROC)                   \
    X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC)                   \
    X(glInvalidateSubFramebuffer, PFNGLINVALIDATESUBFRAMEBUFFERPROC)             \
    X(glInvalidateTexImage, PFNGLINVALIDATETEXIMAGEPROC)                         \
    X(glInvalidateBufferData, PFNGLINVALIDATEBUFFERDATAPROC)                     \
    X(glTexStorage2DMultisample, PFNGLTEXSTORAGE2DMULTISAMPLEPROC)               \
    X(glTextureView, PFNGLTEXTUREVIEWPROC)                                       \
    X(glBindVertexBuffer, PFNGLBINDVERTEXBUFFERPROC)                             \
    X(glVertexAttribFormat, PFNGLVERTEXATTRIBFORMATPROC)                         \
    X(glVertexAttribBinding, PFNGLVERTEXATTRIBBINDINGPROC)                       \
    X(glMultiDrawArraysIndirect, PFNGLMULTIDRAWARRAYSINDIRECTPROC)               \
    X(glShaderStorageBlockBinding, PFNGLSHADERSTORAGEBLOCKBINDINGPROC)           \
    X(glGetProgramResourceIndex, PFNGLGETPROGRAMRESOURCEINDEXPROC)               \
    /* 4.4 */                                                                    \
    X(glBufferStorage, PFNGLBUFFERSTORAGEPROC)                                   \
    X(glClearTexImage, PFNGLCLEARTEXIMAGEPROC)                                   \
    X(glClearTexSubImage, PFNGLCLEARTEXSUBIMAGEPROC)                             \
    X(glBindBuffersBase, PFNGLBINDBUFFERSBASEPROC)                               \
    X(glBindTextures, PFNGLBINDTEXTURESPROC)                                     \
    X(glBindSamplers, PFNGLBINDSAMPLERSPROC)                                     \
    X(glBindImageTextures, PFNGLBINDIMAGETEXTURESPROC)                           \
    /* 4.5 */                                                                    \
    X(glCreateTextures, PFNGLCREATETEXTURESPROC)                                 \
    X(glCreateBuffers, PFNGLCREATEBUFFERSPROC)                                   \
    X(glCreateFramebuffers, PFNGLCREATEFRAMEBUFFERSPROC)                         \
    X(glCreateVertexArrays, PFNGLCREATEVERTEXARRAYSPROC)                         \
    X(glCreateSamplers, PFNGLCREATESAMPLERSPROC)                                 \
    X(glBindTextureUnit, PFNGLBINDTEXTUREUNITPROC)                               \
    X(glTextureStorage2D, PFNGLTEXTURESTORAGE2DPROC)                             \
    X(glTextureSubImage2D, PFNGLTEXTURESUBIMAGE2DPROC)                           \
    X(glTextureParameteri, PFNGLTEXTUREPARAMETERIPROC)                           \
    X(glNamedBufferData, PFNGLNAMEDBUFFERDATAPROC)                               \
    X(glNamedBufferStorage, PFNGLNAMEDBUFFERSTORAGEPROC)                         \
    X(glNamedBufferSubData, PFNGLNAMEDBUFFERSUBDATAPROC)                         \
    X(glNamedFramebufferTexture, PFNGLNAMEDFRAMEBUFFERTEXTUREPROC)               \
    X(glGetTextureImage, PFNGLGETTEXTUREIMAGEPROC)                               \
    X(glGetTextureSubImage, PFNGLGETTEXTURESUBIMAGEPROC)                         \
    X(glClipControl, PFNGLCLIPCONTROLPROC)                                       \
    X(glTextureBarrier, PFNGLTEXTUREBARRIERPROC)                                 \
    X(glMemoryBarrierByRegion, PFNGLMEMORYBARRIERBYREGIONPROC)                   \
    X(glGetGraphicsResetStatus, PFNGLGETGRAPHICSRESETSTATUSPROC)                 \
    /* 4.6 */                                                                    \
    X(glSpecializeShader, PFNGLSPECIALIZESHADERPROC)                             \
    X(glPolygonOffsetClamp, PFNGLPOLYGONOFFSETCLAMPPROC)

namespace post41 {

namespace {

// The list expands to k_glObjectLabel = 0, k_glGetObjectLabel = 1 and so on, which leaves
// kWatchedCount equal to the number of entries. A function added to the list thereby gets its
// name, slot and wrapper without further edits.
enum Index : int {
#define QORFX_INDEX(name, type) k_##name,
    QORFX_POST41_ENTRY_POINTS(QORFX_INDEX)
#undef QORFX_INDEX
    kWatchedCount
};

const char* const kNames[kWatchedCount] = {
#define QORFX_NAME(name, type) #name,
    QORFX_POST41_ENTRY_POINTS(QORFX_NAME)
#undef QORFX_NAME
};

// The driver's functions, filled when GLEW (or anyone) first asks.
std::atomic<void*> realFunctions[kWatchedCount];

// Guards the list behind calls(); hold it for as long as the returned reference is in use.
std::mutex callsMutex;
// A static inside the function is built on first use, so a GL call made during another file's
// static initialisation still finds a constructed list.
std::vector<Call>& calls() {
    static std::vector<Call> list;
    return list;
}

// Finds the loaded object that contains the address and keeps what follows the last slash:
// "/tmp/out/libdemo.so" becomes "libdemo.so". An address outside every loaded object gives
// "unknown code".
std::string callerName(const void* returnAddress) {
    Dl_info info{};
    if (dladdr(returnAddress, &info) == 0 || info.dli_fname == nullptr) return "unknown code";
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash != nullptr ? slash + 1 : info.dli_fname;
}

// Keeps one entry per pair of function and caller: two calls from one library and one from another
// give two entries, with counts 2 and 1. The caller is looked up before locking, which keeps
// dladdr out of the locked section.
void noteCall(int index, const void* returnAddress) {
    std::string caller = callerName(returnAddress);
    std::lock_guard<std::mutex> lock(callsMutex);
    for (Call& call : calls()) {
        if (call.entryPoint == kNames[index] && call.caller == caller) {
            ++call.count;
            return;
        }
    }
    calls().push_back({kNames[index], std::move(caller), 1});
}

// Left undefined, so a listed type that is not a GL function pointer fails to compile.
template <int I, typename F>
struct Counting;
// Takes the pointer type apart so that the wrapper has exactly the driver function's signature and
// calling convention. The index makes each wrapper distinct even where signatures agree, as with
// glPopDebugGroup and glTextureBarrier.
template <int I, typename R, typename... A>
struct Counting<I, R(GLAPIENTRY*)(A...)> {
    // noinline: the return address must be the caller's, not ours inlined
    // into a caller of the pointer (it is only ever called through one).
    __attribute__((noinline)) static R GLAPIENTRY call(A... args) {
        // The address has to be read here: inside noteCall, level 0 would be this wrapper and
        // every call would seem to come from this library.
        noteCall(I, __builtin_return_address(0));
        // The slot is filled by then, because substitute() stores the pointer before it gives the
        // wrapper out. Returning the call's result also compiles for void functions.
        return reinterpret_cast<R(GLAPIENTRY*)(A...)>(realFunctions[I].load())(args...);
    }
};

using AnyFunction = void (*)();

// The shared type serves for storage only; a pointer has to be cast back to its own GL type before
// it is called.
const AnyFunction kWrappers[kWatchedCount] = {
#define QORFX_WRAPPER(name, type) reinterpret_cast<AnyFunction>(&Counting<k_##name, type>::call),
    QORFX_POST41_ENTRY_POINTS(QORFX_WRAPPER)
#undef QORFX_WRAPPER
};

// Compares whole names, so a variant with a vendor suffix, such as glTextureBarrierNV, is not
// watched. Null gives -1, like an unknown name.
int watchedIndex(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kWatchedCount; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

// The wrapper in place of the driver's function, or the driver's function
// itself for names nobody watches (and for ones the driver lacks).
AnyFunction substitute(const char* name, AnyFunction real) {
    const int index = watchedIndex(name);
    // A null result has to stay null: a wrapper in its place would make a missing function look
    // available and then call through an empty slot.
    if (index < 0 || real == nullptr) return real;
    // A later lookup of the same name overwrites the slot, which also redirects wrappers handed
    // out earlier.
    realFunctions[index].store(reinterpret_cast<void*>(real));
    return kWrappers[index];
}

// RTLD_NEXT searches the objects loaded after this one. An ordinary search could find the function
// defined below and recurse without end. The result is null if no later object has the symbol.
template <typename F>
F nextDefinition(const char* symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

// Returns a copy made under the lock, so calls that follow do not change the caller's list.
std::vector<Call> callsSinceReset() {
    std::lock_guard<std::mutex> lock(callsMutex);
    return calls();
}

// Clears the tally but leaves realFunctions alone, since wrappers already handed out still forward
// through it.
void resetCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls().clear();
}

// Counts the functions that were looked up and found. With a result of 0 no wrapper was handed
// out, so an empty call list would prove nothing.
int wrappedEntryPoints() {
    int count = 0;
    for (const auto& real : realFunctions) count += real.load() != nullptr ? 1 : 0;
    return count;
}

bool isWatched(const std::string& name) { return watchedIndex(name.c_str()) >= 0; }

}  // namespace post41

// The process's definitions of the loaders' lookup functions (see the header).
extern "C" {

using GlxLookup = post41::AnyFunction (*)(const GLubyte*);
using EglLookup = post41::AnyFunction (*)(const char*);

// The next definition is searched for once, on the first call. If there is none, each lookup
// returns null, which the loader sees as a missing function.
__attribute__((visibility("default"))) post41::AnyFunction glXGetProcAddressARB(const GLubyte* name) {
    static const GlxLookup real = post41::nextDefinition<GlxLookup>("glXGetProcAddressARB");
    return post41::substitute(reinterpret_cast<const char*>(name), real != nullptr ? real(name) : nullptr);
}

__attribute__((visibility("default"))) post41::AnyFunction glXGetProcAddress(const GLubyte* name) {
    static const GlxLookup real = post41::nextDefinition<GlxLookup>("glXGetProcAddress");
    return post41::substitute(reinterpret_cast<const char*>(name), real != nullptr ? real(name) : nullptr);
}

// EGL may return a pointer even for a function the context does not support, so a wrapper obtained
// here is no proof of support.
__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
    static const EglLookup real = post41::nextDefinition<EglLookup>("eglGetProcAddress");
    return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
        post41::substitute(name, real != nullptr ? real(name) : nullptr));
}

}  // extern "C"
