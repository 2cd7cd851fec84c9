/*
 * Writes test keys and values below HKEY_LOCAL_MACHINE and remembers what it needs to undo them:
 * for a key it had to create, the topmost missing part of the path; for a value in an older key,
 * the key and name. The setters go through open, which does the bookkeeping for keys, and the
 * destructor works through both lists.
 */
#include "support/registry_win32.h"

#include <gtest/gtest.h>

namespace qvtest {
namespace {

bool exists(const std::string& key) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

}  // namespace

RegistryFixture::~RegistryFixture() {
    for (const auto& [key, name] : values_) {
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) continue;
        RegDeleteValueA(h, name.c_str());
        RegCloseKey(h);
    }
    for (auto it = madeKeys_.rbegin(); it != madeKeys_.rend(); ++it) RegDeleteTreeA(HKEY_LOCAL_MACHINE, it->c_str());
}

// The added backslash keeps siblings apart: with A\B made here, A\B\C matches but A\BC does not.
bool RegistryFixture::madeByUs(const std::string& key) const {
    for (const std::string& made : madeKeys_)
        if (key == made || key.rfind(made + "\\", 0) == 0) return true;
    return false;
}

HKEY RegistryFixture::open(const std::string& key) {
    std::string path = key;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (!madeByUs(path)) {
        // The first part of the path that is missing is ours to take away again.
        for (size_t at = 0; at != std::string::npos;) {
            // Tries ever longer prefixes: for A\B\C with only A present, A passes and A\B is
            // recorded, so deleting that tree takes C along. At the last part find gives npos,
            // substr returns the whole path and the loop ends.
            at = path.find('\\', at + 1);
            std::string part = path.substr(0, at);
            if (!exists(part)) {
                madeKeys_.push_back(part);
                break;
            }
        }
    }
    HKEY h = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &h, nullptr);
    EXPECT_EQ(result, ERROR_SUCCESS) << path;
    return result == ERROR_SUCCESS ? h : nullptr;
}

void RegistryFixture::makeKey(const std::string& key) {
    if (HKEY h = open(key)) RegCloseKey(h);
}

void RegistryFixture::setText(const std::string& key, const std::string& name, const std::string& value) {
    bool older = !madeByUs(key) && exists(key);
    HKEY h = open(key);
    if (!h) return;
    // The size counts the terminating null, which belongs to REG_SZ data.
    EXPECT_EQ(RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(h);
    if (older) values_.emplace_back(key, name);
}

void RegistryFixture::setNumber(const std::string& key, const std::string& name, DWORD value) {
    bool older = !madeByUs(key) && exists(key);
    HKEY h = open(key);
    if (!h) return;
    EXPECT_EQ(RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(h);
    // A value in a key made here needs no entry, as that key's whole tree is deleted.
    if (older) values_.emplace_back(key, name);
}

}  // namespace qvtest
