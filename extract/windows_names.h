// The rules a file name must meet on Windows, checked on its characters:
// the name an entry's bytes decode to from code page 932. The Windows output
// files and the web page's downloads both apply them, each decoding the
// bytes its own way (MultiByteToWideChar; the browser's Shift_JIS decoder).
#pragma once

#include <cstdint>

namespace extract {

// kInvalidShiftJis when the entry's bytes (NUL-terminated) hold 0xA0, 0xFD,
// 0xFE or 0xFF on its own, not as the second byte of a character: Windows'
// code page 932 table gives them private-use characters, Wine's and the
// browsers' decoders none. Checked before decoding, so that every system
// refuses such a name whichever decoder runs; nullptr otherwise.
const char* refuseDisputedBytes(const char* name);

// kUnsafeName when the UTF-16 name of `length` units (at least one) would
// name another directory, a stream, a device or a different file on
// Windows, or holds a control character; nullptr when it names a file of
// its own in the current directory.
const char* refuseWindowsName(const char16_t* name, std::int32_t length);

}  // namespace extract
