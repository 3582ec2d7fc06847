// A zip file of one entry around data that a test encoder packed, for 7zz to read back.
#pragma once

#include <string>

#include "core/Conversions.h"

namespace zip_test_writer {

inline UInt32 Le32(const std::string &d, size_t at) {
  return (UInt32)(Byte)d[at] | (UInt32)(Byte)d[at + 1] << 8 | (UInt32)(Byte)d[at + 2] << 16 |
         (UInt32)(Byte)d[at + 3] << 24;
}

inline void Put16(std::string &s, UInt32 v) {
  s += (char)v;
  s += (char)(v >> 8);
}
inline void Put32(std::string &s, UInt32 v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One stored-sizes entry of the given method, with its central directory.
inline std::string MakeZip(const std::string &name, UInt32 method, const std::string &packed, const std::string &data,
                           UInt32 flags = 0) {
  const UInt32 crc = CrcCalc(data.data(), data.size());
  auto header = [&](bool central) {
    std::string h;
    Put32(h, central ? 0x02014B50 : 0x04034B50);
    if (central) Put16(h, 63);
    Put16(h, 63);  // version needed
    Put16(h, flags);
    Put16(h, method);
    Put16(h, 0);
    Put16(h, 0x21);  // DOS time and date
    Put32(h, crc);
    Put32(h, (UInt32)packed.size());
    Put32(h, (UInt32)data.size());
    Put16(h, (UInt32)name.size());
    Put16(h, 0);
    if (central) {
      Put16(h, 0);
      Put16(h, 0);
      Put16(h, 0);
      Put32(h, 0);
      Put32(h, 0);  // local header offset
    }
    return h + name;
  };
  std::string zip = header(false) + packed;
  const UInt32 centralAt = (UInt32)zip.size();
  const std::string central = header(true);
  zip += central;
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, (UInt32)central.size());
  Put32(zip, centralAt);
  Put16(zip, 0);
  return zip;
}

}  // namespace zip_test_writer
