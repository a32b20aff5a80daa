// What d88unpack writes on its standard streams, for the tests that check
// it: the console messages, spelled out here from their Shift_JIS bytes
// (not taken from the driver), and the listing's names read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace d88test {

// "ファイルをオープンできません.\n": the file cannot be opened.
inline constexpr std::string_view kOpenFailed =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
// "2DD/2HD版(PC98)を認識しました.\n": recognised a 2DD/2HD PC-98 disk.
inline constexpr std::string_view kRecognised =
    "2DD/2HD\x94\xC5(PC98)\x82\xF0\x94\x46\x8E\xAF\x82\xB5\x82\xDC\x82\xB5"
    "\x82\xBD.\n";
// "未対応のディスクイメージ形式です.\n": unsupported disk image format.
inline constexpr std::string_view kUnsupported =
    "\x96\xA2\x91\xCE\x89\x9E\x82\xCC\x83\x66\x83\x42\x83\x58\x83\x4E"
    "\x83\x43\x83\x81\x81\x5B\x83\x57\x8C\x60\x8E\xAE\x82\xC5\x82\xB7.\n";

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
