#pragma once
// A bare UDP client of the simulated device for its tests: it composes the
// host's requests byte by byte at the offsets of the message layouts, with no
// code of the driver, so that the device is checked against the layouts and not
// against another implementation.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/UdpSocket.h"
#include "sim/QmxSimulator.h"

namespace qmx::sim::test {

using namespace std::chrono_literals;
using Msg = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kDevicePort = 44001;
inline constexpr auto kDeadline = 5s;

inline Msg Header(std::size_t size, std::uint16_t code, std::uint16_t tag, std::uint16_t r1) {
  Msg m(size, 0);
  le::StoreU16(m, 0, code);
  m[2] = 1;
  m[3] = 0;
  le::StoreU16(m, 4, tag);
  le::StoreU16(m, 6, r1);
  return m;
}

inline Msg IdentityRequest(std::uint16_t tag) {
  return Header(16, 12, tag, 0);
}
inline Msg SessionOpen(std::uint16_t tag) {
  return Header(16, 6, tag, 0);
}
inline Msg KeepAlive(std::uint16_t tag, std::uint16_t key) {
  return Header(16, 0x1006, tag, key);
}
inline Msg SessionClose(std::uint16_t tag, std::uint16_t key) {
  return Header(16, 8, tag, key);
}

struct Descriptor {
  std::uint16_t Number, Size, IndexI, IndexJ;
};

inline Msg GetParameters(std::uint16_t tag, const std::vector<Descriptor>& ds) {
  Msg m = Header(8 + 8 * ds.size(), 4, tag, static_cast<std::uint16_t>(ds.size()));
  for (std::size_t k = 0; k < ds.size(); ++k) {
    le::StoreU16(m, 8 + 8 * k, ds[k].Number);
    le::StoreU16(m, 10 + 8 * k, ds[k].Size);
    le::StoreU16(m, 12 + 8 * k, ds[k].IndexI);
    le::StoreU16(m, 14 + 8 * k, ds[k].IndexJ);
  }
  return m;
}

inline std::uint16_t Sel(unsigned count, unsigned first) {
  return static_cast<std::uint16_t>((count << 9) | first);
}

// A set-parameters block: head, selectors, then value cells.
struct Block {
  std::uint16_t Number, Type, IndexI, IndexJ;
  std::vector<std::uint32_t> Cells;
};

inline std::vector<std::uint32_t> TextCells(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> bytes((size + 3) / 4 * 4, 0);
  for (std::size_t k = 0; k < text.size() && k < size; ++k) {
    bytes[k] = static_cast<std::uint8_t>(text[k]);
  }
  std::vector<std::uint32_t> cells;
  for (std::size_t k = 0; k < bytes.size(); k += 4) cells.push_back(le::LoadU32(bytes, k));
  return cells;
}

inline std::uint32_t FloatCell(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

inline Msg SetParameters(std::uint16_t tag, const std::vector<Block>& blocks) {
  Msg m = Header(12, 2, tag, static_cast<std::uint16_t>(blocks.size()));
  for (const Block& b : blocks) {
    const std::size_t at = m.size();
    m.resize(at + 8 + 4 * b.Cells.size());
    le::StoreU16(m, at, b.Number);
    le::StoreU16(m, at + 2, b.Type);
    le::StoreU16(m, at + 4, b.IndexI);
    le::StoreU16(m, at + 6, b.IndexJ);
    for (std::size_t c = 0; c < b.Cells.size(); ++c) le::StoreU32(m, at + 8 + 4 * c, b.Cells[c]);
  }
  return m;
}

inline Msg AcqSetup(std::uint16_t tag, std::uint16_t key, float fs, std::uint16_t burst,
                    const std::vector<std::uint16_t>& codes) {
  Msg m = Header(1056, 0x1000, tag, key);
  std::uint8_t di = 0;
  for (std::uint16_t c : codes) di = static_cast<std::uint8_t>(di + (c == 2048 ? 1 : 0));
  le::StoreF32(m, 8, fs);
  le::StoreU16(m, 12, static_cast<std::uint16_t>(codes.size()));
  le::StoreU16(m, 14, burst);
  m[16] = 9;
  m[17] = di;
  m[18] = 1;
  m[19] = 0;
  for (std::size_t k = 0; k < codes.size(); ++k) le::StoreU16(m, 32 + 2 * k, codes[k]);
  return m;
}

inline Msg AcqStart(std::uint16_t tag, std::uint16_t key) {
  Msg m = Header(32, 0x1002, tag, key);
  le::StoreU32(m, 8, 1);
  return m;
}

inline Msg AcqStop(std::uint16_t tag, std::uint16_t key) {
  Msg m = Header(32, 0x1004, tag, key);
  le::StoreU32(m, 8, 0x101);
  le::StoreU32(m, 12, 0x80000000u);
  le::StoreU32(m, 16, 1'700'000'000u);
  return m;
}

// A started simulator with the host's two links beside it: the command link
// connected to the device's port 44001, and the acquisition link, which opens
// the session and is then connected to the session port.
class SimFixture : public ::testing::Test {
 protected:
  void StartDevice(SimConfig config = {}) {
    sim_ = std::make_unique<QmxSimulator>(std::move(config));
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    device_ = sim_->CommandEndpoint();
    ASSERT_TRUE(IsLoopback(device_.Address));
    for (UdpSocket* s : {&cmd_, &acq_}) {
      ASSERT_TRUE(s->Open().Ok());
      ASSERT_TRUE(s->Bind({device_.Address, 0}).Ok());
      s->SetReceiveBufferSize(4 << 20);
    }
    ASSERT_TRUE(cmd_.Connect(device_).Ok());
  }

  // Sends on the command link and returns the first datagram that comes back
  // with the expected code, or nothing before the deadline.
  std::optional<Msg> Ask(const Msg& request, std::uint16_t replyCode,
                         std::chrono::milliseconds deadline = kDeadline) {
    EXPECT_TRUE(cmd_.Send(request).Ok());
    return Await(cmd_, replyCode, deadline);
  }

  std::optional<Msg> Await(UdpSocket& s, std::uint16_t code,
                           std::chrono::milliseconds deadline = kDeadline,
                           UdpEndpoint* from = nullptr) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::vector<std::uint8_t> buf(65536);  // the largest datagram
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      UdpEndpoint src;
      const SocketResult r = s.ReceiveFor(buf, left, &src);
      if (!r.Ok()) return std::nullopt;
      Msg got(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.Bytes));
      if (r.Bytes >= 2 && le::LoadU16(buf, 0) == code) {
        if (from != nullptr) *from = src;
        return got;
      }
      // Frames that overtake an acknowledge are kept for NextFrame.
      if (&s == &acq_ && r.Bytes >= 2 && le::LoadU16(buf, 0) == 0x100D &&
          pending_.size() < 10'000) {
        pending_.push_back(std::move(got));
      }
    }
  }

  // Opens the session as the driver does: from the acquisition socket to port
  // 44001, then connects that socket to the session port the device gave.
  void OpenSession() {
    ASSERT_TRUE(acq_.SendTo(SessionOpen(0x8000 | 77), device_).Ok());
    UdpEndpoint from;
    const auto ack = Await(acq_, 0x100F, kDeadline, &from);
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(le::LoadU16(*ack, 16), 0);
    port_ = le::LoadU16(*ack, 20);
    key_ = le::LoadU16(*ack, 22);
    ASSERT_EQ(from.Port, port_);
    ASSERT_TRUE(acq_.Connect({device_.Address, port_}).Ok());
  }

  // Sends an acquisition request and returns the acknowledge's status, or -1
  // when none came.
  int Acq(const Msg& request) {
    EXPECT_TRUE(acq_.Send(request).Ok());
    const auto ack = Await(acq_, 0x100F);
    if (!ack) return -1;
    EXPECT_EQ(le::LoadU16(*ack, 4), le::LoadU16(request, 4) & 0x7FFF);
    return le::LoadU16(*ack, 16);
  }

  void Program(float fs, std::uint16_t burst, const std::vector<std::uint16_t>& codes) {
    ASSERT_EQ(Acq(AcqSetup(0x8000 | 1, key_, fs, burst, codes)), 0);
    ASSERT_EQ(Acq(AcqStart(0x8000 | 2, key_)), 0);
  }

  std::optional<Msg> NextFrame(std::chrono::milliseconds deadline = kDeadline) {
    if (!pending_.empty()) {
      Msg m = std::move(pending_.front());
      pending_.pop_front();
      return m;
    }
    return Await(acq_, 0x100D, deadline);
  }

  std::unique_ptr<QmxSimulator> sim_;
  UdpEndpoint device_;
  UdpSocket cmd_, acq_;
  std::uint16_t port_ = 0, key_ = 0;
  std::deque<Msg> pending_;
};

}  // namespace qmx::sim::test
