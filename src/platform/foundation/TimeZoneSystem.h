// What the time zone services ask of the system: the name of its time zone
// ("Europe/Berlin"), found the way the C library finds the zone. The TZ
// variable is only read, never set.
//
// Threading: any thread.
#pragma once

#include <string>

namespace nsfoundation {

// The system zone's name from the process's TZ and the files under "/".
std::string systemTimeZoneName();

// The same from a given TZ value (null = unset) and the files below root:
// - TZ set: its text without a leading ':' and, for a path into a zoneinfo
//   folder, the part after that folder; empty TZ means "UTC"; another
//   absolute path is named by its link target, else as if TZ were unset;
// - else the target of <root>/etc/localtime when it points into a zoneinfo
//   folder; else the first line of <root>/etc/timezone;
// - else "UTC", the C library's zone when nothing names one.
// The "posix/" and "right/" variants of the zone folder give the plain name.
std::string systemTimeZoneNameFrom(const char* tz, const std::string& root);

}  // namespace nsfoundation
