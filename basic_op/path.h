// How a step that has an exact fast path computes.
//
// The operators are the definition: every arithmetic step a basic operator,
// every move, test and logical operation counted as it happens. A fast path
// computes the same thing in plain integer arithmetic (or with a table made
// from the operators' own steps) where it provably gives the operators'
// results bit for bit, falls back to the operators where it cannot prove
// that, leaves Overflow as the operators leave it, and adds their counts in
// bulk with count(Op, n). The codec runs the fast path; tests and the paths
// fuzz target run both and compare outputs, Overflow and every count.
//
// Each such step is a pair of functions side by side, x_operators and x_fast,
// behind an entry point that takes a Path (Path::fast by default).
#pragma once

namespace wbmlt {

enum class Path { fast, operators };

}  // namespace wbmlt
