#pragma once
// The figures the benchmark programs print: a percentile of their measured samples.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace quintaro::testsupport {

// The sample at fraction `p` (0 to 1) of the sorted samples; `v` must not be empty.
inline double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace quintaro::testsupport
