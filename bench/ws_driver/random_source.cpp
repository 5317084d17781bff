#include "random_source.h"

namespace ws_bench {

Random prng;

} // namespace ws_bench
