#pragma once
// What the simulated device lets a test inspect: the datagrams it received,
// its session, its acquisition programming and its stream counts.

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/UdpSocket.h"

namespace qmx::sim {

// The socket a datagram arrived on: the command port 44001 or the session port.
enum class SimLink : std::uint8_t { Command, Session };

struct ReceivedDatagram {
  std::chrono::steady_clock::time_point Time;
  SimLink Link = SimLink::Command;
  UdpEndpoint From;
  std::uint16_t Code = 0;  // 0 when shorter than 2 bytes
  std::uint16_t Tag = 0;   // as received, bit 15 included; 0 when shorter than 6 bytes
  std::vector<std::uint8_t> Bytes;
};

struct SessionInfo {
  bool Open = false;
  UdpEndpoint Peer;          // the driver's acquisition socket
  std::uint16_t Port = 0;    // the device's session port
  std::uint16_t Key = 0;     // connection key
  std::uint32_t Number = 0;  // sessions opened so far, this one included
};

// An accepted acquisition setup.
struct AcqProgram {
  float Frequency = 0;      // Hz, as received
  std::uint16_t Burst = 0;  // samples per frame (nBurstFrame)
  std::uint8_t DiEntries = 0;
  std::vector<std::uint16_t> Codes;  // channel list in frame order
};

struct StreamStats {
  std::uint64_t FramesSent = 0;       // frames handed to the socket, copies and late ones included
  std::uint64_t FramesGenerated = 0;  // frame numbers used, sent or not
  std::uint64_t FramesDropped = 0;    // by a drop fault, or while the device was gone
  std::uint64_t FramesDuplicated = 0;
  std::uint64_t FramesDelayed = 0;  // held back and sent late
  std::uint64_t FramesTruncated = 0;
  std::uint64_t DecoysSent = 0;  // from the foreign port
  std::uint64_t SendErrors = 0;
  std::uint32_t Scans = 0;  // acquisition starts accepted
};

}  // namespace qmx::sim
