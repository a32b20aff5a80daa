/*
 * Carries out the child's arguments in order. perform splits each argument at its first colon into
 * a name and a value, then calls the matching entry of a fixed table. run goes on only while the
 * action returns kGoOn and takes any other return as the exit status. Values are parsed strictly,
 * so a malformed one gives 99 before anything is written for it, and a failed write gives 98.
 */
#include "testing/runner_child.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

namespace d88test::child {

namespace {

constexpr int kWriteFailed = 98;
constexpr int kUnknownArgument = 99;

// Two hex digits make one byte, so "6162" gives "ab". An odd length, or a pair that from_chars
// does not take whole, gives nullopt rather than a partial string.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The whole text must be decimal digits: "", "12x" or a value too large for unsigned gives
// nullopt.
std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Closing flushes, so a write that the file-size limit cuts short leaves the stream failed here,
// as does a file that could not be opened.
bool writeFile(const std::string& name, const std::string& bytes) {
  // A char8_t name: UTF-8 on Windows, the bytes themselves on POSIX.
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// Counts the bytes without keeping them. A short read is taken as the end, so empty input such as
// /dev/null gives 0.
std::size_t inputSize() {
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    total += got;
    if (got < sizeof buffer) return total;
  }
}

using Args = std::vector<std::string>;

constexpr int kGoOn = -1;

int written(bool ok) { return ok ? kGoOn : kWriteFailed; }

int writeHex(int stream, std::string_view hex) {
  const std::optional<std::string> bytes = fromHex(hex);
  return bytes ? written(writeStream(stream, *bytes)) : kUnknownArgument;
}

int out(std::string_view value, const Args& /*args*/) {
  return writeHex(1, value);
}

int err(std::string_view value, const Args& /*args*/) {
  return writeHex(2, value);
}

int bulk(std::string_view value, const Args& /*args*/) {
  const std::optional<unsigned> count = number(value);
  return count ? written(writeStream(1, bulkBytes(*count))) : kUnknownArgument;
}

// The value is the name in hex, a colon, then the contents in hex. Hex holds no colon, so the
// first one splits it: "66:6162" writes "ab" to a file named "f".
int file(std::string_view value, const Args& /*args*/) {
  const std::size_t split = value.find(':');
  if (split == std::string_view::npos) return kUnknownArgument;
  const std::optional<std::string> name = fromHex(value.substr(0, split));
  const std::optional<std::string> bytes = fromHex(value.substr(split + 1));
  if (!name || !bytes) return kUnknownArgument;
  return written(writeFile(*name, *bytes));
}

// Returns 0, not kGoOn, so run stops here and the arguments after it are only written out.
int echo(std::string_view /*value*/, const Args& args) {
  std::string all;
  for (const std::string& each : args) {
    all += each;
    all += '\0';
  }
  return writeStream(1, all) ? 0 : kWriteFailed;
}

int input(std::string_view /*value*/, const Args& /*args*/) {
  return written(writeStream(1, std::to_string(inputSize())));
}

int sleepFor(std::string_view value, const Args& /*args*/) {
  const std::optional<unsigned> seconds = number(value);
  if (!seconds) return kUnknownArgument;
  std::this_thread::sleep_for(std::chrono::seconds(*seconds));
  return kGoOn;
}

int exitWith(std::string_view value, const Args& /*args*/) {
  const std::optional<unsigned> status = number(value);
  return status ? static_cast<int>(*status) : kUnknownArgument;
}

struct Action {
  std::string_view name;
  int (*perform)(std::string_view value, const Args& args);
};

constexpr Action kActions[] = {
    {"out", out},   {"err", err},     {"bulk", bulk},      {"file", file},
    {"args", echo}, {"stdin", input}, {"sleep", sleepFor}, {"exit", exitWith},
};

// One argument: the status to end with, or kGoOn.
int perform(const std::string& arg, const Args& args) {
  // With no colon, npos makes the name the whole argument and the value empty, so "args" matches.
  // "out:6f" gives "out" and "6f".
  const std::size_t colon = arg.find(':');
  const std::string_view name = std::string_view(arg).substr(0, colon);
  const std::string_view value =
      colon == std::string::npos ? "" : std::string_view(arg).substr(colon + 1);
  for (const Action& action : kActions) {
    if (action.name == name) return action.perform(value, args);
  }
  return kUnknownArgument;
}

}  // namespace

// Starts at 1, past argv[0]. The whole argument list still goes to each action, so args can write
// all of it.
int run(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const int status = perform(args[i], args);
    if (status != kGoOn) return status;
  }
  return 0;
}

}  // namespace d88test::child
