#include "extract/windows_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "extract/output_file.h"

namespace {

// The names as they are once decoded from code page 932: what Windows would
// make of each, whichever decoder gave it.
TEST(WindowsNames, RefusesWhatWindowsWouldNotKeepAsAFileHere) {
  constexpr const char* kKept = nullptr;
  const char* const kUnsafeName = extract::kUnsafeName;
  struct Case {
    const char* name;
    std::u16string units;
    const char* reason;
  };
  const Case cases[] = {
      {"a katakana whose second byte is 5C", u"\u30BD", kKept},  // ソ
      {"half-width katakana", u"\uFF71\uFF72\uFF73", kKept},
      {"a full-width backslash", u"\uFF3C", kKept},
      {"no device: four letters", u"CONX", kKept},
      {"no device: COM and two digits", u"COM10", kKept},
      {"no device: a dot first", u".CON", kKept},
      {"a leading space", u" A", kKept},
      {"a backslash", u"A\\B", kUnsafeName},
      {"a slash", u"A/B", kUnsafeName},
      {"a drive", u"C:X", kUnsafeName},
      {"reserved: <", u"<", kUnsafeName},
      {"reserved: >", u">", kUnsafeName},
      {"reserved: \"", u"\"", kUnsafeName},
      {"reserved: |", u"|", kUnsafeName},
      {"reserved: ?", u"?", kUnsafeName},
      {"reserved: *", u"*", kUnsafeName},
      {"a C0 control", u"A\u001B", kUnsafeName},
      {"DEL", u"A\u007F", kUnsafeName},
      {"a C1 control, as 0x80 decodes", u"A\u0080", kUnsafeName},
      {"the last C1 control", u"A\u009F", kUnsafeName},
      {"just past the controls", u"A\u00A0", kKept},
      {"a trailing dot", u"X.", kUnsafeName},
      {"the parent directory", u"..", kUnsafeName},
      {"a trailing space", u"X ", kUnsafeName},
      {"a device", u"CON", kUnsafeName},
      {"a device in lower case", u"nul", kUnsafeName},
      {"a device with an extension", u"AUX.TX", kUnsafeName},
      {"a numbered device", u"COM0", kUnsafeName},
      {"the last numbered device", u"lpt9", kUnsafeName},
      {"a numbered device with an extension", u"LPT1.A", kUnsafeName},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // By their text: a literal's address may differ between objects.
    EXPECT_STREQ(
        extract::refuseWindowsName(row.units.data(),
                                   static_cast<std::int32_t>(row.units.size())),
        row.reason);
  }
}

}  // namespace
