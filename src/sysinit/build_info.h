// The build's own values: what the login banner shows and what the settings
// record as the firmware's revision.
#pragma once

#ifndef SERVICE_REVISION
#define SERVICE_REVISION "1"
#endif

inline constexpr const char kProductName[] = "Orvane";
inline constexpr const char kFirmwareVersion[] = "1.0";
inline constexpr const char kBuildRevision[] = SERVICE_REVISION;
inline constexpr const char kBuildType[] = "std";
