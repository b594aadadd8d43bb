#pragma once
// How every fallible step of korva-dispatch reports: its result, or the
// reason it failed in words fit for the terminal, the log or an HTTP answer.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace dispatch {

struct Failure {
  std::string why;
};

template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only on success (std::bad_variant_access otherwise).
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  // Only on failure.
  [[nodiscard]] const std::string& error() const { return std::get<1>(v_).why; }
  [[nodiscard]] Failure failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Failure failure) : failure_(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error() const { return failure_.value().why; }
  [[nodiscard]] Failure failure() const { return failure_.value(); }

 private:
  std::optional<Failure> failure_;
};

template <typename T>
struct OutcomeOf {
  using type = Outcome<T>;
};
template <typename T>
struct OutcomeOf<Outcome<T>> {
  using type = Outcome<T>;
};

// Runs `f`, whose parts signal trouble by throwing (the SQL connection, the
// standard library), and turns what it throws into a failure. An `f` that
// returns an Outcome itself has it passed on as it is.
template <typename F>
[[nodiscard]] auto outcome_of(F&& f) -> typename OutcomeOf<std::invoke_result_t<F>>::type {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
}

}  // namespace dispatch
