// The public root certificates the process trusts, compiled in from the build machine's bundle at
// build time (PEM, concatenated). The operating system's store is never read at run time.
#pragma once

#include <string_view>

namespace network {

extern const std::string_view compiled_in_roots;

}  // namespace network
