/*
 * Wraps one IPv4 datagram descriptor, plus helpers that convert between UdpEndpoint (host byte
 * order) and sockaddr_in (network byte order) and parse and format dotted addresses. Every call on
 * a socket without a descriptor returns NotOpen, and a failed system call returns Error with its
 * errno. Open must come before Bind, Connect and the send and receive calls. Every receive path
 * checks the shutdown flag: Shutdown sets it and then shuts the descriptor for reading, which
 * wakes blocked receivers, and the flag turns the empty read they then get into ShutDown.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace qmx {
namespace {

sockaddr_in ToSockaddr(UdpEndpoint e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(e.Port);
  sa.sin_addr.s_addr = htonl(e.Address.Value);
  return sa;
}

UdpEndpoint FromSockaddr(const sockaddr_in& sa) {
  return UdpEndpoint{Ipv4Address{ntohl(sa.sin_addr.s_addr)}, ntohs(sa.sin_port)};
}

// The socket API takes the generic address type; sockaddr_in is laid out to be
// passed as one, which is the documented use of these calls.
const sockaddr* AsGeneric(const sockaddr_in* sa) {
  return reinterpret_cast<const sockaddr*>(sa);
}
sockaddr* AsGeneric(sockaddr_in* sa) {
  return reinterpret_cast<sockaddr*>(sa);
}

// The errno of the failed call travels in the last field, with no bytes and no truncation.
SocketResult Failed(int err) {
  return SocketResult{SocketStatus::Error, 0, false, err};
}
// No system call was made, so the error code is 0.
SocketResult NotOpen() {
  return SocketResult{SocketStatus::NotOpen, 0, false, 0};
}

}  // namespace

std::string Ipv4Address::ToString() const {
  return std::to_string(Value >> 24) + '.' + std::to_string((Value >> 16) & 0xFF) + '.' +
         std::to_string((Value >> 8) & 0xFF) + '.' + std::to_string(Value & 0xFF);
}

std::string UdpEndpoint::ToString() const {
  return Address.ToString() + ':' + std::to_string(Port);
}

std::optional<Ipv4Address> ParseDottedAddress(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned octet = 0;
    // The three-digit cap stops "1234" after "123"; the next check for '.' or for the end of the
    // text then rejects it.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      octet = octet * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    // "0" passes, while "00", "012" and "256" fail.
    if (digits == 0 || octet > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    // Each part shifts the earlier ones up a byte, so the first part ends in the top byte.
    value = (value << 8) | octet;
  }
  if (pos != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

bool IsLoopback(Ipv4Address address) {
  return (address.Value >> 24) == 127;
}

// Resolves the host's own name and takes the first IPv4 entry in the resolver's order; none when
// the name or its lookup fails or no IPv4 entry comes back.
std::optional<Ipv4Address> LocalHostAddress() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when the name is
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return std::nullopt;
  std::optional<Ipv4Address> result;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // The length check keeps the copy of a whole sockaddr_in within the entry's address.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sa{};
      std::memcpy(&sa, ai->ai_addr, sizeof sa);
      result = Ipv4Address{ntohl(sa.sin_addr.s_addr)};
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

UdpSocket::~UdpSocket() {
  Close();
}

// The source is left without a descriptor and with the flag clear, so its destructor closes
// nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      shutDown_(other.shutDown_.exchange(false, std::memory_order_acq_rel)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, so it is not lost.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    shutDown_.store(other.shutDown_.exchange(false, std::memory_order_acq_rel),
                    std::memory_order_release);
  }
  return *this;
}

// Reopening closes any earlier descriptor and clears the flag, so a socket shut down before
// receives again.
SocketResult UdpSocket::Open() {
  Close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return Failed(errno);
  fd_ = fd;
  shutDown_.store(false, std::memory_order_release);
  return {};
}

// Setting fd_ back to -1 makes a second Close harmless and makes every other call report NotOpen.
void UdpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Port 0 lets the system choose one; LocalEndpoint reads it back.
SocketResult UdpSocket::Bind(UdpEndpoint local) {
  if (fd_ < 0) return NotOpen();
  const sockaddr_in sa = ToSockaddr(local);
  if (::bind(fd_, AsGeneric(&sa), sizeof sa) != 0) return Failed(errno);
  return {};
}

// On a datagram socket this only records the default peer that Send uses.
SocketResult UdpSocket::Connect(UdpEndpoint peer) {
  if (fd_ < 0) return NotOpen();
  const sockaddr_in sa = ToSockaddr(peer);
  if (::connect(fd_, AsGeneric(&sa), sizeof sa) != 0) return Failed(errno);
  return {};
}

// Needs a peer set by Connect; MSG_NOSIGNAL turns a failure that would raise SIGPIPE into an error
// result.
SocketResult UdpSocket::Send(ConstBytes datagram) {
  if (fd_ < 0) return NotOpen();
  const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  if (n < 0) return Failed(errno);
  return SocketResult{SocketStatus::Ok, static_cast<std::size_t>(n), false, 0};
}

SocketResult UdpSocket::SendTo(ConstBytes datagram, UdpEndpoint peer) {
  if (fd_ < 0) return NotOpen();
  const sockaddr_in sa = ToSockaddr(peer);
  const ssize_t n =
      ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, AsGeneric(&sa), sizeof sa);
  if (n < 0) return Failed(errno);
  return SocketResult{SocketStatus::Ok, static_cast<std::size_t>(n), false, 0};
}

// Serves Receive, TryReceive and ReceiveFor; on a signal it retries only while the flag is clear,
// so a Shutdown during the wait ends the call.
SocketResult UdpSocket::ReceiveOnce(Bytes buffer, UdpEndpoint* from, Wait wait) {
  if (fd_ < 0) return NotOpen();
  // Pairs with the release store in Shutdown.
  if (shutDown_.load(std::memory_order_acquire)) return SocketResult{SocketStatus::ShutDown};
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC makes the system report the datagram's full length, so a datagram
  // cut to the buffer is told apart from one that fitted.
  const int flags = MSG_TRUNC | (wait == Wait::DontWait ? MSG_DONTWAIT : 0);
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buffer.data(), buffer.size(), flags, AsGeneric(&sa), &len);
  } while (n < 0 && errno == EINTR && !shutDown_.load(std::memory_order_acquire));
  if (n < 0) {
    // With DontWait and nothing queued, this is the answer rather than an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SocketResult{SocketStatus::Timeout};
    if (shutDown_.load(std::memory_order_acquire)) return SocketResult{SocketStatus::ShutDown};
    return Failed(errno);
  }
  // A shut-down socket reports 0 bytes, like an empty datagram; the flag tells.
  if (n == 0 && shutDown_.load(std::memory_order_acquire)) {
    return SocketResult{SocketStatus::ShutDown};
  }
  // The sender is written only when a datagram was taken.
  if (from != nullptr) *from = FromSockaddr(sa);
  const auto full = static_cast<std::size_t>(n);
  // Example: a 1500-byte datagram into a 1024-byte buffer reports 1024 bytes and Truncated set.
  const bool truncated = full > buffer.size();
  return SocketResult{SocketStatus::Ok, truncated ? buffer.size() : full, truncated, 0};
}

// The count is cleared first, so every early return reports 0 slots; at most kMaxBatch slots are
// used, and the rest are untouched.
SocketResult UdpSocket::ReceiveBatch(std::span<DatagramSlot> slots, std::size_t& count) {
  count = 0;
  if (fd_ < 0) return NotOpen();
  if (shutDown_.load(std::memory_order_acquire)) return SocketResult{SocketStatus::ShutDown};
  const std::size_t want = std::min(slots.size(), kMaxBatch);
  if (want == 0) return {};
#if defined(__linux__)
  // One system call for every datagram queued: at hundreds of thousands of
  // datagrams a second, a call each cost more than the datagrams' decoding.
  std::array<mmsghdr, kMaxBatch> msgs{};
  std::array<iovec, kMaxBatch> iov{};
  std::array<sockaddr_in, kMaxBatch> names{};
  // Each slot gets its own iovec and address record, which live only for this call.
  for (std::size_t i = 0; i < want; ++i) {
    iov[i].iov_base = slots[i].Buffer.data();
    iov[i].iov_len = slots[i].Buffer.size();
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &names[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  }
  int n;
  do {
    // MSG_WAITFORONE: block for the first datagram only, then take what is queued.
    n = ::recvmmsg(fd_, msgs.data(), static_cast<unsigned>(want), MSG_WAITFORONE, nullptr);
  } while (n < 0 && errno == EINTR && !shutDown_.load(std::memory_order_acquire));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SocketResult{SocketStatus::Timeout};
    if (shutDown_.load(std::memory_order_acquire)) return SocketResult{SocketStatus::ShutDown};
    return Failed(errno);
  }
  // A shut-down socket reports no datagram, or an empty one; the flag tells.
  if (shutDown_.load(std::memory_order_acquire) && (n == 0 || msgs[0].msg_len == 0)) {
    return SocketResult{SocketStatus::ShutDown};
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    DatagramSlot& s = slots[i];
    s.Truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    // Clamping keeps Bytes within the slot's buffer whatever length is reported.
    s.Bytes = std::min<std::size_t>(msgs[i].msg_len, s.Buffer.size());
    s.From = FromSockaddr(names[i]);
  }
  count = static_cast<std::size_t>(n);
  // Here the result's count field holds datagrams, not bytes.
  return SocketResult{SocketStatus::Ok, count, false, 0};
#else
  // Without recvmmsg, one blocking receive fills the first slot only.
  DatagramSlot& s = slots[0];
  const SocketResult r = ReceiveOnce(s.Buffer, &s.From, Wait::Block);
  if (!r.Ok()) return r;
  s.Bytes = r.Bytes;
  s.Truncated = r.Truncated;
  count = 1;
  return SocketResult{SocketStatus::Ok, 1, false, 0};
#endif
}

SocketResult UdpSocket::Receive(Bytes buffer, UdpEndpoint* from) {
  return ReceiveOnce(buffer, from, Wait::Block);
}

// Returns Timeout at once when nothing is queued.
SocketResult UdpSocket::TryReceive(Bytes buffer, UdpEndpoint* from) {
  return ReceiveOnce(buffer, from, Wait::DontWait);
}

// The deadline is fixed once, so retries after a signal or a datagram taken by another thread do
// not stretch the total wait. A timeout of 0 makes one check that does not block.
SocketResult UdpSocket::ReceiveFor(Bytes buffer, std::chrono::milliseconds timeout,
                                   UdpEndpoint* from) {
  if (fd_ < 0) return NotOpen();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (shutDown_.load(std::memory_order_acquire)) return SocketResult{SocketStatus::ShutDown};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return SocketResult{SocketStatus::Timeout};
    pollfd p{fd_, POLLIN, 0};
    // poll takes an int count of milliseconds, hence the clamp at INT_MAX.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    if (r == 0) {
      // No data with time left means a wake before the deadline, so the time is measured again.
      if (left.count() == 0) return SocketResult{SocketStatus::Timeout};
      continue;
    }
    // Readable (or shut down, which poll also reports as readable). Another
    // thread may have taken the datagram in between; then wait on.
    const SocketResult res = ReceiveOnce(buffer, from, Wait::DontWait);
    if (res.Status != SocketStatus::Timeout) return res;
  }
}

// The flag is set before the shutdown, so a receiver it wakes already sees ShutDown rather than an
// empty datagram.
void UdpSocket::Shutdown() {
  if (fd_ < 0) return;
  // Pairs with the acquire loads in ReceiveOnce and ReceiveFor.
  shutDown_.store(true, std::memory_order_release);
  // On an unconnected datagram socket the call reports ENOTCONN, yet it marks
  // the socket shut for reading and wakes every thread blocked in a receive.
  ::shutdown(fd_, SHUT_RD);
}

// SO_RCVBUFFORCE needs privilege; when it is refused, SO_RCVBUF applies, within the system's cap.
SocketResult UdpSocket::SetReceiveBufferSize(int bytes) {
  if (fd_ < 0) return NotOpen();
#if defined(SO_RCVBUFFORCE)
  // The cap is the system's default for everyone; a buffer sized for the
  // stream is worth more than the default where the process may have it.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return {};
#endif
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return Failed(errno);
  return {};
}

// The size the system reports, which may differ from the size asked of SetReceiveBufferSize.
std::optional<int> UdpSocket::ReceiveBufferSize() const {
  if (fd_ < 0) return std::nullopt;
  int bytes = 0;
  socklen_t len = sizeof bytes;
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::size_t> UdpSocket::BytesPending() const {
  if (fd_ < 0) return std::nullopt;
  int bytes = 0;
  // Under Linux, FIONREAD on a UDP socket gives the size of the next queued datagram, not the
  // total of all queued.
  if (::ioctl(fd_, FIONREAD, &bytes) != 0 || bytes < 0) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

// After a Bind to port 0, this tells which port the system chose.
std::optional<UdpEndpoint> UdpSocket::LocalEndpoint() const {
  if (fd_ < 0) return std::nullopt;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, AsGeneric(&sa), &len) != 0) return std::nullopt;
  return FromSockaddr(sa);
}

}  // namespace qmx
