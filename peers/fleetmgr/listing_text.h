// How fleetmgr's listings (status, inventory) write recorded texts: one record per line, fields
// separated by tabs, so backslash, tab, CR and LF of a text are written \\, \t, \r, \n.
#pragma once

#include <string>

namespace fleetmgr {

std::string Escaped(const std::string& text);

}  // namespace fleetmgr
