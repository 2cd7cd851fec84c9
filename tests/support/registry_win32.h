// Registry fixtures: keys and values that a test writes below HKEY_LOCAL_MACHINE of its wine
// prefix, made volatile and removed again when the fixture goes (keys it made whole, values it
// put into keys that were there before). Tests that use it hold the prefix's resource lock.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qvtest {

class RegistryFixture {
public:
    RegistryFixture() = default;
    ~RegistryFixture();
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

    void makeKey(const std::string& key);
    void setText(const std::string& key, const std::string& name, const std::string& value);
    void setNumber(const std::string& key, const std::string& name, DWORD value);

private:
    HKEY open(const std::string& key);   // made where missing; the caller closes it
    bool madeByUs(const std::string& key) const;

    std::vector<std::string> madeKeys_;                          // topmost keys made here
    std::vector<std::pair<std::string, std::string>> values_;    // values put into older keys
};

}  // namespace qvtest
