// Little-endian integers, assembled and written byte by byte so the host's
// byte order never matters.
#pragma once

#include <cstdint>

namespace d88 {

inline std::int32_t decodeLe16(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8);
}

// The 32-bit value as the signed integer the reader compares (0x80000000 and
// up are negative).
inline std::int32_t decodeLe32(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the low 16 bits of value as two bytes, the lower first: the
// fields a writer changes (a directory entry's blocks).
inline void encodeLe16(unsigned char* p, std::int32_t value) {
  p[0] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFF);
  p[1] =
      static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> 8 & 0xFF);
}

}  // namespace d88
