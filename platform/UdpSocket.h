#pragma once
// IPv4 datagram sockets over POSIX. This is the only place of the project that
// includes the system's socket headers: the device link and the simulated device
// both speak UDP through this class.
//
// A socket may be used from several threads at once for sending and receiving
// (the kernel serialises datagrams). The one hazard is closing: a receive
// blocked in another thread is woken with Shutdown(), that thread is joined, and
// only then is the socket closed, so that the descriptor number is never reused
// under a thread still holding it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qmx {

// An IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
struct Ipv4Address {
  std::uint32_t Value = 0;

  std::string ToString() const;
  friend bool operator==(Ipv4Address, Ipv4Address) = default;
};

struct UdpEndpoint {
  Ipv4Address Address;
  std::uint16_t Port = 0;

  std::string ToString() const;  // "127.0.0.1:44001"
  friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

// Strictly four decimal parts of 0..255 separated by dots, nothing else: no
// blanks, no leading zeros (which some parsers read as octal), no hex, no
// shortened forms such as "127.1". Anything else gives no address.
std::optional<Ipv4Address> ParseDottedAddress(std::string_view text);

// True for 127.0.0.0/8.
bool IsLoopback(Ipv4Address address);

// The first IPv4 address of this computer's host name, as the links use when no
// local address is given.
std::optional<Ipv4Address> LocalHostAddress();

enum class SocketStatus : std::uint8_t {
  Ok,
  Timeout,   // nothing arrived in time, or nothing was queued for a non-blocking receive
  ShutDown,  // Shutdown() was called: receives end here
  NotOpen,   // the socket was never opened or was closed
  Error,     // the system reported an error; see Errno
};

struct SocketResult {
  SocketStatus Status = SocketStatus::Ok;
  std::size_t Bytes = 0;   // bytes sent, or bytes stored in the caller's buffer
  bool Truncated = false;  // the datagram was longer than the buffer; the rest is lost
  int Errno = 0;           // set with SocketStatus::Error

  bool Ok() const { return Status == SocketStatus::Ok; }
};

// One datagram of a batch receive: the caller's buffer, and what arrived in it.
struct DatagramSlot {
  std::span<std::uint8_t> Buffer;
  std::size_t Bytes = 0;   // bytes stored in Buffer
  bool Truncated = false;  // the datagram was longer than Buffer; the rest is lost
  UdpEndpoint From;
};

class UdpSocket {
 public:
  // The most datagrams one ReceiveBatch takes.
  static constexpr std::size_t kMaxBatch = 64;

  using Bytes = std::span<std::uint8_t>;
  using ConstBytes = std::span<const std::uint8_t>;

  UdpSocket() noexcept = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates the IPv4 datagram socket; an open socket is closed first.
  SocketResult Open();
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Port 0 lets the system choose a free port (read it back with LocalEndpoint).
  SocketResult Bind(UdpEndpoint local);
  // Fixes the peer: Send goes there, and datagrams from anyone else are dropped
  // by the system.
  SocketResult Connect(UdpEndpoint peer);

  SocketResult Send(ConstBytes datagram);
  SocketResult SendTo(ConstBytes datagram, UdpEndpoint peer);

  // Blocking receives into the caller's buffer (nothing is allocated). They end
  // with ShutDown once Shutdown() was called, even while blocked.
  SocketResult Receive(Bytes buffer, UdpEndpoint* from = nullptr);
  // Waits at most `timeout` for a datagram; Timeout when none came.
  SocketResult ReceiveFor(Bytes buffer, std::chrono::milliseconds timeout,
                          UdpEndpoint* from = nullptr);
  // Blocks until a datagram is queued, then takes every datagram queued at that
  // moment, up to slots.size() (at most kMaxBatch), in one system call, without
  // waiting for more. `count` is the number of slots filled, in arrival order.
  // Nothing is allocated. Ends with ShutDown like Receive.
  SocketResult ReceiveBatch(std::span<DatagramSlot> slots, std::size_t& count);
  // Takes a queued datagram without waiting; Timeout when none is queued.
  SocketResult TryReceive(Bytes buffer, UdpEndpoint* from = nullptr);

  // Wakes every receive blocked on this socket and makes later receives return
  // ShutDown at once. Sending still works. Safe to call from any thread, and
  // more than once.
  void Shutdown();
  bool IsShutDown() const { return shutDown_.load(std::memory_order_acquire); }

  // SO_RCVBUF. The system may cap the request (net.core.rmem_max) and reports
  // the size it keeps, which on Linux is double the request. A process allowed
  // to administer the network (CAP_NET_ADMIN) gets the whole request past the
  // cap (SO_RCVBUFFORCE).
  SocketResult SetReceiveBufferSize(int bytes);
  std::optional<int> ReceiveBufferSize() const;

  // Bytes of the next queued datagram (0 when nothing is queued).
  std::optional<std::size_t> BytesPending() const;

  std::optional<UdpEndpoint> LocalEndpoint() const;

 private:
  enum class Wait : std::uint8_t { Block, DontWait };
  SocketResult ReceiveOnce(Bytes buffer, UdpEndpoint* from, Wait wait);

  int fd_ = -1;
  // Set by Shutdown before the system call that wakes the receivers; read by a
  // woken receiver to tell a shutdown from an empty datagram.
  std::atomic<bool> shutDown_{false};
};

}  // namespace qmx
