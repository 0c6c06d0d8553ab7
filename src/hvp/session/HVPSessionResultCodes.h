// The result codes an HVP session reports for the agent's refusals and
// its own failures; the user's texts are found by them (error-text table).
#pragma once

#include <cstdint>

constexpr int32_t kHVPResultAgentStartFailed = -10150;
constexpr int32_t kHVPResultElevationRejected = -10146;
constexpr int32_t kHVPResultNoLogonServers = -10142;
constexpr int32_t kHVPResultSessionLimit = -10138;
constexpr int32_t kHVPResultNewSessionFailed = -10132;
constexpr int32_t kHVPResultNoUserSession = -10131;
constexpr int32_t kHVPResultTemporarilyBanned = -10129;
constexpr int32_t kHVPResultFileTransferDeclined = -10124;
constexpr int32_t kHVPResultNoUsableAuthType = -10122;
constexpr int32_t kHVPResultConsoleLocked = -10121;
constexpr int32_t kHVPResultNoUserLoggedOn = -10119;
constexpr int32_t kHVPResultUnknownAuthError = -10151;
constexpr int32_t kHVPResultNoResponse = -10109;
constexpr int32_t kHVPResultWrongSession = -10134;
