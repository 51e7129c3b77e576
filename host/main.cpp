// Process entry: hands control to the host's run routine and tells it how to load the
// client application into the window.

#include "host/DefaultClient.h"

int main(int argc, char **argv)
{
    corvane::host::RunOptions options;
    options.loadClient = corvane::host::loadDefaultClient;
    return corvane::host::run(argc, argv, options);
}
