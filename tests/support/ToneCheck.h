// Checks recorded sound with numpy, an independent model of what a tone
// looks like: raw signed 16-bit little-endian frames, the first channel
// looked at. A tone must be one stretch as long as expected, at the
// expected level in every 5 ms window (a gap or a repeat shows), at the
// expected frequency; silence must stay below -40 dBFS.
//
// Threading: any thread; runs python3 and waits for it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wztest {

inline constexpr const char* kToneCheckScript = R"PY(
import sys
import numpy as np
path, rate, channels, freq, amp, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
data = np.fromfile(path, dtype='<i2')
data = data[:len(data) - len(data) % channels].reshape(-1, channels)[:, 0] / 32768.0
if amp <= 0:
    peak = np.abs(data).max() if len(data) else 0.0
    if peak > 0.01:
        print("expected silence, peak %.4f" % peak); sys.exit(1)
    sys.exit(0)
win = rate // 200
n = len(data) // win
if n == 0:
    print("nothing recorded"); sys.exit(1)
env = np.sqrt(2.0 * np.mean(data[:n * win].reshape(n, win) ** 2, axis=1))
loud = np.nonzero(env > amp / 2)[0]
if len(loud) == 0:
    print("no tone; loudest window %.4f of %.4f" % (env.max(), amp)); sys.exit(1)
first, last = loud[0], loud[-1]
fail = []
span = (last - first + 1) * win / rate
if abs(span - seconds) > 0.015:
    fail.append("tone lasts %.3f s, expected %.3f s" % (span, seconds))
inner = env[first + 1:last]
bad = np.nonzero(np.abs(inner - amp) > 0.08 * amp)[0]
if len(bad):
    fail.append("%d windows off level, first at %.3f s: %.4f (expected %.4f)" % (len(bad), (first + 1 + bad[0]) * win / rate, inner[bad[0]], amp))
part = data[(first + 1) * win:last * win]
if len(part) > rate // 10:
    spec = np.abs(np.fft.rfft(part * np.hanning(len(part))))
    peak = np.fft.rfftfreq(len(part), 1.0 / rate)[np.argmax(spec)]
    if abs(peak - freq) > max(5.0, 2.0 * rate / len(part)):
        fail.append("tone at %.1f Hz, expected %.1f Hz" % (peak, freq))
print("\n".join(fail))
sys.exit(1 if fail else 0)
)PY";

inline bool toneCheckAvailable() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// Empty when the recording in rawFile holds the tone (amplitude 0: holds
// silence); else what is wrong.
inline std::string checkTone(const std::string& rawFile, int rate, int channels, double frequency,
                             double amplitude, double seconds) {
  const std::string script = rawFile + ".py";
  if (FILE* file = fopen(script.c_str(), "w")) {
    fputs(kToneCheckScript, file);
    fclose(file);
  } else {
    return "cannot write " + script;
  }
  const std::string command = "/usr/bin/python3 " + script + " " + rawFile + " " +
                              std::to_string(rate) + " " + std::to_string(channels) + " " +
                              std::to_string(frequency) + " " + std::to_string(amplitude) + " " +
                              std::to_string(seconds) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run python3";
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, pipe)) report += line;
  const int status = pclose(pipe);
  if (status == 0) return "";
  return report.empty() ? "tone check failed" : report;
}

}  // namespace wztest
