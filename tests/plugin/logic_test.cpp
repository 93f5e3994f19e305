// Pure rules of the plugin layer: option splitting, display texts, bar phase,
// the Person mode and the frame clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/harness_contract.h"
#include "plugin/descriptor.h"
#include "plugin/frame_clock.h"
#include "plugin/fx_plugin.h"

namespace {

// The result has one piece more than the text has bars: "a||b" has two bars and gives three
// pieces, the middle one empty. Null counts as empty text and gives a single empty piece, not an
// empty list.
TEST(SplitOptions, CutsAtEveryBarAndKeepsEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // The Person row's option text, joined from the harness contract's list.
        {contract::kPersonOptionList.data(), {"Auto", "AI Person", "Input Alpha", "Whole Frame"}},
        {nullptr, {""}},
        {"", {""}},
        {"a||b", {"a", "", "b"}},
        {"a|", {"a", ""}},
        {"|", {"", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitOptions(c.text), c.names) << (c.text != nullptr ? c.text : "(null)");
    }
}

// A spec reads "minimum|maximum|format", and the text shows minimum + value * (maximum - minimum).
// The range "-1|1" turns 0.75 into -1 + 0.75 * 2 = 0.5, printed with "%.3f" as "0.500".
TEST(ParamDisplay, FollowsTheRowsDisplaySpec) {
    struct Case {
        ParamDescriptor row;
        float value;
        const char* expected;
    };
    const ParamDescriptor plain = {"Near", ParamType::Float, 0.5f, "", nullptr, kDisplayPlain};
    const ParamDescriptor percent = {"Dot Grid", ParamType::Float, 0.35f, "", nullptr, kDisplayPercent};
    const ParamDescriptor noSpec = {"Raw", ParamType::Float, 0.0f, "", nullptr, nullptr};
    // A Bool row ignores its spec: with the percent display 1.0 would read "100 %", but "1.00" is
    // expected.
    const ParamDescriptor boolean = {"Invert", ParamType::Bool, 0.0f, "", nullptr, kDisplayPercent};
    const ParamDescriptor ranged = {"Range", ParamType::Float, 0.0f, "", nullptr, "-1|1|%.3f"};
    // Here the maximum cannot be read and stays 1, so 0.5 gives 10 + 0.5 * (1 - 10) = 5.5.
    const ParamDescriptor onlyMinimum = {"Half", ParamType::Float, 0.0f, "", nullptr, "10|x|%.0f"};
    const ParamDescriptor noFormat = {"NoFormat", ParamType::Float, 0.0f, "", nullptr, "0|100"};
    const Case cases[] = {
        {plain, 0.5f, "50"},
        {plain, 0.25f, "25"},
        {percent, 0.35f, "35 %"},
        {percent, 0.6f, "60 %"},
        {percent, 1.0f, "100 %"},
        {noSpec, 0.25f, "0.25"},
        {boolean, 1.0f, "1.00"},
        {ranged, 0.75f, "0.500"},
        // Only the numbers that were read replace the 0..1 range; the format
        // stays "%.2f" unless both were read.
        {onlyMinimum, 0.5f, "5.50"},
        {noFormat, 0.5f, "50.00"},
    };
    for (const Case& c : cases) {
        char text[128];
        formatParamDisplay(c.row, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.row.name << " at " << c.value;
    }
}

// 1e30 has 31 digits before the point. With 8 bytes, 7 digits and the terminator remain, so the
// output is cut and still ends properly.
TEST(ParamDisplay, CutsLongOutputToTheBuffer) {
    const ParamDescriptor huge = {"Huge", ParamType::Float, 0.0f, "", nullptr, "0|1e30|%.0f"};
    char text[128];
    formatParamDisplay(huge, 1.0f, text, sizeof text);
    EXPECT_EQ(std::string(text).size(), 31u);  // 1e30 printed in full fits
    char small[8];
    formatParamDisplay(huge, 1.0f, small, sizeof small);
    EXPECT_EQ(std::string(small).size(), 7u);
}

// The fraction is taken towards minus infinity: -0.25 becomes -0.25 - (-1) = 0.75. NaN, infinity
// and magnitudes from one million up return the previous value instead. 1000000 has no fraction,
// so its 0.5 can only be the previous value; 999999.5 is still accepted, and its previous value of
// 0.1 differs so that a wrong fallback would show.
TEST(BarPhase, KeepsTheFractionAndIgnoresUnusableValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float phase;
        float previous;
        float expected;
    };
    const Case cases[] = {
        {2.25f, 0.5f, 0.25f},  {-0.25f, 0.5f, 0.75f}, {0.0f, 0.5f, 0.0f},
        {1000000.0f, 0.5f, 0.5f}, {-1000000.0f, 0.5f, 0.5f}, {nan, 0.5f, 0.5f},
        {inf, 0.5f, 0.5f},     {8388608.0f, 0.5f, 0.5f}, {999999.5f, 0.1f, 0.5f},
        // The fraction of a tiny negative phase rounds to 1.0 in float: stored as 0.
        {-1e-9f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(barPhaseFraction(c.phase, c.previous), c.expected) << "phase " << c.phase;
    }
}

// The rows 0.5 and 2.5 tell this rounding from half-to-even, which would give 0 and 2 where 1 and
// 3 are expected.
TEST(PersonMode, TheStoredValueRoundsHalvesAwayFromZero) {
    struct Case {
        float value;
        fx::PersonMode mode;
    };
    for (const Case c : {Case{0.0f, fx::PersonMode::Auto}, Case{0.49f, fx::PersonMode::Auto},
                         Case{0.5f, fx::PersonMode::AiPerson}, Case{1.49f, fx::PersonMode::AiPerson},
                         Case{1.5f, fx::PersonMode::InputAlpha}, Case{2.5f, fx::PersonMode::WholeFrame},
                         Case{3.0f, fx::PersonMode::WholeFrame}}) {
        EXPECT_EQ(personModeFromValue(c.value), c.mode) << c.value;
    }
}

TEST(FrameClock, TimesFramesAndRestartsAfterAPause) {
    struct Step {
        double now;
        double time;
        double step;
    };
    // The rows run in order on one clock, so each expectation depends on the rows before it. The
    // first frame has no predecessor and gets a nominal 1/60 s step. A gap of 0.5 s caps the step
    // at 0.25 but adds in full to the time; a gap of 3 s sets the time back to 0 while the step
    // stays at the cap.
    const Step steps[] = {
        {10.0, 0.0, 1.0 / 60.0},    // first frame
        {10.02, 0.02, 0.02},        // 20 ms later
        {10.52, 0.52, 0.25},        // 0.5 s gap: step capped, time keeps growing
        {13.52, 0.0, 0.25},         // 3 s gap: time restarts
        {13.52, 0.0, 0.0},          // no time passed
    };
    fx::FrameClock clock;
    for (const Step& s : steps) {
        const fx::FrameClock::Tick tick = clock.advance(s.now);
        EXPECT_NEAR(tick.time, s.time, 1e-9) << "at " << s.now;
        EXPECT_NEAR(tick.step, s.step, 1e-9) << "at " << s.now;
    }
}

TEST(FrameClock, ReadingsAreMonotonic) {
    const double first = fx::clockNowSeconds();
    const double second = fx::clockNowSeconds();
    EXPECT_GE(first, 0.0);
    // Equal readings are allowed, since two calls can fall within one tick of the clock.
    EXPECT_GE(second, first);
}

}  // namespace
