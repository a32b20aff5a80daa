#include "extract/windows_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "extract/output_file.h"
#include "testing/windows_name_cases.h"

namespace {

using d88test::Cp932;

std::int32_t lengthOf(const std::u16string& units) {
  return static_cast<std::int32_t>(units.size());
}

// The names of the shared table through both of Windows' checks: the bytes
// before decoding, then the characters they decode to. Bytes that no
// decoder reads as text are the decoder's to refuse, and pass the first.
TEST(WindowsNames, RefusesWhatWindowsWouldNotKeepAsAFileHere) {
  for (const d88test::WindowsNameCase& row : d88test::kWindowsNameCases) {
    SCOPED_TRACE(row.why);
    const char* byBytes = extract::refuseDisputedBytes(row.bytes);
    // By their text: a literal's address may differ between objects.
    switch (row.decoding) {
      case Cp932::kDisputed:
        EXPECT_STREQ(byBytes, row.reason);
        break;
      case Cp932::kNoText:
        EXPECT_EQ(byBytes, nullptr);
        EXPECT_STREQ(extract::kInvalidShiftJis, row.reason);
        break;
      case Cp932::kText: {
        EXPECT_EQ(byBytes, nullptr);
        const std::u16string units = row.units;
        EXPECT_STREQ(extract::refuseWindowsName(units.data(), lengthOf(units)),
                     row.reason);
        break;
      }
    }
  }
}

// Names at the edges of the rules that the shared table leaves out: an
// entry's name ends at its first space, no byte of code page 932 decodes to
// a C1 control but 0x80, nor to U+00A0, and a browser saves a download whose
// name starts with a dot without the dot.
TEST(WindowsNames, NamesNoImageCanShowKeepTheRulesEdges) {
  constexpr const char* kKept = nullptr;
  struct Case {
    const char* name;
    std::u16string units;
    const char* reason;
  };
  const Case cases[] = {
      {"a leading space", u" A", kKept},
      {"no device: a dot first", u".CON", kKept},
      {"a trailing space", u"X ", extract::kUnsafeName},
      {"the last C1 control", u"A\u009F", extract::kUnsafeName},
      {"just past the controls", u"A\u00A0", kKept},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(
        extract::refuseWindowsName(row.units.data(), lengthOf(row.units)),
        row.reason);
  }
}

}  // namespace
