// The device families whose class commands the emulator plays beside its core: beacon hubs
// (sensor_bus_hubs.cpp) and the station devices - receivers, cameras, PSEC devices and
// navigation chips (sensor_bus_classes.cpp). Each family answers -1 for what is not its own.
#pragma once
#include "sim/sensor_bus.h"

namespace qvsim {

bool isHub(int type);
int hubPayload(int command, int type);
int hubExecute(BusDevice& device, int command, const uint8_t* payload, int n,
               std::vector<uint8_t>& data);

}  // namespace qvsim
