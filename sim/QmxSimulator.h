#pragma once
// A simulated QMX4800: a real UDP peer on a loopback address, port 44001, that
// answers the driver as the device does and streams data frames while a scan
// runs. Tests start one in-process per test, each on its own 127.x.y.z; the
// qmx4800-sim program runs the same device from the command line.
//
// What it does:
//   - identity request (12): identity reply (13), short (176 bytes) or long
//     layout (200 bytes);
//   - get parameters (4): parameters reply (5) from its parameter store
//     (DeviceParameterStore.h), or a configured error code with no block;
//   - set parameters (2): applied to the store and recorded, never answered;
//   - session open (6): a new socket on an ephemeral session port answers with
//     status 0, that port and a nonzero connection key; a second session open
//     ends the first session;
//   - on the session port, with the connection key in Reserved1: acquisition
//     setup (0x1000), start (0x1002) and stop (0x1004) acknowledged (0x100F)
//     with a status (SimProtocol.h: 0 accepted, 1..5 refused), keep-alive
//     (0x1006) and session close (8) recorded;
//   - while a scan runs: data frames (0x100D) to the peer that opened the
//     session, counter from the configured first value, nBurstFrame samples of
//     every entry per frame as the setup asked, values as in SampleModel.h;
//     paced on an absolute schedule at the programmed rate (late frames go out
//     at once to catch up, so the rate never drifts), or at a fixed frame rate,
//     or as fast as the socket takes them.
// Faults (FaultPlan.h) and the device's disappearance can be set at any time.
//
// Every address it binds or sends to is in 127.0.0.0/8; Start refuses others.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"
#include "sim/DeviceParameterStore.h"
#include "sim/FaultPlan.h"
#include "sim/SimRecords.h"

namespace qmx::sim {

struct SimConfig {
  // Dotted loopback address to serve on. Empty: pick a free one from
  // 127.100.0.1 .. 127.199.255.254 (the bind of port 44001 proves it free, so
  // tests running in parallel never share a device).
  std::string Address;
  std::uint32_t Serial = 4800001;  // the identity's 32-bit serial field
  std::string Model = "QMX4800";
  std::string Tag = "SIM";
  std::uint16_t Firmware = 120;
  bool LongIdentity = false;
  // Above 0: the identity reply is cut to this many bytes (at most its own length).
  std::size_t IdentityLength = 0;
  std::vector<float> Frequencies = DefaultFrequencies();  // 1 to 20 entries
  std::uint16_t DiBits = 2;
  bool Fast = false;       // stream as fast as the socket takes frames
  double FrameRate = 0;    // above 0: frames per second, whatever the programmed rate
  std::uint64_t Seed = 1;  // drop fractions and connection keys
  std::uint32_t FirstFrameCounter = 0;
  std::uint16_t ConnectionKey = 0;  // 0: a nonzero key drawn from the seed per session
  // One line per session event (requests, session and scan changes), called
  // from the simulator's threads.
  std::function<void(const std::string&)> OnEvent;

  static std::vector<float> DefaultFrequencies();
};

class QmxSimulator {
 public:
  explicit QmxSimulator(SimConfig config = {});
  ~QmxSimulator();  // stops
  QmxSimulator(const QmxSimulator&) = delete;
  QmxSimulator& operator=(const QmxSimulator&) = delete;

  // Binds port 44001 and starts serving. False with a reason when the address
  // is not loopback, not a dotted address, or cannot be bound.
  bool Start(std::string* error = nullptr);
  // Ends the session and the threads; the device can be started again (its
  // store, faults and records stay, like a device after a power cycle that
  // keeps its settings).
  void Stop();
  bool Running() const;

  Ipv4Address Address() const;
  std::string AddressText() const;
  UdpEndpoint CommandEndpoint() const;

  // Faults, settable before and during a session.
  FaultPlan& Faults();
  // Gone: the device stops sending anything (frames and replies) without
  // notice and goes on recording what it receives. With pacing its clock runs
  // on, so frames due meanwhile are lost; with --fast the stream pauses.
  void SetGone(bool gone);
  bool Gone() const;
  // Counter of the first frame of the next scan.
  void SetFirstFrameCounter(std::uint32_t counter);
  // Sends every reply a fault holds back (FaultPlan::HoldReplies), oldest first.
  void ReleaseHeldReplies();
  // Sends any datagram from a socket on a foreign port of the device's address.
  bool SendFromForeignPort(UdpEndpoint to, std::span<const std::uint8_t> datagram);

  // The parameter store: a copy, or an edit under the device's lock.
  DeviceParameterStore Parameters() const;
  void EditParameters(const std::function<void(DeviceParameterStore&)>& edit);
  std::vector<SetParamMessage> SetParameterMessages() const;
  std::optional<SetParamMessage> LastSetParameters() const;

  // Datagrams received on both links, oldest first (the newest 100,000 kept).
  std::vector<ReceivedDatagram> Received() const;
  std::vector<ReceivedDatagram> Received(std::uint16_t code) const;
  std::size_t CountReceived(std::uint16_t code) const;
  void ClearReceived();

  SessionInfo Session() const;
  std::optional<AcqProgram> Program() const;  // the setup in force
  bool Scanning() const;
  StreamStats Stats() const;

  // Waits until the condition holds or the timeout passes; the condition is
  // looked at again whenever the device records something or sends frames.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
  bool WaitForReceived(std::uint16_t code, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  bool WaitForFramesSent(std::uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::sim
