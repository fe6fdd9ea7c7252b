#pragma once
// Values of a trivially copyable T held as plain bytes, so that they may sit at
// any offset of a packed record. Values are copied in and out; no pointer or
// reference to a T inside ever exists, so none can be misaligned (a const T&
// parameter, as in std::max or a test assertion, would otherwise bind straight
// to a misaligned field).

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qmx {

template <typename T>
class Unaligned {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Unaligned() = default;
  Unaligned(T v) { Set(v); }  // NOLINT(google-explicit-constructor): reads like a T
  Unaligned& operator=(T v) {
    Set(v);
    return *this;
  }
  operator T() const { return Get(); }  // NOLINT(google-explicit-constructor)

  T Get() const {
    T v;
    std::memcpy(&v, bytes_.data(), sizeof(T));
    return v;
  }
  void Set(T v) { std::memcpy(bytes_.data(), &v, sizeof(T)); }

 private:
  std::array<unsigned char, sizeof(T)> bytes_{};
};

template <typename T, std::size_t N>
class UnalignedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t size() { return N; }

  // An index past the end reads as T{} and writes nothing.
  T Get(std::size_t i) const {
    assert(i < N);
    T v{};
    if (i < N) std::memcpy(&v, bytes_.data() + i * sizeof(T), sizeof(T));
    return v;
  }

  void Set(std::size_t i, T v) {
    assert(i < N);
    if (i < N) std::memcpy(bytes_.data() + i * sizeof(T), &v, sizeof(T));
  }

  std::array<T, N> Load() const {
    std::array<T, N> a;
    std::memcpy(a.data(), bytes_.data(), sizeof(a));
    return a;
  }

  void Store(const std::array<T, N>& a) { std::memcpy(bytes_.data(), a.data(), sizeof(a)); }

 private:
  std::array<unsigned char, N * sizeof(T)> bytes_{};
};

}  // namespace qmx
