/*
 * Feeds a series of readings to one CTemperatureAlarms object and compares the levels each one
 * raises, so what a step expects depends on the steps before it. English is loaded into the shared
 * Language first, because the last test compares the wording.
 */
#include "Common/Client/CTemperatureAlarms.h"

#include <gtest/gtest.h>

#include "Common/CLanguage.h"

namespace {

struct Step {
    int Temperature;
    std::vector<int> Levels;  // alarms raised by this reading, in order
};

void RunSteps(const std::vector<Step>& steps) {
    Language.Load(Language_EN);
    CTemperatureAlarms alarms;
    for (const auto& step : steps) {
        const auto raised = alarms.Evaluate(step.Temperature);
        std::vector<int> levels;
        for (const auto& r : raised) levels.push_back(r.Level);
        EXPECT_EQ(levels, step.Levels) << "at " << step.Temperature;
    }
}

TEST(CTemperatureAlarms, FirstWarningWithHysteresis) {
    // At 65 the warning stays latched, so the next 70 is silent; only after 59 does 70 raise it
    // again.
    RunSteps({{72, {LoglevelWarning}}, {72, {}}, {65, {}}, {70, {}}, {59, {}},
              {70, {LoglevelWarning}}});
}

TEST(CTemperatureAlarms, SuddenHeatRaisesAllThreeWarningsFirst) {
    // Falling to 79 rearms the error alone, so 85 raises one alarm, not three.
    RunSteps({{90, {LoglevelWarning, LoglevelWarning, LoglevelError}}, {90, {}},
              {79, {}}, {85, {LoglevelError}}});
}

TEST(CTemperatureAlarms, NoReadingChangesNothing) {
    RunSteps({{-999, {}}, {-5000, {}}, {72, {LoglevelWarning}}, {-999, {}}, {72, {}}});
}

TEST(CTemperatureAlarms, TextCarriesTheReading) {
    Language.Load(Language_EN);
    CTemperatureAlarms alarms;
    const auto raised = alarms.Evaluate(71);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_TRUE(raised[0].Text == L"Current server temperature = 71 \u00B0C") << raised[0].Text.toChar();
}

}  // namespace
