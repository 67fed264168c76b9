// A connected datagram socket, as the voice protocol sees it.
#pragma once

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune {

// send may be called from several tasks at once.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Writes one datagram.
  virtual Status send(ByteView datagram) = 0;
};

}  // namespace kestrune
