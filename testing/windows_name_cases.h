// Entry names and what Windows makes of them: the one table of Windows' name
// rules, which the rules' own test (extract/windows_names_test.cpp), the
// Windows end-to-end test and the web page's images (web/make_web_images.cpp)
// all run. Each row gives a directory entry's bytes, what code page 932
// makes of them, and whether a file of that name is written.
#pragma once

namespace d88test {

// How the code page 932 decoders read a name's bytes.
enum class Cp932 {
  // As `units`, in Windows' own table and in the browsers' decoder alike.
  kText,
  // No text in any decoder: the decoding itself refuses the name.
  kNoText,
  // 0xA0, 0xFD, 0xFE or 0xFF on its own: Windows' table has private-use
  // characters for them, Wine's and the browsers' decoders none. Refused
  // before decoding, so that every system refuses the name.
  kDisputed,
};

struct WindowsNameCase {
  const char* bytes;  // the entry's name, one to six bytes
  Cp932 decoding;
  const char16_t* units;  // the characters, for kText; otherwise nullptr
  const char* reason;     // why the name is refused, or nullptr: written
  const char* why;        // what the row shows
};

// The reasons, spelled out here rather than taken from the tool.
inline constexpr const char* kInvalidShiftJisName =
    "invalid Shift_JIS name, not written";
inline constexpr const char* kUnsafeFileName = "unsafe file name, not written";

inline constexpr WindowsNameCase kWindowsNameCases[] = {
    // Written.
    {"\x83\x5C", Cp932::kText, u"\u30BD", nullptr, "ソ: 5C is its 2nd byte"},
    {"\x95\x5C\x83\x5C", Cp932::kText, u"\u8868\u30BD", nullptr, "表ソ"},
    {"\xB1\xB2\xB3", Cp932::kText, u"\uFF71\uFF72\uFF73", nullptr,
     "half-width ｱｲｳ"},
    {"\x87\x40", Cp932::kText, u"\u2460", nullptr, "①, one of NEC's own"},
    {"\x81\x60", Cp932::kText, u"\uFF5E", nullptr, "～, U+FF5E in both"},
    {"\x81\x5F", Cp932::kText, u"\uFF3C", nullptr, "a full-width backslash"},
    {"\x81\xA0", Cp932::kText, u"\u25A1", nullptr, "□: A0 as a 2nd byte"},
    {"\xE0\xA0", Cp932::kText, u"\u71FF", nullptr,
     "燿: A0 after a lead byte of the upper range"},
    {"CONX", Cp932::kText, u"CONX", nullptr, "no device: four letters"},
    {"COM10", Cp932::kText, u"COM10", nullptr, "no device: COM, two digits"},
    {"COMA", Cp932::kText, u"COMA", nullptr, "no device: COM, then a letter"},
    {"AUX1", Cp932::kText, u"AUX1", nullptr, "no device: AUX takes no digit"},
    // Not code page 932 text.
    {"A\x81", Cp932::kNoText, nullptr, kInvalidShiftJisName,
     "a lead byte alone"},
    {"\xA0X", Cp932::kDisputed, nullptr, kInvalidShiftJisName, "A0 alone"},
    {"A\xFD", Cp932::kDisputed, nullptr, kInvalidShiftJisName, "FD alone"},
    {"A\xFE", Cp932::kDisputed, nullptr, kInvalidShiftJisName, "FE alone"},
    // Not first: a name that starts with FF ends the directory.
    {"A\xFF", Cp932::kDisputed, nullptr, kInvalidShiftJisName, "FF alone"},
    {"\x81\xFD", Cp932::kDisputed, nullptr, kInvalidShiftJisName,
     "FD after a lead byte: no 2nd byte, so alone"},
    // Names that would send the file elsewhere, or nowhere.
    {"..\\X", Cp932::kText, u"..\\X", kUnsafeFileName, "the parent directory"},
    {"A\\B", Cp932::kText, u"A\\B", kUnsafeFileName, "5C alone: a backslash"},
    {"A/B", Cp932::kText, u"A/B", kUnsafeFileName, "a slash"},
    {"C:X", Cp932::kText, u"C:X", kUnsafeFileName, "a drive's directory"},
    {"A:B", Cp932::kText, u"A:B", kUnsafeFileName, "a stream of A"},
    {"A<B", Cp932::kText, u"A<B", kUnsafeFileName, "reserved: <"},
    {"A>B", Cp932::kText, u"A>B", kUnsafeFileName, "reserved: >"},
    {"A\"B", Cp932::kText, u"A\"B", kUnsafeFileName, "reserved: \""},
    {"A|B", Cp932::kText, u"A|B", kUnsafeFileName, "reserved: |"},
    {"A?", Cp932::kText, u"A?", kUnsafeFileName, "reserved: ?"},
    {"A*", Cp932::kText, u"A*", kUnsafeFileName, "reserved: *"},
    {"A\x1B", Cp932::kText, u"A\u001B", kUnsafeFileName, "a C0 control"},
    {"A\x7F", Cp932::kText, u"A\u007F", kUnsafeFileName, "DEL"},
    {"A\x80", Cp932::kText, u"A\u0080", kUnsafeFileName,
     "80: a C1 control in both"},
    {"X.", Cp932::kText, u"X.", kUnsafeFileName, "a trailing dot, dropped"},
    {"..", Cp932::kText, u"..", kUnsafeFileName, "the parent directory too"},
    {"CON", Cp932::kText, u"CON", kUnsafeFileName, "a device"},
    {"con", Cp932::kText, u"con", kUnsafeFileName, "a device in lower case"},
    {"PRN", Cp932::kText, u"PRN", kUnsafeFileName, "a device"},
    {"AUX.TX", Cp932::kText, u"AUX.TX", kUnsafeFileName,
     "a device with an extension"},
    {"Nul.x", Cp932::kText, u"Nul.x", kUnsafeFileName, "a device, mixed case"},
    {"COM0", Cp932::kText, u"COM0", kUnsafeFileName, "a numbered device"},
    {"com9", Cp932::kText, u"com9", kUnsafeFileName, "the last COM device"},
    {"LPT1", Cp932::kText, u"LPT1", kUnsafeFileName, "a printer"},
    {"lpt9", Cp932::kText, u"lpt9", kUnsafeFileName, "the last printer"},
    {"LPT1.A", Cp932::kText, u"LPT1.A", kUnsafeFileName,
     "a numbered device with an extension"},
};

}  // namespace d88test
