// The checker's entry: the console start-up, then the checker.
#include "Checker.h"
#include "Platform.h"

int main(int argc, char** argv) {
    platform::StartConsole();
    return CheckMain(argc, argv);
}
