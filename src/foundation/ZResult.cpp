/*
 * Translates in two directions that do not depend on each other: a result code to a short text, by
 * searching a constant table, and a POSIX error number to a result code, by a switch. A caller
 * that wants the text of a failed system call chains them, first resultFromErrno() or
 * resultFromLastErrno(), then resultCodeText(). No state is kept between calls; the one input not
 * passed as an argument is the calling thread's errno.
 */
#include "foundation/ZResult.h"

#include <cerrno>
#include <cstring>

#include "foundation/ZLog.h"

namespace {

// The code is a plain int32_t rather than a ZResultCode because the table also holds numbers which
// that enum does not declare, such as -12 and -12001.
struct CodeText {
  int32_t code;
  // Points to a string literal, which lives as long as the program, so resultCodeText() can hand
  // it out without a copy.
  const char* text;
};

// The rows run from 0 downwards for the reader's sake only, since the search does not use the
// order. The first match wins, so a second row with the same code would never be reached. Numbers
// in the gaps, such as -11, come out as "Unknown". The tests compare a number of these texts
// letter for letter.
constexpr CodeText kCodeTexts[] = {
    {0, "OK"},
    {-1, "Fail"},
    {-2, "Timeout"},
    {-3, "Cancelled"},
    {-4, "Overflow"},
    {-5, "Invalid arguments"},
    {-6, "Incomlete"},
    {-7, "Not implemented"},
    {-8, "No permission"},
    {-9, "Not found"},
    {-10, "Insufficient data"},
    {-12, "UDP: payload too large"},
    {-14, "Bad descriptor"},
    {-16, "Keychain: bad key"},
    {-100, "Socket: Address in use"},
    {-101, "Socket: In progress"},
    {-102, "Socket: Empty"},
    {-103, "EOF"},
    {-104, "Socket: connection refused"},
    {-105, "Socket: host unreachable"},
    {-106, "Socket: reset by peer"},
    {-107, "Socket: Host is down"},
    {-108, "Socket: not connected"},
    {-109, "Socket: broken pipe"},
    {-110, "Buffer full"},
    {-111, "Socket: network is down"},
    {-112, "Socket: network unreachable"},
    {-113, "Socket: address not available"},
    {-114, "Not supported"},
    {-115, "Too many open files"},
    {-120, "Not ready"},
    {-130, "ZLib error"},
    {-131, "Zlib buf error"},
    {-150, "WebSocket: control frame"},
    {-151, "WebSocket: text frame"},
    {-500, "File: I/O error"},
    {-501, "File: access denied"},
    {-502, "File: busy"},
    {-503, "File: exists"},
    {-504, "File: readonlyfs"},
    {-505, "File: insufficient permissions"},
    {-506, "File: no such file or directory"},
    {-507, "File: quota exceeded"},
    {-508, "File: too large"},
    {-509, "File: no space left on device"},
    {-550, "Service: exists"},
    {-551, "Service: marked for delete"},
    {-552, "Service: does not exist"},
    {-553, "Service: already running"},
    {-600, "HTTP: download refused"},
    {-601, "HTTP: bad server response"},
    {-602, "HTTP: response head too large"},
    {-603, "HTTP: bad content length"},
    {-605, "HTTP: no internet connection"},
    {-700, "Proxy: invalid response"},
    {-701, "Proxy: authentication failed"},
    {-702, "Proxy: unsupported authentication type"},
    {-703, "Proxy: authentication required"},
    {-1000, "FB: unsupported color depth"},
    {-1001, "FB: invalid message format"},
    {-1002, "FB: decoder internal error"},
    {-1500, "RFBClient: address resolve error"},
    {-1501, "RFBClient: connection timeout error"},
    {-1502, "RFBClient: connection error"},
    {-1503, "RFBClient: connection to this computer's own screen refused"},
    {-1504, "RFBClient: reconnecting"},
    {-2000, "RFBClient: protocol version string invalid"},
    {-2001, "RFBClient: protocol version unsupported"},
    {-2002, "RFBClient: management application is open"},
    {-2003, "RFBClient: extended security error"},
    {-2006, "The connection was closed by the remote user."},
    {-2007, "RFBClient: invalid data"},
    {-2050, "RFBClient: auth failed"},
    {-2051, "RFBClient: too many connections"},
    {-2052, "RFBClient: no security type chosen"},
    {-2053, "RFBClient: request declined"},
    {-2054, "RFBClient: connecting to itself"},
    {-2058, "RFBClient: auth refused"},
    {-2059, "RFBClient: unsupported VeNCrypt version"},
    {-2060, "RFBClient: no usable VeNCrypt security type"},
    {-2061, "RFBClient: credential fits no security type"},
    {-2062, "RFBClient: credential refused"},
    {-2063, "RFBClient: remote user did not answer"},
    {-2070, "RFBClient: question needed while reconnecting"},
    {-2072, "Disconnected for inactivity"},
    {-2105, "SSH: failed"},
    {-2106, "SSH: negotiation failed"},
    {-2108, "SSH: authentication failed"},
    {-2111, "SSH: file not found"},
    {-3034, "RD Gateway: RPC error"},
    {-10001, "GS: wrong machineuid"},
    {-10002, "GS: target is offline"},
    {-10003, "GS: no tunnels from server"},
    {-10008, "GS: wrong access code"},
    {-10055, "GS: no tunnels can be connected"},
    {-10100, "GS: relay connection failed"},
    {-10103, "HVP: unexpected message"},
    {-10104, "HVP: broken message"},
    {-10108, "HVP: graceful close"},
    {-10109, "HVP: the remote user did not answer"},
    {-10119, "HVP: no user logged on"},
    {-10121, "HVP: console locked"},
    {-10122, "HVP: no usable authentication type"},
    {-10124, "HVP: file transfer declined"},
    {-10126, "HVP: reconnect marker"},
    {-10127, "HVP: bad recording trailer"},
    {-10129, "HVP: too many wrong logins, banned for a while"},
    {-10131, "HVP: no user session"},
    {-10132, "HVP: new session failed"},
    {-10133, "Agent: display capture failed to start"},
    {-10134, "HVP: wrong session"},
    {-10138, "HVP: session limit reached"},
    {-10141, "HVP: forced reconnect"},
    {-10142, "HVP: no logon servers"},
    {-10143, "HVP: bad playback info"},
    {-10146, "HVP: elevation rejected"},
    {-10147, "GS: screen sharing relay failed"},
    {-10150, "HVP: agent failed to start"},
    {-10151, "HVP: unknown authentication error"},
    {-12000, "TLS: negotiation failed"},
    {-12001, "TLS: the certificate chain is not trusted"},
    {-12002, "TLS: the certificate's common name does not match the host"},
    {-12003, "TLS: the certificate is self-signed"},
    {-12004, "TLS: the certificate's alternative names do not match the host"},
    {-14058, "Console: broken cloud connection"},
};

}  // namespace

// Compares the code with each row in turn, so the cost grows with the table. A positive number has
// no row and answers "Unknown", although ZResult counts it as a success.
const char* resultCodeText(int32_t code) {
  for (const CodeText& entry : kCodeTexts)
    if (entry.code == code) return entry.text;
  // A text rather than null, so the answer can go straight into a %s or a string.
  return "Unknown";
}

// Call this only once an operation has failed: 0 has no case of its own, so it is logged and comes
// back as kZResultFail (-1), not as success.
ZResult resultFromErrno(int error) {
  switch (error) {
    case EPERM: return kZResultNoPermission;
    // The file group's -506, not the general kZResultNotFound (-9); a caller that checks for a
    // missing file must compare with the former.
    case ENOENT: return kZResultFileNotFound;
    case EIO: return kZResultFileIOError;
    case EBADF: return kZResultBadDescriptor;
    // The number alone decides, so an EACCES from a socket call also comes out as this file code,
    // while EPERM gives the general kZResultNoPermission.
    case EACCES: return kZResultFileAccessDenied;
    case EBUSY: return kZResultFileBusy;
    case EEXIST: return kZResultFileExists;
    case EFBIG: return kZResultFileTooLarge;
    case ENOSPC: return kZResultFileNoSpace;
    case EROFS: return kZResultFileReadOnlyFS;
    // Seen only where SIGPIPE is ignored, handled or suppressed, because the signal's default
    // action ends the process before the call returns.
    case EPIPE: return kZResultSocketBrokenPipe;
    // A non-blocking connect that has started answers this. The code is negative, so failed() is
    // true for it, and a caller that means to wait must compare with the code itself first.
    case EINPROGRESS: return kZResultSocketInProgress;
    case EADDRINUSE: return kZResultSocketAddressInUse;
    case EADDRNOTAVAIL: return kZResultSocketAddressNotAvailable;
    case ENETDOWN: return kZResultSocketNetworkDown;
    case ENETUNREACH: return kZResultSocketNetworkUnreachable;
    case ECONNRESET: return kZResultSocketReset;
    case ENOBUFS: return kZResultBufferFull;
    case ENOTCONN: return kZResultSocketNotConnected;
    // Shares the general timeout code, so one comparison covers system calls and other waits.
    case ETIMEDOUT: return kZResultTimeout;
    case ECONNREFUSED: return kZResultSocketConnectionRefused;
    case EHOSTDOWN: return kZResultSocketHostDown;
    case EHOSTUNREACH: return kZResultSocketHostUnreachable;
    case EDQUOT: return kZResultFileQuotaExceeded;
    case EOPNOTSUPP: return kZResultNotSupported;
    case EMFILE: return kZResultTooManyOpenFiles;
    case ENFILE: return kZResultTooManyOpenFiles;
    // A non-blocking call that cannot proceed yet is the socket group's
    // "would block", so callers retry once the source is ready.
    case EAGAIN: return kZResultSocketEmpty;
    // Leaves the switch for the log line below; mapped numbers return from their case and log
    // nothing.
    default: break;
  }
  char text[128];
  // Needs the GNU form of strerror_r, which returns the text and may leave the buffer unused;
  // hence the return value is logged, not the buffer. The XSI form returns an int, which does not
  // fit %s.
  zLog("ZResultPosix", nullptr, 3, "errno %d %s", error, strerror_r(error, text, sizeof text));
  return kZResultFail;
}

// Call it directly after the failed call, since a library call in between may overwrite errno.
ZResult resultFromLastErrno() { return resultFromErrno(errno); }

// Zero means success here, the reverse of a bool. The flag's value is lost: 1 and UINT32_MAX both
// give -1.
ZResult resultFromFailureFlag(uint32_t flag) { return flag == 0 ? kZResultOK : kZResultFail; }
