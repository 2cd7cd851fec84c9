// A tracker record owned by a test, set up as detection would leave it for the configuration
// files: handle, family, model, model text, station count and the engine flag.
#pragma once
#include "api/tracker_table.h"
#include "base/text.h"

#include <memory>

namespace qvtest {

class ConfigTracker {
public:
    ConfigTracker(int handle, int family, int model, int stations = 1, bool engine = false)
        : record_(std::make_unique<TrackerRecord>()) {
        record_->handle = handle;
        record_->hardware.family = family;
        record_->hardware.model = model;
        record_->hardware.maxStations = stations;
        record_->hardware.engineDevice = engine ? 1 : 0;
        record_->hardware.pseLimit = 300;
        textCopy(record_->hardware.modelText, QVD_SystemName(model));
        for (int i = 0; i < QVD_MAX_STATIONS; ++i) record_->stations[i].settings.stationId = i + 1;
    }
    TrackerRecord* record() { return record_.get(); }
    void setModelText(const char* text) { textCopy(record_->hardware.modelText, text); }

private:
    std::unique_ptr<TrackerRecord> record_;
};

}  // namespace qvtest
