/*
 * A loopback-only simulated device: it binds a command socket and a foreign socket, answers
 * identity, get-parameters, set-parameters and session-open datagrams on the command port, and
 * runs one session at a time on its own socket and thread, handing scans to the FrameStreamer.
 * Each receive loop releases replies held for a retry, records the datagram, then dispatches it,
 * and the fault plan decides per reply whether it is withheld, held, delayed, given another status
 * or preceded by a decoy from the foreign socket. Device state sits in Impl under mu, while a
 * counter under changeMu wakes WaitUntil callers on each change. Start binds and launches the
 * threads; Stop takes them down in a fixed order.
 */
#include "sim/QmxSimulator.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "sim/DeviceMessages.h"
#include "sim/FrameStreamer.h"
#include "sim/SimProtocol.h"

namespace qmx::sim {
namespace {

// Cap on the received-datagram log; past it the oldest record is dropped, so the waits and counts
// below only see the latest 100,000.
constexpr std::size_t kMaxRecords = 100'000;
// Cap on the recorded set-parameters messages, trimmed oldest first like the datagram log.
constexpr std::size_t kMaxSetMessages = 1'000;
constexpr std::size_t kReceiveBuffer = 65536;  // the largest UDP datagram
// Waiters look again at least this often, for conditions nobody signals.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// "0x" and at least `digits` uppercase hex digits, zero-padded by the precision, e.g. Hex(0x2A)
// gives "0x002A" and Hex(0x12345) gives "0x12345".
std::string Hex(std::uint32_t v, int digits = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%.*X", digits, v);
  return buf;
}

// Names codes for the event log only; an unknown code falls back to its hex value.
std::string CodeName(std::uint16_t code) {
  switch (code) {
    case wire::kSetParameters:
      return "set-parameters";
    case wire::kGetParameters:
      return "get-parameters";
    case wire::kSessionOpen:
      return "session open";
    case wire::kSessionClose:
      return "session close";
    case wire::kIdentityRequest:
      return "identity request";
    case wire::kAcqSetup:
      return "acquisition setup";
    case wire::kAcqStart:
      return "acquisition start";
    case wire::kAcqStop:
      return "acquisition stop";
    case wire::kKeepAlive:
      return "keep-alive";
    default:
      return "code " + Hex(code);
  }
}

// %g gives the short form, e.g. 1000 prints "1000" and 0.5 prints "0.5".
std::string FormatFloat(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

// A candidate address of the automatic block 127.100.0.1 .. 127.199.255.254.
Ipv4Address AutoCandidate(std::uint64_t n) {
  constexpr std::uint64_t kHosts = 254, kThird = 256, kSecond = 100;
  n %= kHosts * kThird * kSecond;
  const auto host = static_cast<std::uint32_t>(n % kHosts + 1);
  const auto third = static_cast<std::uint32_t>((n / kHosts) % kThird);
  const auto second = static_cast<std::uint32_t>(100 + n / (kHosts * kThird));
  return Ipv4Address{(127u << 24) | (second << 16) | (third << 8) | host};
}

}  // namespace

std::vector<float> SimConfig::DefaultFrequencies() {
  return {1, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
}

struct QmxSimulator::Impl {
  // Members are built in declaration order, so config exists before faults and store read it, and
  // faults and foreign exist before the streamer takes references to them. The streamer's
  // callbacks wake waiters and forward its event lines to OnEvent.
  explicit Impl(SimConfig c)
      : config(std::move(c)),
        faults(config.Seed),
        store(config.Frequencies, config.DiBits),
        streamer(
            faults, foreign, [this] { NotifyChange(); },
            [this](const std::string& line) { Event(line); }),
        firstCounter(config.FirstFrameCounter) {}

  // --- configuration and sockets -------------------------------------------
  SimConfig config;
  FaultPlan faults;
  // Bound to the chosen address on the fixed command port; Shutdown on it ends CommandLoop.
  UdpSocket command;
  // Bound to the same address on a port the system picks; decoys and SendFromForeignPort leave
  // from it, so they differ from real replies by port only.
  UdpSocket foreign;
  Ipv4Address address;

  // --- device state, guarded by mu -------------------------------------------
  mutable std::mutex mu;
  std::condition_variable pauseCv;  // wakes delayed replies on stop or session end
  // Replies a fault holds back, oldest first. Guarded by mu and sent under it,
  // so that EndSession cannot free a session socket under a send.
  struct HeldReply {
    // Either the command socket or the session socket. DropHeld removes an entry before its socket
    // is freed, so this pointer never outlives it.
    UdpSocket* Socket;
    UdpEndpoint To;
    std::vector<std::uint8_t> Bytes;
    std::string What;
    ReplyHold Hold;
  };
  std::vector<HeldReply> held;
  bool running = false;
  // Set by Stop before the threads are joined; it makes a pending Pause return false at once.
  bool stopping = false;
  DeviceParameterStore store;
  std::deque<SetParamMessage> setMessages;
  std::deque<ReceivedDatagram> received;
  SessionInfo session;
  // Set by EndSession so delayed session replies give up and no new scan begins while the session
  // is being torn down.
  bool sessionEnding = false;
  // Set by a successful acquisition setup; cleared by a new session, a host close and EndSession,
  // and needed by acquisition start.
  std::optional<AcqProgram> program;
  // Numbers sessions from 1 and feeds NextKey.
  std::uint32_t sessionCount = 0;

  // The session's socket and thread: created and ended by the command thread
  // (or by Stop once that thread has ended), never by the session thread.
  std::unique_ptr<UdpSocket> sessionSocket;
  std::thread sessionThread;

  FrameStreamer streamer;
  // Copied into each run at acquisition start, so SetFirstFrameCounter affects the next start, not
  // a running scan.
  std::uint32_t firstCounter;  // guarded by mu
  std::thread commandThread;

  // --- change notification for waiters ----------------------------------------
  mutable std::mutex changeMu;
  mutable std::condition_variable changeCv;
  // Waiters take a snapshot and wait until it differs, which catches any change since they last
  // looked.
  std::uint64_t changeCount = 0;  // guarded by changeMu

  // The increment happens under changeMu, so a waiter that took its snapshot under the same lock
  // cannot miss it; the notify follows after the unlock.
  void NotifyChange() {
    {
      std::lock_guard lock(changeMu);
      ++changeCount;
    }
    changeCv.notify_all();
  }

  void Event(const std::string& line) const {
    if (config.OnEvent) config.OnEvent(line);
  }

  bool Gone() const { return streamer.Gone(); }

  // --- start and stop ---------------------------------------------------------
  bool Start(std::string* error) {
    // running turns true only once Open succeeded; on failure nothing is started and the reason
    // goes to error when given.
    std::string why = Open();
    if (why.empty()) {
      std::lock_guard lock(mu);
      stopping = false;
      running = true;
    }
    if (!why.empty()) {
      if (error != nullptr) *error = why;
      return false;
    }
    // The streamer thread is started before the command thread, so it is up before any datagram
    // can lead to a scan.
    streamer.StartThread();
    commandThread = std::thread([this] { CommandLoop(); });
    // Only the low 24 bits of the serial are shown.
    Event("QMX4800 simulator on " + address.ToString() + ":" + std::to_string(wire::kCommandPort) +
          ", serial " + std::to_string(config.Serial & 0xFFFFFF) + ", model " + config.Model +
          ", tag " + config.Tag + ", firmware " + std::to_string(config.Firmware) +
          (config.Fast ? ", fast" : "") +
          (config.FrameRate > 0
               ? ", " + FormatFloat(static_cast<float>(config.FrameRate)) + " frames/s"
               : ""));
    return true;
  }

  // Checks the configuration and binds the sockets; the reason on failure.
  std::string Open() {
    {
      std::lock_guard lock(mu);
      if (running) return "already running";
    }
    // The table must hold 1 to 20 frequencies.
    if (config.Frequencies.empty() || config.Frequencies.size() > 20) {
      return "the frequency table needs 1 to 20 entries";
    }
    if (config.Model.size() > wire::kIdTextSize || config.Tag.size() > wire::kIdTextSize) {
      return "model and tag hold at most 16 characters";
    }
    // The foreign socket shares the command address with port 0. On either failure both sockets
    // are closed so a later Start begins from scratch.
    std::string why = BindCommandPort();
    if (why.empty() && (!foreign.Open().Ok() || !foreign.Bind({address, 0}).Ok())) {
      why = "cannot open the foreign-port socket";
    }
    if (!why.empty()) {
      command.Close();
      foreign.Close();
    }
    return why;
  }

  std::string BindCommandPort() {
    if (!config.Address.empty()) {
      const auto parsed = ParseDottedAddress(config.Address);
      if (!parsed) return "not a dotted IPv4 address: " + config.Address;
      if (!IsLoopback(*parsed)) {
        return "refusing " + config.Address + ": the simulator serves on 127.0.0.0/8 only";
      }
      address = *parsed;
      if (!command.Open().Ok()) return "cannot create a socket";
      const SocketResult r = command.Bind({address, wire::kCommandPort});
      if (!r.Ok()) return "cannot bind " + address.ToString() + ":44001: " + std::strerror(r.Errno);
      return {};
    }
    // Automatic: start somewhere that differs between processes and tries,
    // then walk on until a bind succeeds; the bind is what proves it free.
    std::random_device rd;
    // The random seed and the process id together make parallel simulators start their walk at
    // different candidates.
    const std::uint64_t start =
        Mix64((std::uint64_t{rd()} << 32) ^ static_cast<std::uint64_t>(::getpid()));
    // At most 4096 consecutive candidates are tried. An address in use or not available moves on
    // to the next one; any other bind error ends the search.
    for (std::uint64_t k = 0; k < 4096; ++k) {
      address = AutoCandidate(start + k);
      if (!command.Open().Ok()) return "cannot create a socket";
      const SocketResult r = command.Bind({address, wire::kCommandPort});
      if (r.Ok()) return {};
      if (r.Errno != EADDRINUSE && r.Errno != EADDRNOTAVAIL) {
        return "cannot bind " + address.ToString() + ":44001: " + std::strerror(r.Errno);
      }
    }
    return "no free loopback address found";
  }

  // The order matters: stopping and the notify cut delayed replies short, Shutdown wakes the
  // command thread's Receive, and that thread is joined before EndSession because it is the one
  // that opens and ends sessions. Held replies are then dropped and the streamer stopped before
  // the sockets close, and running goes false last.
  void Stop() {
    {
      std::lock_guard lock(mu);
      // Stop on a simulator that is not running does nothing, so the destructor may call it after
      // an explicit Stop.
      if (!running) return;
      stopping = true;
    }
    pauseCv.notify_all();
    command.Shutdown();
    if (commandThread.joinable()) commandThread.join();
    EndSession("device stopped");
    DropHeld(nullptr);
    streamer.StopThread();
    command.Close();
    foreign.Close();
    {
      std::lock_guard lock(mu);
      running = false;
    }
    Event("stopped");
    NotifyChange();
  }

  // --- recording --------------------------------------------------------------
  void Record(SimLink link, UdpEndpoint from, ConstBytes msg) {
    // Every datagram is logged, even one too short to handle. Code and Tag stay 0 for a datagram
    // shorter than 2 or 6 bytes.
    ReceivedDatagram d;
    d.Time = std::chrono::steady_clock::now();
    d.Link = link;
    d.From = from;
    d.Code = msg.size() >= 2 ? le::LoadU16(msg, wire::kOfsPacketCode) : 0;
    d.Tag = msg.size() >= 6 ? le::LoadU16(msg, wire::kOfsCommandTag) : 0;
    d.Bytes.assign(msg.begin(), msg.end());
    {
      std::lock_guard lock(mu);
      received.push_back(std::move(d));
      if (received.size() > kMaxRecords) received.pop_front();
    }
    NotifyChange();
  }

  // --- replies ----------------------------------------------------------------
  // Waits out a reply delay; false when the device stops (or, for a session's
  // reply, the session ends) meanwhile, and the reply is then not sent.
  bool Pause(std::chrono::milliseconds delay, bool sessionReply) {
    // wait_for returns the predicate, so a stop or session end before the delay expires returns
    // false; a timeout with neither returns true.
    std::unique_lock lock(mu);
    return !pauseCv.wait_for(lock, delay,
                             [&] { return stopping || (sessionReply && sessionEnding); });
  }

  // decoy: whether a decoy may precede the reply. Not for the session-open
  // acknowledge: it comes from a port the host cannot know beforehand, so no
  // host could tell a decoy of it from the real one.
  void Deliver(UdpSocket& socket, UdpEndpoint to, ConstBytes reply, const ReplyDecision& decision,
               const std::string& what, bool sessionReply, bool decoy = true) {
    // Steps run in this order: withhold, hold, delay, then the gone and loopback checks, then
    // decoy and reply. Gone is checked after the delay, so a device marked gone meanwhile stays
    // silent.
    if (decision.Withhold) {
      Event(what + ": reply withheld");
      return;
    }
    if (decision.Hold != ReplyHold::None) {
      {
        std::lock_guard lock(mu);
        // The held copy keeps a raw socket pointer; SendHeld sends it later from under mu.
        held.push_back({&socket, to, std::vector<std::uint8_t>(reply.begin(), reply.end()), what,
                        decision.Hold});
      }
      Event(what + (decision.Hold == ReplyHold::UntilRetry ? ": reply held until the next datagram"
                                                           : ": reply held until released"));
      return;
    }
    if (decision.Delay.count() > 0) {
      Event(what + ": reply delayed by " + std::to_string(decision.Delay.count()) + " ms");
      if (!Pause(decision.Delay, sessionReply)) return;
    }
    // A reply to a non-loopback address is dropped here.
    if (Gone() || !IsLoopback(to.Address)) return;
    if (decoy && faults.Decoys()) {
      std::vector<std::uint8_t> copy(reply.begin(), reply.end());
      // The decoy keeps the header and inverts every later byte, e.g. 0x00 becomes 0xFF. It leaves
      // the foreign socket before the real reply.
      for (std::size_t k = wire::kHeaderSize; k < copy.size(); ++k) {
        copy[k] = static_cast<std::uint8_t>(~copy[k]);
      }
      foreign.SendTo(copy, to);
    }
    socket.SendTo(reply, to);
  }

  // Sends the held replies that wait for the next datagram on `socket`, or,
  // with no socket, every held reply.
  void SendHeld(const UdpSocket* socket) {
    // With a socket, only that socket's UntilRetry replies go; other holds wait for
    // ReleaseHeldReplies. An entry is removed even when Gone or not loopback, so such replies are
    // lost, not kept. Events are emitted after mu is released.
    std::vector<std::string> sent;
    {
      std::lock_guard lock(mu);
      std::erase_if(held, [&](const HeldReply& h) {
        if (socket != nullptr && (h.Socket != socket || h.Hold != ReplyHold::UntilRetry)) {
          return false;
        }
        if (!Gone() && IsLoopback(h.To.Address)) (void)h.Socket->SendTo(h.Bytes, h.To);
        sent.push_back(h.What);
        return true;
      });
    }
    for (const std::string& what : sent) Event(what + ": held reply sent");
  }

  // Forgets the held replies of a socket about to be closed.
  void DropHeld(const UdpSocket* socket) {
    // With nullptr every held reply goes; nothing is sent.
    std::lock_guard lock(mu);
    std::erase_if(held,
                  [&](const HeldReply& h) { return socket == nullptr || h.Socket == socket; });
  }

  // --- command port -----------------------------------------------------------
  void CommandLoop() {
    std::vector<std::uint8_t> buf(kReceiveBuffer);
    for (;;) {
      UdpEndpoint from;
      const SocketResult r = command.Receive(buf, &from);
      // Shutdown or a closed socket ends the loop; any other receive error is skipped and the loop
      // goes on.
      if (r.Status == SocketStatus::ShutDown || r.Status == SocketStatus::NotOpen) break;
      if (!r.Ok()) continue;
      SendHeld(&command);  // a reply held for the host's retry goes out before the retry is seen
      const ConstBytes msg(buf.data(), r.Bytes);
      Record(SimLink::Command, from, msg);
      HandleCommand(from, msg);
    }
  }

  void HandleCommand(UdpEndpoint from, ConstBytes msg) {
    // Too short to read a code: logged and left unanswered, though Record already kept it.
    if (msg.size() < wire::kHeaderSize) {
      Event("command port: " + std::to_string(msg.size()) + "-byte datagram from " +
            from.ToString() + " ignored");
      return;
    }
    const std::uint16_t code = le::LoadU16(msg, wire::kOfsPacketCode);
    const std::uint16_t tag = le::LoadU16(msg, wire::kOfsCommandTag);
    // A gone device still records the datagram but neither answers nor changes state.
    if (Gone()) {
      Event(CodeName(code) + " from " + from.ToString() + " unanswered: device gone");
      return;
    }
    std::array<std::uint8_t, wire::kMaxMessage> reply{};
    switch (code) {
      case wire::kIdentityRequest: {
        // The fault decision is taken before composing, so one queued reply fault is used per
        // request of this code.
        const ReplyDecision d = faults.TakeReply(code);
        const DeviceIdentity id{config.Serial, config.Model, config.Tag, config.Firmware,
                                config.LongIdentity};
        std::size_t n = ComposeIdentityReply(reply, id, tag);
        // IdentityLength above 0 truncates the reply; a value beyond the full length changes
        // nothing.
        if (config.IdentityLength > 0) n = std::min(n, config.IdentityLength);
        const std::string what = "identity request tag " + Hex(tag);
        Event(what + " from " + from.ToString() + " -> " + std::to_string(n) + "-byte reply");
        Deliver(command, from, ConstBytes(reply.data(), n), d, what, false);
        break;
      }
      case wire::kGetParameters: {
        const ReplyDecision d = faults.TakeReply(code);
        // The descriptor count sits in the first reserved field and each descriptor takes 8 bytes,
        // e.g. a count of 3 needs 24 bytes from kOfsGetDescriptors. A shorter message or a count
        // above kMaxBlockCells/2 is answered as malformed.
        const std::uint16_t count = le::LoadU16(msg, wire::kOfsReserved1);
        const std::size_t need = wire::kOfsGetDescriptors + std::size_t{count} * 8;
        std::int16_t error = faults.ParamsError();
        if (msg.size() < need || count > wire::kMaxBlockCells / 2) {
          error = wire::kParamErrorMalformed;
        }
        ParamsAnswer a;
        // A fault error of 0 or below counts as none, and the store answers; a positive error
        // skips the store and the reply carries only what the default ParamsAnswer gives.
        if (error <= 0) {
          error = 0;
          std::lock_guard lock(mu);
          a = store.Answer(msg.subspan(wire::kOfsGetDescriptors, std::size_t{count} * 8), count,
                           std::span(reply).subspan(wire::kOfsReplyBlocks));
        }
        ComposeParamsReplyHead(reply, tag, a.Blocks, error);
        const std::string what = "get-parameters tag " + Hex(tag);
        Event(what + ": " + std::to_string(count) + " asked, " + std::to_string(a.Blocks) +
              " answered" + (a.LeftOut > 0 ? ", " + std::to_string(a.LeftOut) + " left out" : "") +
              (error > 0 ? ", error " + std::to_string(error) : ""));
        Deliver(command, from, ConstBytes(reply.data(), wire::kOfsReplyBlocks + a.Bytes), d, what,
                false);
        break;
      }
      case wire::kSetParameters:
        ApplySetParameters(tag, msg);
        break;
      case wire::kSessionOpen:
        OpenSession(from, tag);
        break;
      default:
        Event(CodeName(code) + " on the command port from " + from.ToString() + " ignored");
        break;
    }
  }

  // Set-parameters gets no reply: the message is only applied, recorded and logged. A message too
  // short for its block offset is malformed, with no count or owner read.
  void ApplySetParameters(std::uint16_t tag, ConstBytes msg) {
    SetParamMessage m;
    m.Tag = tag;
    if (msg.size() < wire::kOfsSetBlocks) {
      m.Malformed = true;
    } else {
      m.Count = le::LoadI16(msg, wire::kOfsSetCount);
      m.Owner = le::LoadU32(msg, wire::kOfsSetOwner);
    }
    {
      std::lock_guard lock(mu);
      // Apply may itself set Malformed through its last argument; blocks it read before that are
      // kept.
      if (!m.Malformed)
        m.Blocks = store.Apply(msg.subspan(wire::kOfsSetBlocks), m.Count, m.Malformed);
      setMessages.push_back(m);
      if (setMessages.size() > kMaxSetMessages) setMessages.pop_front();
    }
    std::string line =
        "set-parameters tag " + Hex(tag) + ": " + std::to_string(m.Blocks.size()) + " blocks";
    for (const SetParamBlock& b : m.Blocks) {
      line += ", " + std::to_string(b.Number) + " " + std::string(ToString(b.Outcome));
    }
    if (m.Malformed) line += ", malformed";
    Event(line);
    NotifyChange();
  }

  std::uint16_t NextKey(std::uint32_t number) const {
    // A configured key wins; otherwise the key follows from the seed and session number, so the
    // same seed yields the same keys, and 0 becomes 1.
    if (config.ConnectionKey != 0) return config.ConnectionKey;
    const auto key = static_cast<std::uint16_t>(Mix64(config.Seed * 0x100000001B3ull + number));
    return key != 0 ? key : 1;
  }

  void OpenSession(UdpEndpoint from, std::uint16_t tag) {
    const ReplyDecision d = faults.TakeReply(wire::kSessionOpen);
    std::array<std::uint8_t, wire::kMaxMessage> reply{};
    const std::string what = "session open tag " + Hex(tag) + " from " + from.ToString();
    // A fault status refuses on the command socket with port and key 0, leaving the current
    // session untouched.
    if (d.Status.value_or(0) != 0) {
      const std::size_t n = ComposeSessionAck(reply, tag, *d.Status, 0, 0);
      Event(what + " refused with status " + std::to_string(*d.Status));
      Deliver(command, from, ConstBytes(reply.data(), n), d, what, false);
      return;
    }
    // The old session is fully ended before the new socket is made, so at most one session thread
    // runs.
    EndSession("replaced by a new session");
    auto socket = std::make_unique<UdpSocket>();
    if (!socket->Open().Ok() || !socket->Bind({address, 0}).Ok()) {
      const std::size_t n = ComposeSessionAck(reply, tag, wire::kStatusMalformed, 0, 0);
      Event(what + ": no session socket, refused");
      Deliver(command, from, ConstBytes(reply.data(), n), d, what, false);
      return;
    }
    // A failed local-endpoint query yields port 0 in the acknowledge.
    const std::uint16_t port = socket->LocalEndpoint().value_or(UdpEndpoint{}).Port;
    SessionInfo s;
    {
      std::lock_guard lock(mu);
      // A braced initializer is evaluated left to right, so NextKey sees the new number before ++
      // stores it, e.g. the first session gets NextKey(1) and Number 1.
      s = SessionInfo{true, from, port, NextKey(sessionCount + 1), ++sessionCount};
      session = s;
      sessionEnding = false;
      program.reset();
      sessionSocket = std::move(socket);
    }
    UdpSocket* sock = sessionSocket.get();
    // The raw pointer stays valid because EndSession joins this thread before it frees the socket.
    sessionThread = std::thread([this, sock] { SessionLoop(*sock); });
    Event(what + " -> session " + std::to_string(s.Number) + " on port " + std::to_string(port) +
          ", key " + Hex(s.Key));
    const std::size_t n = ComposeSessionAck(reply, tag, wire::kStatusOk, port, s.Key);
    // The acknowledge leaves from the new session socket with decoys off, as a session reply that
    // a stop or session end can cut short.
    Deliver(*sock, from, ConstBytes(reply.data(), n), d, what, true, false);
    NotifyChange();
  }

  // Ends the session from outside its thread: no request of it is handled
  // and no frame of it is sent once this returns.
  void EndSession(const std::string& why) {
    // ended stays 0 when the host already closed the session; the socket and thread are still
    // taken down, only the event is skipped.
    std::uint32_t ended = 0;
    {
      std::lock_guard lock(mu);
      if (!sessionSocket) return;
      sessionEnding = true;
      if (session.Open) ended = session.Number;
      session.Open = false;
    }
    pauseCv.notify_all();
    if (ended != 0) Event("session " + std::to_string(ended) + " ended: " + why);
    // Shutdown wakes the session thread's Receive. The socket is freed last, after the join, its
    // held replies and the scan that points at it are gone.
    sessionSocket->Shutdown();
    if (sessionThread.joinable()) sessionThread.join();
    DropHeld(sessionSocket.get());
    streamer.End();  // after the join: nothing can start a scan any more
    {
      std::lock_guard lock(mu);
      program.reset();
      sessionSocket.reset();
    }
    NotifyChange();
  }

  // --- session port -----------------------------------------------------------
  void SessionLoop(UdpSocket& socket) {
    std::vector<std::uint8_t> buf(kReceiveBuffer);
    for (;;) {
      UdpEndpoint from;
      const SocketResult r = socket.Receive(buf, &from);
      if (r.Status == SocketStatus::ShutDown || r.Status == SocketStatus::NotOpen) break;
      if (!r.Ok()) continue;
      SendHeld(&socket);
      const ConstBytes msg(buf.data(), r.Bytes);
      Record(SimLink::Session, from, msg);
      HandleSession(socket, from, msg);
    }
  }

  void HandleSession(UdpSocket& socket, UdpEndpoint from, ConstBytes msg) {
    if (msg.size() < wire::kHeaderSize) {
      Event("session port: " + std::to_string(msg.size()) + "-byte datagram ignored");
      return;
    }
    const std::uint16_t code = le::LoadU16(msg, wire::kOfsPacketCode);
    const std::uint16_t tag = le::LoadU16(msg, wire::kOfsCommandTag);
    // The session key is read from the first reserved field.
    const std::uint16_t key = le::LoadU16(msg, wire::kOfsReserved1);
    SessionInfo s;
    {
      std::lock_guard lock(mu);
      // A snapshot: a close or a new session after this point is not seen by this request.
      s = session;
    }
    const std::string what = CodeName(code) + " tag " + Hex(tag);
    if (Gone()) {
      Event(what + " unanswered: device gone");
      return;
    }
    // After a host close the socket keeps running until the next open or Stop; its datagrams are
    // recorded but ignored.
    if (!s.Open) {
      Event(what + " after the session closed: ignored");
      return;
    }
    // A wrong key gives WrongKey on setup, start and stop, is only logged on keep-alive and makes
    // close ignored.
    const bool keyOk = key == s.Key;
    std::array<std::uint8_t, wire::kMaxMessage> reply{};
    switch (code) {
      case wire::kAcqSetup: {
        const ReplyDecision d = faults.TakeReply(code);
        SetupCheck c;
        if (keyOk) {
          c = CheckAcqSetup(msg, config.Frequencies);
        } else {
          c.Status = wire::kStatusWrongKey;
        }
        // A fault status replaces the device's own status.
        const std::uint16_t status = d.Status.value_or(c.Status);
        std::string line = what;
        // The program changes only when both the own check and the sent status are 0, and any
        // running scan ends first.
        if (c.Status == 0 && status == 0) {
          streamer.End();
          line += ": " + FormatFloat(c.Program.Frequency) + " Hz, " +
                  std::to_string(c.Program.Codes.size()) + " entries [";
          for (std::size_t e = 0; e < c.Program.Codes.size(); ++e) {
            line += (e ? "," : "") + std::to_string(c.Program.Codes[e]);
          }
          line += "], " + std::to_string(c.Program.Burst) + " samples/frame";
          std::lock_guard lock(mu);
          program = std::move(c.Program);
        }
        Event(line + " -> status " + std::to_string(status));
        const std::size_t n = ComposeAck(reply, tag, s.Key, status);
        Deliver(socket, from, ConstBytes(reply.data(), n), d, what, true);
        break;
      }
      case wire::kAcqStart: {
        const ReplyDecision d = faults.TakeReply(code);
        std::uint16_t own = keyOk ? CheckAcqControl(msg, wire::kStartWord) : wire::kStatusWrongKey;
        std::uint16_t status;
        std::uint32_t counter;
        {
          std::lock_guard lock(mu);
          // Start without a stored program answers NotSetUp.
          if (own == 0 && !program) own = wire::kStatusNotSetUp;
          status = d.Status.value_or(own);
          counter = firstCounter;
          // Begin runs under mu and only while the session is not ending, so EndSession cannot
          // miss a scan started here.
          if (own == 0 && status == 0 && !sessionEnding) {
            StreamRun run;
            run.Program = *program;
            run.Socket = &socket;
            run.Peer = s.Peer;
            run.Key = s.Key;
            run.FirstCounter = counter;
            run.DiBits = config.DiBits;
            run.Fast = config.Fast;
            run.FrameRate = config.FrameRate;
            streamer.Begin(run);  // a running scan restarts
          }
        }
        Event(
            what + " -> status " + std::to_string(status) +
            (own == 0 && status == 0 ? ", streaming from counter " + std::to_string(counter) : ""));
        const std::size_t n = ComposeAck(reply, tag, s.Key, status);
        Deliver(socket, from, ConstBytes(reply.data(), n), d, what, true);
        break;
      }
      case wire::kAcqStop: {
        const ReplyDecision d = faults.TakeReply(code);
        const std::uint16_t own =
            keyOk ? CheckAcqControl(msg, wire::kStopWord) : wire::kStatusWrongKey;
        const std::uint16_t status = d.Status.value_or(own);
        // The scan ends only when both the own check and the sent status are 0.
        if (own == 0 && status == 0) streamer.End();
        Event(what + " -> status " + std::to_string(status) + ", " +
              std::to_string(streamer.Stats().FramesSent) + " frames sent so far");
        const std::size_t n = ComposeAck(reply, tag, s.Key, status);
        Deliver(socket, from, ConstBytes(reply.data(), n), d, what, true);
        break;
      }
      // Keep-alives are never answered.
      case wire::kKeepAlive:
        Event(std::string("keep-alive") + (keyOk ? "" : " with a wrong key " + Hex(key)));
        break;
      case wire::kSessionClose:
        if (!keyOk) {
          Event("session close with a wrong key " + Hex(key) + " ignored");
          break;
        }
        // A host close sends no acknowledge; the scan and program end, but the socket and thread
        // stay until EndSession.
        streamer.End();
        {
          std::lock_guard lock(mu);
          session.Open = false;
          program.reset();
        }
        Event("session " + std::to_string(s.Number) + " closed by the host");
        NotifyChange();
        break;
      default:
        Event(what + " on the session port ignored");
        break;
    }
  }
};

// Nothing is bound here; Start binds the sockets and starts the threads.
QmxSimulator::QmxSimulator(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

QmxSimulator::~QmxSimulator() {
  Stop();
}

bool QmxSimulator::Start(std::string* error) {
  return impl_->Start(error);
}
void QmxSimulator::Stop() {
  impl_->Stop();
}

bool QmxSimulator::Running() const {
  std::lock_guard lock(impl_->mu);
  return impl_->running;
}

// Meaningful after Start; it is not locked, and it is written only while Start binds.
Ipv4Address QmxSimulator::Address() const {
  return impl_->address;
}
std::string QmxSimulator::AddressText() const {
  return impl_->address.ToString();
}
UdpEndpoint QmxSimulator::CommandEndpoint() const {
  return {impl_->address, wire::kCommandPort};
}

FaultPlan& QmxSimulator::Faults() {
  return impl_->faults;
}

void QmxSimulator::SetGone(bool gone) {
  impl_->streamer.SetGone(gone);
  // The event line is emitted after the streamer already holds the new state.
  impl_->Event(gone ? "device gone: nothing is sent any more" : "device back");
}

bool QmxSimulator::Gone() const {
  return impl_->Gone();
}

void QmxSimulator::SetFirstFrameCounter(std::uint32_t counter) {
  std::lock_guard lock(impl_->mu);
  impl_->firstCounter = counter;
}

void QmxSimulator::ReleaseHeldReplies() {
  impl_->SendHeld(nullptr);
}

bool QmxSimulator::SendFromForeignPort(UdpEndpoint to, std::span<const std::uint8_t> datagram) {
  // Returns false without sending for a non-loopback destination, or when the send fails.
  if (!IsLoopback(to.Address)) return false;
  return impl_->foreign.SendTo(datagram, to).Ok();
}

// Returns a copy taken under mu.
DeviceParameterStore QmxSimulator::Parameters() const {
  std::lock_guard lock(impl_->mu);
  return impl_->store;
}

// edit runs with mu held; std::mutex is not recursive, so edit must not call back into methods
// here that take mu.
void QmxSimulator::EditParameters(const std::function<void(DeviceParameterStore&)>& edit) {
  std::lock_guard lock(impl_->mu);
  edit(impl_->store);
}

std::vector<SetParamMessage> QmxSimulator::SetParameterMessages() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->setMessages.begin(), impl_->setMessages.end()};
}

std::optional<SetParamMessage> QmxSimulator::LastSetParameters() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->setMessages.empty()) return std::nullopt;
  return impl_->setMessages.back();
}

std::vector<ReceivedDatagram> QmxSimulator::Received() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->received.begin(), impl_->received.end()};
}

// The length check keeps datagrams shorter than 2 bytes, whose Code is 0 by default, from matching
// code 0.
std::vector<ReceivedDatagram> QmxSimulator::Received(std::uint16_t code) const {
  std::lock_guard lock(impl_->mu);
  std::vector<ReceivedDatagram> out;
  for (const ReceivedDatagram& d : impl_->received) {
    if (d.Code == code && d.Bytes.size() >= 2) out.push_back(d);
  }
  return out;
}

std::size_t QmxSimulator::CountReceived(std::uint16_t code) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const ReceivedDatagram& d : impl_->received) {
    if (d.Code == code && d.Bytes.size() >= 2) ++n;
  }
  return n;
}

void QmxSimulator::ClearReceived() {
  std::lock_guard lock(impl_->mu);
  // Its memory goes too (clear keeps the deque's map): a soak test counts the heap.
  std::deque<ReceivedDatagram>().swap(impl_->received);
}

SessionInfo QmxSimulator::Session() const {
  std::lock_guard lock(impl_->mu);
  return impl_->session;
}

std::optional<AcqProgram> QmxSimulator::Program() const {
  std::lock_guard lock(impl_->mu);
  return impl_->program;
}

bool QmxSimulator::Scanning() const {
  return impl_->streamer.Active();
}

StreamStats QmxSimulator::Stats() const {
  return impl_->streamer.Stats();
}

bool QmxSimulator::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) const {
  // The count is read before the condition, so a change between the check and the wait makes the
  // wait return at once. Each wait lasts at most kWaitSlice, e.g. a 200 ms timeout with no
  // notifications checks the condition about five times.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(impl_->changeMu);
      seen = impl_->changeCount;
    }
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(impl_->changeMu);
    impl_->changeCv.wait_until(lock, std::min(deadline, now + kWaitSlice),
                               [&] { return impl_->changeCount != seen; });
  }
}

bool QmxSimulator::WaitForReceived(std::uint16_t code, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  // Counts only what the capped log still holds; ClearReceived restarts the count.
  return WaitUntil([&] { return CountReceived(code) >= count; }, timeout);
}

bool QmxSimulator::WaitForFramesSent(std::uint64_t count, std::chrono::milliseconds timeout) const {
  // Compares against the streamer's running total of frames sent.
  return WaitUntil([&] { return Stats().FramesSent >= count; }, timeout);
}

}  // namespace qmx::sim
