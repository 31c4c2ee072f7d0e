/*
 * Supplies the test data folder from a macro fixed at compile time.
 */
#include "tests/support/TestData.h"

namespace tavelo::test {

const char* testDataDir() { return TAVELO_TEST_DATA_DIR; }

}  // namespace tavelo::test
