// The program's entry: the console start-up, then the driver.
#include "Driver.h"

int main(int argc, char** argv) {
    platform::StartConsole();
    return DiglistMain(argc, argv);
}
