// The station tables of the tracking library.
#include "track/itrack.h"

extern "C" {

// Static storage starts all of these tables at zero, so a reader finds null pointers and zero
// flags until something is entered in a record.
ItSensor ItSensorSet[IT_SENSOR_COUNT];
ItImu ItImuConst[IT_STATION_COUNT];
int32_t ItStationState[IT_SENSOR_COUNT];
int32_t ItStationsCreated;
double ItStatePool[IT_SENSOR_COUNT][IT_SLOT_COUNT];
int32_t EmittersFixed;
uint8_t ItReferenceFlags[IT_SENSOR_COUNT];

int itIsNavChip(uint32_t deviceType) {
    return deviceType == 22 || (deviceType >= 130 && deviceType <= 132) || (deviceType >= 150 && deviceType <= 152);
}

}  // extern "C"
