// Memory figures of the running process, for the benchmarks (Linux).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace lab_plv_desktop::bench {

// A field of /proc/self/status in bytes (the kernel reports kB), -1 if absent:
// "VmRSS" for the resident set, "VmHWM" for its peak.
inline long long status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::atoll(line.c_str() + length + 1) * 1024;
    }
  }
  return -1;
}

// Lowers the peak-RSS mark (VmHWM) to the current RSS (Linux 4.0 and later).
inline bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace lab_plv_desktop::bench
