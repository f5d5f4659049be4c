#include "HTBrowse.h"

#include <cstdlib>

// The command interpreter is not built yet: interactive mode shows the first
// page and then ends here with status 0.
void HTBrowse_doCommand() {
    std::exit(0);
}
