// The checker's entry: the console start-up, its lines ending as the
// system's do (so that grep and its kind take its verdicts as they take
// sha1sum's), then the checker.
#include "Checker.h"
#include "Platform.h"

int main(int argc, char** argv) {
    platform::StartConsole(platform::LineEnds::kSystem);
    return CheckMain(argc, argv);
}
