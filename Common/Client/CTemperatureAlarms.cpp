/*
 * Turns a temperature reading into the alarms it newly raises; RaisedFlags carries the state from
 * one call to the next.
 */
#include "Common/Client/CTemperatureAlarms.h"

#include "Common/CLanguage.h"

// In this order, so that a sudden high reading reports the warnings first.
const CTemperatureAlarms::Alarm CTemperatureAlarms::Alarms[3] = {
    {70, 60, LoglevelWarning},
    {80, 70, LoglevelWarning},
    {85, 80, LoglevelError},
};

std::vector<CTemperatureAlarms::Raised> CTemperatureAlarms::Evaluate(int Temperature) {
    std::vector<Raised> raised;
    if (Temperature < NoTemperature) return raised;
    for (int i = 0; i < 3; ++i) {
        const Alarm& alarm = Alarms[i];
        // From a fresh start 82 raises the first two alarms. A following 75 changes nothing, and
        // 65 re-arms only the second, which can then report again at 80.
        if (!RaisedFlags[i] && Temperature >= alarm.RaiseAt) {
            RaisedFlags[i] = true;
            CString text;
            text.Format(Language.Common_CurrentTemperature.toWChar(), Temperature);
            raised.push_back({alarm.Level, text});
        } else if (RaisedFlags[i] && Temperature < alarm.RearmBelow) {
            RaisedFlags[i] = false;
        }
    }
    return raised;
}
