// The golden calibration images of tests/base/calimages/ (written by make_images.py there):
// image bytes, and the value files that list a record field by field.
#pragma once
#include <string>
#include <vector>

namespace qvtest {

// One line of a value file: a field name and up to two values (the second repeats the first
// when the line has one).
struct GoldenValue {
    std::string name;
    double value[2];
};

std::string goldenBytes(const std::string& file);
std::vector<GoldenValue> goldenValues(const std::string& file);

}  // namespace qvtest
