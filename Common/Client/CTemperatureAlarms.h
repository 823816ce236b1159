// The three server-temperature alarms, each raised once and re-armed with
// hysteresis. The temperature watcher feeds it every reading it sees.
#pragma once

#include <vector>

#include "Common/Client/CLogData.h"

class CTemperatureAlarms {
public:
    struct Alarm {
        int RaiseAt;   // raised when T >= RaiseAt
        int RearmBelow;  // re-armed when T < RearmBelow
        int Level;
    };
    struct Raised {
        int Level;
        CString Text;  // "Current server temperature = <T> °C"
    };

    // Readings below -998 mean "no temperature known" and change nothing.
    std::vector<Raised> Evaluate(int Temperature);

    static constexpr int NoTemperature = -998;

private:
    static const Alarm Alarms[3];
    bool RaisedFlags[3] = {false, false, false};
};
