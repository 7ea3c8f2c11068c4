// Small readers for tests: a host file's bytes and a registry value as text.
#pragma once

#include <string>

#include "platform/registry.h"

namespace testsupport {

// The whole content of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& hostPath);

// A string value of the station's registry, or "<no key>" / "<no value>" when it is missing.
std::string RegistryString(win::HKEY root, const std::string& path, const std::string& name);

}  // namespace testsupport
