#pragma once
// How many times this process has called operator new: a measure of work that
// does not depend on the machine's speed (AllocationCount.cpp replaces the
// global allocation functions of the test program).

#include <cstddef>

namespace tavelo::test {

std::size_t allocationCount();

}  // namespace tavelo::test
