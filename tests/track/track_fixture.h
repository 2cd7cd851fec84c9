// Shared set-up of the tracking tests: fresh station tables and an IMU record with a plain
// calibration (identity misalignments, unit magnetometer scales).
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "base/kalman.h"
#include "track/itrack.h"
#include "track/sensor.h"
#include "track/track_error.h"

namespace tracktest {

inline void plainImu(ItImu& imu) {
    std::memset(&imu, 0, sizeof imu);
    imu.accelMask = 7;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(imu.alignment, I, sizeof I);
    std::memcpy(imu.accelMisalignInv, I, sizeof I);
    std::memcpy(imu.gyroMisalignInv, I, sizeof I);
    std::memcpy(imu.magMisalignInv, I, sizeof I);
    for (double& s : imu.magScale) s = 1.0;
}

// Fresh sensor records; the filters of the old ones are freed first.
inline void freshSensors() {
    for (ItSensor& s : ItSensorSet) {
        KFdestroy(s.filter);
        s.filter = nullptr;
    }
    sensorSetConstInit();
}

class Stations : public testing::Test {
protected:
    void SetUp() override {
        for (ItImu& imu : ItImuConst) plainImu(imu);
        freshSensors();
    }
    void TearDown() override { freshSensors(); }
    static ItSensor& station(int i) { return ItSensorSet[i]; }
    static StationConfig configOf(int i) {
        StationConfig c;
        sensorGetConfig(&ItSensorSet[i], &c);
        return c;
    }
};

}  // namespace tracktest
