// The configurator's own start-up, the same code as the program's.
#include "app/startup.h"
#include "startup_child.h"

int main(int argc, char *argv[]) {
    return runConfigurator(argc, argv, reportShownAndExit);
}
