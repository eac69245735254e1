#include "self_test/self_test.h"

#include <cstdio>

namespace self_test {

int run_self_test() {
    std::fprintf(stderr, "self test: no checks are built yet\n");
    return 1;
}

}  // namespace self_test
