#include "extract/windows_names.h"

#include <initializer_list>
#include <string_view>

#include "extract/output_file.h"

namespace extract {

namespace {

// The characters Windows gives a meaning in a path.
constexpr std::u16string_view kReserved = u"\\/:<>\"|?*";

bool isReserved(char16_t c) {
  return kReserved.find(c) != std::u16string_view::npos;
}

char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

// The first and the second byte of a double-byte character.
bool isLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool isTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

bool startsWith(const char16_t* base, const char16_t* device) {
  for (; *device != u'\0'; ++base, ++device) {
    if (*base != *device) return false;
  }
  return true;
}

// Whether the name, without an extension, is one of the device names that
// Windows opens in every directory, in any case.
bool isDeviceName(const char16_t* name, std::int32_t length) {
  char16_t base[5] = {};
  std::int32_t baseLength = 0;
  while (baseLength < length && name[baseLength] != u'.') {
    if (baseLength == 4) return false;
    base[baseLength] = upper(name[baseLength]);
    ++baseLength;
  }
  if (baseLength == 3) {
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
      if (startsWith(base, device)) return true;
    }
    return false;
  }
  return baseLength == 4 &&
         (startsWith(base, u"COM") || startsWith(base, u"LPT")) &&
         base[3] >= u'0' && base[3] <= u'9';
}

}  // namespace

const char* refuseDisputedBytes(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (isLeadByte(byte) && isTrailByte(static_cast<unsigned char>(p[1]))) {
      // A second byte, 0xA0 too, belongs to its character.
      ++p;
    } else if (byte == 0xA0 || byte >= 0xFD) {
      return kInvalidShiftJis;
    }
  }
  return nullptr;
}

const char* refuseWindowsName(const char16_t* name, std::int32_t length) {
  // Control characters (C0, DEL and C1, which 0x80 decodes to) and the
  // characters Windows reserves.
  for (std::int32_t i = 0; i < length; ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isReserved(c)) {
      return kUnsafeName;
    }
  }
  // Windows drops a trailing dot or space, so "X." would be "X", and "." and
  // ".." are directories.
  if (name[length - 1] == u'.' || name[length - 1] == u' ' ||
      isDeviceName(name, length)) {
    return kUnsafeName;
  }
  return nullptr;
}

}  // namespace extract
