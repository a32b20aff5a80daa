// Reading d88unpack's standard output back, for tests that check what a run
// wrote against what it listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace d88test {

// The names of the listing lines after the recognition line, in order. A
// name never holds a space, so the padding ends it; it may hold any other
// byte, a line feed included, so a line is found by its "  START:" field.
inline std::vector<std::string> listedNames(std::string_view out) {
  std::vector<std::string> names;
  std::size_t at = out.find('\n');
  if (at == std::string_view::npos) return names;
  ++at;
  for (;;) {
    const std::size_t field = out.find("  START:", at);
    if (field == std::string_view::npos) break;
    std::string name(out.substr(at, field - at));
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
    const std::size_t end = out.find('\n', field);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return names;
}

}  // namespace d88test
