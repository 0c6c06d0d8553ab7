// The failure codes the sources declare: every "kXxxResultYyy = -N" in a
// header under the source folder, wherever its subsystem keeps it, so that
// tests over code texts also cover a code added later in a new place.
//
// Threading: any thread; reads files only. Test code only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace wztest {

struct DeclaredResultCode {
  std::string name;
  int32_t code = 0;
  std::string path;
};

// The declarations in the headers under sourceDir, test headers left out.
inline std::vector<DeclaredResultCode> declaredResultCodes(const std::string& sourceDir) {
  const std::regex declaration(R"(\b(k\w*Result\w*)\s*=\s*(-[0-9]+)\s*[,;])");
  std::vector<DeclaredResultCode> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".h" ||
        path.find("_test") != std::string::npos)
      continue;
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    std::string line;
    while (std::getline(content, line)) {
      std::smatch it;
      if (line.find("Result") == std::string::npos || !std::regex_search(line, it, declaration))
        continue;
      found.push_back({it[1], static_cast<int32_t>(std::stol(it[2])), path});
    }
  }
  return found;
}

}  // namespace wztest
