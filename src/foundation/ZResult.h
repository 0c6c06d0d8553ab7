// Result codes: every operation reports success (0) or a negative failure
// code instead of throwing. One table gives each known code a short text and
// one mapping turns POSIX error numbers into codes.
//
// Threading: everything here is pure (apart from one debug log line for an
// unmapped error number) and may be called on any thread.
#pragma once

#include <cstdint>

enum ZResultCode : int32_t {
  kZResultOK = 0,
  kZResultFail = -1,
  kZResultTimeout = -2,
  kZResultCancelled = -3,
  kZResultOverflow = -4,
  kZResultInvalidArguments = -5,
  kZResultIncomplete = -6,
  kZResultNotImplemented = -7,
  kZResultNoPermission = -8,
  kZResultNotFound = -9,
  kZResultInsufficientData = -10,
  kZResultBadDescriptor = -14,

  kZResultSocketAddressInUse = -100,
  kZResultSocketInProgress = -101,
  // The operation would block: try again once the source is ready.
  kZResultSocketEmpty = -102,
  kZResultEOF = -103,
  kZResultSocketConnectionRefused = -104,
  kZResultSocketHostUnreachable = -105,
  kZResultSocketReset = -106,
  kZResultSocketHostDown = -107,
  kZResultSocketNotConnected = -108,
  kZResultSocketBrokenPipe = -109,
  kZResultBufferFull = -110,
  kZResultSocketNetworkDown = -111,
  kZResultSocketNetworkUnreachable = -112,
  kZResultSocketAddressNotAvailable = -113,
  kZResultNotSupported = -114,
  // The process or the system is out of descriptors (EMFILE, ENFILE): back
  // off until some are closed rather than retrying at once.
  kZResultTooManyOpenFiles = -115,
  kZResultNotReady = -120,
  kZResultZLibError = -130,
  kZResultZLibBufError = -131,
  // WebSocket reads: the bytes handed out belong to a control frame (or one
  // has arrived), or to a text frame.
  kZResultWebSocketControl = -150,
  kZResultWebSocketText = -151,

  kZResultFileIOError = -500,
  kZResultFileAccessDenied = -501,
  kZResultFileBusy = -502,
  kZResultFileExists = -503,
  kZResultFileReadOnlyFS = -504,
  kZResultFileInsufficientPermissions = -505,
  kZResultFileNotFound = -506,
  kZResultFileQuotaExceeded = -507,
  kZResultFileTooLarge = -508,
  kZResultFileNoSpace = -509,

  kZResultServiceExists = -550,
  kZResultServiceMarkedForDelete = -551,
  kZResultServiceDoesNotExist = -552,
  kZResultServiceAlreadyRunning = -553,

  // HTTP; here rather than in the HTTP library so that the error texts
  // name them without linking it. The URL text of a download is no URL, or
  // the response status is outside 200 to 206:
  kZResultDownloadRefused = -600,
  kZResultHTTPBadServerResponse = -601,
  kZResultHTTPHeadTooLarge = -602,
  kZResultHTTPBadContentLength = -603,
  kZResultNoInternetConnection = -605,

  kZResultFBUnsupportedColorDepth = -1000,
  kZResultFBInvalidMessageFormat = -1001,
  kZResultFBDecoderInternalError = -1002,

  kZResultRFBAddressResolveError = -1500,
  kZResultRFBConnectionTimeout = -1501,
  kZResultRFBConnectionError = -1502,
  kZResultRFBConnectToSelf = -1503,
  kZResultRFBReconnecting = -1504,
  kZResultRFBVersionStringInvalid = -2000,
  kZResultRFBVersionUnsupported = -2001,
  kZResultRFBManagementAppOpen = -2002,
  kZResultRFBExtendedSecurityError = -2003,
  kZResultRFBClosedByRemoteUser = -2006,
  kZResultRFBInvalidData = -2007,
  kZResultRFBAuthFailed = -2050,
  kZResultRFBTooManyConnections = -2051,
  kZResultRFBNoSecurityTypeChosen = -2052,
  kZResultRFBRequestDeclined = -2053,
  kZResultRFBConnectingToItself = -2054,
  kZResultRFBAuthRefused = -2058,
  kZResultRFBVeNCryptVersion = -2059,
  kZResultRFBVeNCryptNoSubtype = -2060,
  kZResultRFBCredentialMismatch = -2061,
  kZResultRFBCredentialRefused = -2062,
  kZResultRFBPermissionTimeout = -2063,
  kZResultRFBQuestionInReconnect = -2070,
  kZResultDisconnectedForInactivity = -2072,

  kZResultSSHFailed = -2105,
  kZResultSSHNegotiationFailed = -2106,
  kZResultSSHAuthenticationFailed = -2108,
  kZResultSSHFileNotFound = -2111,

  kZResultGSWrongMachineUID = -10001,
  kZResultGSTargetOffline = -10002,
  kZResultGSNoTunnelsFromServer = -10003,
  kZResultGSWrongAccessCode = -10008,
  kZResultGSNoTunnelsCanBeConnected = -10055,

  // The management console's broken cloud connection.
  kZResultConsoleBrokenConnection = -14058,
};

// Subsystems that keep codes of their own declare them as an enum and mark it
// here, so that those names turn into a ZResult as the foundation's do.
template <typename E>
inline constexpr bool kZIsResultCodeEnum = false;
template <>
inline constexpr bool kZIsResultCodeEnum<ZResultCode> = true;

// A result code: 0 is success, every failure is negative. It must be looked
// at: a caller that has no use for it says so, and why, with ignoreResult(). Only the
// named codes become a ZResult by themselves; a bare number (one read from a
// file, an errno, a count) has to be named as a code with ZResult(n).
struct [[nodiscard]] ZResult {
  int32_t m_code = kZResultOK;

  constexpr ZResult() = default;
  template <typename E>
  requires kZIsResultCodeEnum<E>
  constexpr ZResult(E code) : m_code(static_cast<int32_t>(code)) {}
  explicit constexpr ZResult(int32_t code) : m_code(code) {}
  constexpr operator int32_t() const { return m_code; }
  constexpr bool succeeded() const { return m_code >= 0; }
  constexpr bool failed() const { return m_code < 0; }
};

// Drops a result on purpose, saying why in place.
constexpr void ignoreResult(ZResult, const char* /*why*/) {}

// The table's text for a known code, "Unknown" for any other. The table
// holds every code the sources declare, here or in a subsystem's header
// (TLS, proxy, HTTP ...). Never freed.
const char* resultCodeText(int32_t code);

// The code for a POSIX error number; an unmapped number answers kZResultFail.
ZResult resultFromErrno(int error);
// resultFromErrno of the calling thread's errno.
ZResult resultFromLastErrno();
// 0 for a zero flag, -1 ("Fail") for any other value.
ZResult resultFromFailureFlag(uint32_t flag);
