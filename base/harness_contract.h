// What the plugin promises the programs that drive it for tests, tools and
// benchmarks (host/, tools/render/, bench/, tests/) beyond its parameter
// rows: the debug labels of its analysis textures, its workers' thread names,
// which library runs which analysis, and the Person options.
// Header only and below everything, so the plugin side (analysis/, plugin/)
// and the harness read the same names and values.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace contract {

// Debug labels of the analysis textures, for debuggers and test hosts. The
// depth texture (224 x 224, 255 = near) carries its label once a map has been
// uploaded into it; the full-resolution person mask (255 = person) once it
// holds a real mask (an analysis result or the input's alpha).
inline constexpr const char* kDepthMapLabel = "depth-map";
inline constexpr const char* kPersonMaskLabel = "person-mask";

// The analysis workers' thread names, as debuggers and /proc show them: the
// tests find the workers by them, the benchmarks count their CPU time.
inline constexpr const char* kPersonWorkerThreadName = "qorfx-person";
inline constexpr const char* kDepthWorkerThreadName = "qorfx-depth";
// The person worker's multi-person detector runs beside it on a thread of
// its own, started with the first detection.
inline constexpr const char* kDetectorThreadName = "qorfx-detect";

// The analyses each library of the framework runs, by its four-character
// unique ID, so that a harness waits only for results that will come.
struct LibraryAnalyses {
    const char* uniqueId;
    bool person;
    bool depth;
};

// One row per effect of fx/effects.list.
inline constexpr LibraryAnalyses kLibraryAnalyses[] = {
#include "base/library_analyses.h"
};

// `uniqueId` holds four characters, not necessarily a terminated string. A
// library not listed is taken to run both, as the look does: waiting for a
// result that never comes costs time, going on without one that was coming
// gives a wrong picture.
inline LibraryAnalyses analysesOf(const char* uniqueId) {
    for (const LibraryAnalyses& entry : kLibraryAnalyses) {
        size_t same = 0;
        while (same < 4 && entry.uniqueId[same] == uniqueId[same]) ++same;
        if (same == 4) return entry;
    }
    return {"", true, true};
}

inline constexpr const char* kPersonParamName = "Person";

// The Person parameter's options. The host lists them in this order and an
// option's parameter value is its number.
enum class PersonMode : int32_t { Auto = 0, AiPerson = 1, InputAlpha = 2, WholeFrame = 3 };

struct PersonOption {
    PersonMode mode;
    const char* name;
};

inline constexpr PersonOption kPersonOptions[] = {
    {PersonMode::Auto, "Auto"},
    {PersonMode::AiPerson, "AI Person"},
    {PersonMode::InputAlpha, "Input Alpha"},
    {PersonMode::WholeFrame, "Whole Frame"},
};

// The parameter value that selects `mode`.
constexpr float personValue(PersonMode mode) { return static_cast<float>(mode); }

// The element name the host shows for `mode`.
constexpr const char* personOptionName(PersonMode mode) { return kPersonOptions[static_cast<size_t>(mode)].name; }

// The mode a stored value selects: rounded half away from zero, values
// beyond either end select that end.
inline PersonMode personModeFromValue(float value) {
    const long mode = std::lround(value);
    if (mode <= 0) return PersonMode::Auto;
    if (mode >= 3) return PersonMode::WholeFrame;
    return static_cast<PersonMode>(mode);
}

namespace detail {

constexpr size_t textLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// The names, a '|' between two, and the terminating zero.
constexpr size_t personOptionListSize() {
    size_t size = 0;
    for (const PersonOption& option : kPersonOptions) size += textLength(option.name) + 1;
    return size;
}

constexpr std::array<char, personOptionListSize()> joinPersonOptions() {
    std::array<char, personOptionListSize()> list{};
    size_t at = 0;
    for (const PersonOption& option : kPersonOptions) {
        if (at > 0) list[at++] = '|';
        for (const char* c = option.name; *c != '\0'; ++c) list[at++] = *c;
    }
    return list;
}

constexpr bool optionsAreInModeOrder() {
    for (size_t i = 0; i < std::size(kPersonOptions); ++i)
        if (static_cast<size_t>(kPersonOptions[i].mode) != i) return false;
    return true;
}

}  // namespace detail

// personValue and personOptionName rely on it.
static_assert(detail::optionsAreInModeOrder(), "the Person options are listed in the order of their values");

// The Person row's option text: the names separated by '|'.
inline constexpr std::array<char, detail::personOptionListSize()> kPersonOptionList = detail::joinPersonOptions();

}  // namespace contract
