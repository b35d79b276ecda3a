// The C++ half of the fault shim: throws through the C wrapper into the
// program's own frames.
#include <new>

extern "C" void ShimThrow() { throw std::bad_alloc(); }
