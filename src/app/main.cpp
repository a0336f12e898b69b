// The program's entry: the console start-up, its lines ending in CR LF on
// every system as the report's do, then the driver.
#include "Driver.h"

int main(int argc, char** argv) {
    platform::StartConsole(platform::LineEnds::kCrLf);
    return DiglistMain(argc, argv);
}
