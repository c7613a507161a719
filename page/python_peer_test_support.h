// Runs a Python checker over HTML fragments: each fragment goes into a
// temporary file of its own, the script gets their paths in order, and its
// output (standard error too) comes back whole.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tlv::python_peer {

// The script's output, or none when a temporary file could not be made.
inline std::optional<std::string> run_over_fragments(const std::string& script,
                                                     const std::vector<std::string>& fragments) {
  std::vector<std::string> files;
  std::string command = std::string(TLV_PYTHON) + " " + script;
  for (const std::string& html : fragments) {
    char pattern[] = "/tmp/tlv_html_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      for (const std::string& f : files) std::remove(f.c_str());
      return std::nullopt;
    }
    ::close(fd);
    std::ofstream(pattern, std::ios::binary) << html;
    files.push_back(pattern);
    command += std::string(" ") + pattern;
  }
  std::string result;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) result.append(buf, n);
    pclose(p);
  }
  for (const std::string& f : files) std::remove(f.c_str());
  return result;
}

}  // namespace tlv::python_peer
