// Splitting a device setup "name,key=value,..." (shared by the registry and its tests).
#pragma once

#include <map>
#include <string>

namespace volmik::sim {

// False with the reason in error for an empty name, an item without '=' or a key given twice.
bool parse_setup(const std::string& setup, std::string& name,
                 std::map<std::string, std::string>& values, std::string& error);

}  // namespace volmik::sim
