// codec_tool mode over the rotating log file in a scratch folder (see
// logrotate_crosscheck.py).
//
//   codec_tool logrotate   a program in, one operation a line; NAME is a
//                          name inside FOLDER, the folder given by "dir".
//     dir FOLDER           the folder the names below are in
//     open NAME MAX FILES  openPath -> "r RESULT"
//     write BYTES          write of hex BYTES -> "r RESULT"
//     fill N SEED          write of N bytes of a pattern from SEED -> "r RESULT"
//     log TEXT             logs TEXT as a warning (out at once, one write)
//                          through a logger output without fields over
//                          the stream -> "."
//     cap N                caps the size of the files written, as a full
//                          disk would (N < 0: no cap); until the program ends
//     rm NAME              unlinks the name behind the stream's back
//     mkdir NAME           makes a folder holding one file
//     new                  a fresh stream
//     ls                   -> per entry "NAME f MODE HEX" or "NAME d", in
//                          name order, then "."
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/services/ZOutputStreamFileRotate.h"

#include "ToolBytes.h"

namespace {

using crosscheck::bytesFromHex;
using crosscheck::hexText;

std::string readFile(const std::string& path) {
  std::string data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
  }
  return data;
}

std::string listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out += name + " d\n";
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 0777));
    out += name + " f " + mode + " " + hexText(readFile(path)) + "\n";
  }
  return out + ".\n";
}

std::string pattern(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  if (n > 0) bytes[n - 1] = '\n';
  return bytes;
}

void logWarningLine(ZLogger* logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger->logv(1, "Rotate", nullptr, format, args);
  va_end(args);
}

}  // namespace

ZResult logRotateProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ZSmartPtr<ZLogger> logger;
  std::string folder = ".";
  struct rlimit uncapped;
  getrlimit(RLIMIT_FSIZE, &uncapped);
  // A write past the cap fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op, a;
    words >> op;
    ZResult result = kZResultOK;
    bool answers = true;
    if (op == "dir") {
      words >> folder;
      answers = false;
    } else if (op == "open") {
      long long maxSize = 0, maxFiles = 0;
      words >> a >> maxSize >> maxFiles;
      ZSmartPtr<ZString> path;
      ZString::stringWithUTF8String(path, (folder + "/" + a).c_str());
      result = stream->openPath(path, maxSize, maxFiles);
    } else if (op == "write") {
      words >> a;
      const std::string bytes = a == "-" ? std::string() : bytesFromHex(a);
      result = stream->write(bytes.data(), bytes.size());
    } else if (op == "fill") {
      size_t n = 0;
      unsigned seed = 0;
      words >> n >> seed;
      if (n > (1u << 24)) return kZResultInvalidArguments;
      const std::string bytes = pattern(n, seed);
      result = stream->write(bytes.data(), bytes.size());
    } else if (op == "log") {
      words >> a;
      if (!logger) {
        ZSmartPtr<ZLoggerOutputStream> output;
        ZLogger::createStreamOutput(output, 3, stream);
        output->showTime = false;
        output->showObject = false;
        logger = new ZLogger;
        logger->addOutput(output);
      }
      logWarningLine(logger, "%s", bytesFromHex(a).c_str());
      out += ".\n";
      answers = false;
    } else if (op == "cap") {
      long long n = -1;
      words >> n;
      struct rlimit cap = uncapped;
      if (n >= 0) cap.rlim_cur = static_cast<rlim_t>(n);
      setrlimit(RLIMIT_FSIZE, &cap);
      answers = false;
    } else if (op == "rm") {
      words >> a;
      unlink((folder + "/" + a).c_str());
      answers = false;
    } else if (op == "mkdir") {
      words >> a;
      const std::string dir = folder + "/" + a;
      mkdir(dir.c_str(), 0755);
      if (FILE* f = std::fopen((dir + "/x").c_str(), "wb")) std::fclose(f);
      answers = false;
    } else if (op == "new") {
      stream = new ZOutputStreamFileRotate;
      logger = nullptr;
      answers = false;
    } else if (op == "ls") {
      out += listing(folder);
      answers = false;
    } else if (op.empty()) {
      answers = false;
    } else {
      return kZResultInvalidArguments;
    }
    if (answers) out += "r " + std::to_string(static_cast<int32_t>(result)) + "\n";
  }
  setrlimit(RLIMIT_FSIZE, &uncapped);
  return kZResultOK;
}
