#include "run/run_sequence.h"
#include "sys/screen.h"
#include "sys/terminal_screen.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A closed pipe on standard output must not end the run before its screens.
    std::signal(SIGPIPE, SIG_IGN);
    screen_install(make_terminal_screen());
    return run_filtally(argc, argv);
}
