// The one comparison of an exact fast path with its operator path, shared by
// the unit tests and the paths fuzz target: the step runs on both paths from
// the same start, and everything it leaves must agree: its outputs, Overflow
// and Carry, and every operation count.
//
// step(path) runs the step on fresh copies of its inputs and returns what it
// produced as one value with ==: a struct with a defaulted operator== or a
// std::tuple (a tuple's differing element is named in the report).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "basic_op/basic_op.h"
#include "basic_op/op_counters.h"
#include "basic_op/path.h"

namespace wbmlt::support {

template <typename Outputs>
struct PathRun {
  Outputs outputs;
  int overflow = 0;
  int carry = 0;
  OpTally counts{};
};

// Runs step on one path with Overflow set to overflow_before and Carry to 0;
// the counts are what the step added.
template <typename Step>
auto run_path(Step& step, Path path, int overflow_before) {
  Overflow = overflow_before;
  Carry = 0;
  const OpTally before = op_tally;
  auto outputs = step(path);
  PathRun<decltype(outputs)> run{std::move(outputs), Overflow, Carry, {}};
  for (std::size_t i = 0; i < kNumOpSlots; ++i) run.counts.n[i] = op_tally.n[i] - before.n[i];
  return run;
}

template <typename Outputs>
std::string outputs_difference(const Outputs& fast, const Outputs& operators) {
  return fast == operators ? std::string() : std::string("outputs differ");
}
template <typename... T>
std::string outputs_difference(const std::tuple<T...>& fast, const std::tuple<T...>& operators) {
  const auto same = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, sizeof...(T)>{(std::get<I>(fast) == std::get<I>(operators))...};
  }
  (std::index_sequence_for<T...>{});
  for (std::size_t i = 0; i < same.size(); ++i) {
    if (!same[i]) return "output " + std::to_string(i) + " differs";
  }
  return {};
}

// Empty when both paths agree from this start, else the first difference.
template <typename Step>
std::string path_difference(Step&& step, int overflow_before) {
  const auto fast = run_path(step, Path::fast, overflow_before);
  const auto operators = run_path(step, Path::operators, overflow_before);
  const std::string start = " (Overflow " + std::to_string(overflow_before) + " before)";
  if (std::string d = outputs_difference(fast.outputs, operators.outputs); !d.empty()) return d + start;
  const auto pair = [](long a, long b) { return ": fast " + std::to_string(a) + ", operators " + std::to_string(b); };
  if (fast.overflow != operators.overflow) return "Overflow" + pair(fast.overflow, operators.overflow) + start;
  if (fast.carry != operators.carry) return "Carry" + pair(fast.carry, operators.carry) + start;
  for (std::size_t i = 0; i < kNumOpSlots; ++i) {
    if (fast.counts.n[i] != operators.counts.n[i]) {
      return "count of operation slot " + std::to_string(i) + pair(fast.counts.n[i], operators.counts.n[i]) + start;
    }
  }
  return {};
}

// The same from both values of Overflow.
template <typename Step>
std::string path_difference(Step&& step) {
  std::string d = path_difference(step, 0);
  return d.empty() ? path_difference(step, 1) : d;
}

}  // namespace wbmlt::support
